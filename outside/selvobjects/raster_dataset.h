// Raster datasets of the GIS object model: a raster file opened read-only with GDAL, with its
// size, bands, pixel type, extent, spatial reference and no-data values. Not thread-safe; the
// dataset object owns its open file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "outside/selvobjects/geometry.h"
#include "outside/selvobjects/spatial_reference.h"

namespace QUARLO::Veldra::Selv {

enum class PixelType { kUnknown, kU8, kS8, kU16, kS16, kU32, kS32, kF32, kF64 };

class IRasterDataset {
 public:
  virtual ~IRasterDataset() = default;
  [[nodiscard]] virtual const std::string& Path() const = 0;
  [[nodiscard]] virtual const std::string& Format() const = 0;  // the GDAL driver's short name
  [[nodiscard]] virtual int32_t Width() const = 0;
  [[nodiscard]] virtual int32_t Height() const = 0;
  [[nodiscard]] virtual int32_t BandCount() const = 0;
  // Pixel type of band 1 (the type shared by the bands).
  [[nodiscard]] virtual PixelType Type() const = 0;
  // Extent from the geotransform (pixel corners); for a raster without one, 0..width x 0..height.
  [[nodiscard]] virtual Extent GetExtent() const = 0;
  // Pixel width and height (positive).
  [[nodiscard]] virtual double CellSizeX() const = 0;
  [[nodiscard]] virtual double CellSizeY() const = 0;
  [[nodiscard]] virtual SpatialReferencePtr SpatialReference() const = 0;
  // No-data value of a band (1-based); none when the band has none or does not exist.
  [[nodiscard]] virtual std::optional<double> NoData(int32_t band) const = 0;
};
using RasterDatasetPtr = std::unique_ptr<IRasterDataset>;

// Opens a raster file; null with the reason in error when GDAL cannot read it as a raster.
[[nodiscard]] RasterDatasetPtr OpenRasterDataset(const std::string& path,
                                                 std::string* error = nullptr);
[[nodiscard]] int32_t BitsPerPixel(PixelType type);

}  // namespace QUARLO::Veldra::Selv
