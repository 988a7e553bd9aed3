// The rational polynomial (RPC) sensor model as a geometric transformer: geographic longitude,
// latitude and height to image column and row, on GDAL's RPC transformer.
// Not thread-safe: one transformer is used by one thread; the factory that made it owns it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "outside_raster/ostrane/geo_transformers.h"

namespace Ostrane {

// The twelve offsets and scales and the four coefficient lists of an RPC model, by the names of
// GDAL's "RPC" metadata domain (LINE_OFF, SAMP_SCALE, LINE_NUM_COEFF, ...).
using RpcMetadata = std::map<std::string, std::string>;

// Reads the RPC model of a raster (its RPC metadata, a side-car file GDAL reads included). False
// with the reason in *error when the raster does not open or carries no complete model.
[[nodiscard]] bool ReadRpcMetadata(const std::string& rasterPath, RpcMetadata& metadata,
                                   std::string* error);

// Forward maps (longitude, latitude, height above the ellipsoid in metres) of WGS 84 to the image
// position (column, row; pixel centres, as every transformer here counts them); Inverse maps an
// image position at a height back. The height of each point is its z; it is passed through.
class RpcGeoTransformer : public FGeoTransformers {
 public:
  RpcGeoTransformer(const RpcMetadata& metadata, std::string definition);
  ~RpcGeoTransformer() override;
  RpcGeoTransformer(const RpcGeoTransformer&) = delete;
  RpcGeoTransformer& operator=(const RpcGeoTransformer&) = delete;

  int Forward(GeoTransPointSet* in, GeoTransPointSet* out) override;
  int Inverse(GeoTransPointSet* in, GeoTransPointSet* out) override;
  [[nodiscard]] std::string GetType() const override { return "RPC"; }
  [[nodiscard]] bool IsValid() const { return transformer_ != nullptr; }
  // The model's height offset (HEIGHT_OFF): a fair average height of the scene.
  [[nodiscard]] double HeightOffset() const { return heightOffset_; }

 private:
  int Run(GeoTransPointSet* in, GeoTransPointSet* out, bool forward);

  void* transformer_ = nullptr;  // GDAL RPC transformer
  double heightOffset_ = 0.0;
};

// The definition of an RPC transformer: "<GeoTransform><Type>RPC</Type>" with either "<RPC>"
// holding one child per metadata item (<LINE_OFF>12.5</LINE_OFF>...) or "<Source>" naming the
// raster whose model is read. A new transformer owned by the caller, or null with the reason.
[[nodiscard]] std::unique_ptr<RpcGeoTransformer> CreateRpcGeoTransformer(
    const std::string& definitionXml, std::string* error);

// The "<RPC>" element of a definition for the metadata (items in name order).
[[nodiscard]] std::string RpcMetadataXml(const RpcMetadata& metadata);

}  // namespace Ostrane
