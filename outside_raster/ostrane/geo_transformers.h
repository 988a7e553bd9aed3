// Geometric transformers: map positions (x, y, elevation) to input image positions and back.
// Not thread-safe: one transformer is used by one thread; a factory owns what it creates.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rasterprocess/raster_value_records.h"

namespace Ostrane {

using QUARLO::Veldra::Pixmor::Point;

// A batch of points handed to a transformer. countRef points to the set's own count.
struct GeoTransPointSet {
  uint32_t kind = 2;
  uint32_t* countRef = nullptr;
  uint32_t count = 0;
  Point* points = nullptr;
};

// A transformer between map coordinates and input image coordinates. Image positions count pixel
// centres: column 0.0, row 0.0 is the centre of the upper-left pixel.
class FGeoTransformers {
 public:
  virtual ~FGeoTransformers();
  // Map (x, y, elevation) to image (column, row, z); out may be in. Non-zero on success; on
  // failure the points may be partly transformed and GetErrorText explains.
  virtual int Forward(GeoTransPointSet* in, GeoTransPointSet* out) = 0;
  // Image (column, row, z) to map (x, y, elevation).
  virtual int Inverse(GeoTransPointSet* in, GeoTransPointSet* out) = 0;
  // "Affine", "Projection" or "RPC".
  [[nodiscard]] virtual std::string GetType() const = 0;
  // The definition text the transformer was made from.
  [[nodiscard]] virtual std::string GetDefinition() const { return definition_; }
  // Number of points of the last call that could not be transformed.
  [[nodiscard]] virtual uint32_t GetFailedCount() const { return failedCount_; }
  // The text of the last error; empty when the last call succeeded.
  [[nodiscard]] virtual std::string GetLastError() const { return lastError_; }
  // Writes the last error (and the system code when not 0) into buffer, at most capacity
  // characters and a terminating zero; non-zero when there was an error to write.
  virtual int GetErrorText(uint32_t code, char* buffer, uint32_t capacity);

 protected:
  // Copies in to out when they differ; false (with the error set) when out cannot take them.
  bool PrepareOutput(GeoTransPointSet* in, GeoTransPointSet* out);
  void Fail(const std::string& message) { lastError_ = message; }

  std::string definition_;
  std::string lastError_;
  uint32_t failedCount_ = 0;
};

// Affine mapping: map = origin + (column + 0.5, row + 0.5) through the six coefficients
// (x = c0 + col * c1 + row * c2, y = c3 + col * c4 + row * c5, pixel corners), shifted by the
// elevation: the map position of elevation z is displaced by (zFactorX * z, zFactorY * z).
class AffineGeoTransformer : public FGeoTransformers {
 public:
  AffineGeoTransformer(const std::array<double, 6>& coefficients, double zFactorX, double zFactorY,
                       std::string definition);

  int Forward(GeoTransPointSet* in, GeoTransPointSet* out) override;
  int Inverse(GeoTransPointSet* in, GeoTransPointSet* out) override;
  [[nodiscard]] std::string GetType() const override { return "Affine"; }
  [[nodiscard]] bool IsValid() const { return valid_; }

 private:
  std::array<double, 6> c_;
  std::array<double, 6> inv_{};
  double zFactorX_;
  double zFactorY_;
  bool valid_ = false;
};

// Map projection change through PROJ: forward from the source reference to the target
// reference, inverse back. Coordinates are in the references' usual order for display (x =
// easting or longitude); the elevation is passed through unchanged.
class ProjectionGeoTransformer : public FGeoTransformers {
 public:
  ProjectionGeoTransformer(const std::string& sourceSrs, const std::string& targetSrs,
                           std::string definition);
  ~ProjectionGeoTransformer() override;
  ProjectionGeoTransformer(const ProjectionGeoTransformer&) = delete;
  ProjectionGeoTransformer& operator=(const ProjectionGeoTransformer&) = delete;

  int Forward(GeoTransPointSet* in, GeoTransPointSet* out) override;
  int Inverse(GeoTransPointSet* in, GeoTransPointSet* out) override;
  [[nodiscard]] std::string GetType() const override { return "Projection"; }
  [[nodiscard]] bool IsValid() const { return transform_ != nullptr; }

 private:
  int Run(GeoTransPointSet* in, GeoTransPointSet* out, bool forward);

  void* context_ = nullptr;    // PJ_CONTEXT
  void* transform_ = nullptr;  // PJ
};

// Makes transformers from their XML definitions and keeps them until released or destroyed.
// A definition is one element whose children name its settings:
//   Type        "Affine" or "Projection" (any case)
//   Affine:     Coefficients "c0 c1 c2 c3 c4 c5" (or comma separated), ZFactorX, ZFactorY
//   Projection: SourceSrs, TargetSrs (anything PROJ reads: "EPSG:4326", WKT, PROJ strings)
//   RPC:        the sensor model, "<RPC>" with its metadata items or the "Source" raster carrying
//               it (see rpc_geo_transformer.h)
// Other children (such as "AverageZ") are left to the caller.
class GeoTransformerFactory {
 public:
  // A new transformer owned by the factory, or null with the reason in GetLastError().
  [[nodiscard]] FGeoTransformers* Create(const std::string& definitionXml);
  // Destroys a transformer of this factory and nulls the holder; false for any other pointer.
  bool Release(FGeoTransformers** transformer);
  [[nodiscard]] const std::string& GetLastError() const { return lastError_; }
  [[nodiscard]] size_t GetCount() const { return owned_.size(); }

 private:
  std::vector<std::unique_ptr<FGeoTransformers>> owned_;
  std::string lastError_;
};

}  // namespace Ostrane
