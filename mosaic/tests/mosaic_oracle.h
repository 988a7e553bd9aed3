// Test fixture: the image a mosaic service should serve, worked out independently of the service
// from the footprints the editor wrote (read back with OGR), the rasters' own georeferencing
// (GDAL) and the rule of the mosaic method.
// Not thread-safe: one test thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QUARLO::Veldra::MosaicTesting {

using Ring = std::vector<std::pair<double, double>>;

// One footprint of the service: its raster and the footprint's outer ring in the service's
// spatial reference.
struct Footprint {
  std::string rasterId;
  std::string rasterName;
  double acquisitionDate = 0;  // the AcqDate field, 0 when absent
  Ring ring;                   // service reference
  double value = 0;            // the value every pixel of its raster holds
  // The nadir point: the centre of the raster's extent in its own reference, in the service's.
  double nadirX = 0, nadirY = 0;
};

// The footprints of the service's footprint table, with each raster's value (its first pixel).
[[nodiscard]] std::vector<Footprint> ReadFootprints(const std::string& footprintShapefile,
                                                    const std::string& serviceSrs,
                                                    std::string* error);

enum class MosaicRule { kCenter, kNorthwest, kNadir, kLockRaster, kByAttribute };

struct OracleRequest {
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  uint32_t columns = 0, rows = 0;
  std::string clientSrs;   // the area's reference ("EPSG:32632"); the service's when empty
  std::string serviceSrs;  // "EPSG:..."
  MosaicRule rule = MosaicRule::kCenter;
  std::vector<std::string> lockIds;  // kLockRaster: RasterIds in lock order
  double tileOrderBase = 0;          // kByAttribute
  double background = 0;
  // Pixels whose centre lies within this many pixels of a footprint edge are not judged.
  double margin = 1.0;
};

// Per pixel (rows top down): the expected value, or NaN where the pixel is not judged.
[[nodiscard]] std::vector<double> ExpectedImage(const std::vector<Footprint>& footprints,
                                                const OracleRequest& request, std::string* error);

// Pixels judged and pixels that differ from the image (one band of 8-bit samples).
struct Comparison {
  uint64_t judged = 0;
  uint64_t differing = 0;
  std::string firstDifference;  // "column,row: got a, expected b"
};
[[nodiscard]] Comparison Compare(const std::vector<uint8_t>& image,
                                 const std::vector<double>& expected, uint32_t columns);

// The centres of the bright blobs (samples above the threshold, 8-connected) of one band of
// 8-bit samples, each sample weighted by its height above the ground value, in pixel positions
// (column, row; pixel centres at whole numbers). Blobs touching the image's border are left out.
[[nodiscard]] std::vector<std::pair<double, double>> BlobCentres(const std::vector<uint8_t>& image,
                                                                 uint32_t columns, uint32_t rows,
                                                                 uint8_t threshold, uint8_t ground);

// For each centre of a, the distance to the nearest centre of b; the largest and the count.
struct CentreMatch {
  size_t count = 0;
  double largest = 0;
  double mean = 0;
};
[[nodiscard]] CentreMatch MatchCentres(const std::vector<std::pair<double, double>>& a,
                                       const std::vector<std::pair<double, double>>& b);

}  // namespace QUARLO::Veldra::MosaicTesting
