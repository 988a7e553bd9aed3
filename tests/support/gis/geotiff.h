// Test support: tiny GeoTIFFs written with GDAL, and GDAL's own read of a raster, for fixtures
// that the code under test then reads.
// Thread-safe: no shared state besides GDAL's driver registry.
#pragma once

#include <gdal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace QUARLO::Veldra::TestSupport {

// What a test GeoTIFF holds. North-up pixels pixelSize wide and pixelHeight (default: pixelSize)
// high; the upper-left corner at (originX, originY).
struct GeoTiff {
  int columns = 8;
  int rows = 8;
  int bands = 1;
  GDALDataType type = GDT_Byte;
  double originX = 0;
  double originY = 0;
  double pixelSize = 10;
  std::optional<double> pixelHeight{};
  bool georeferenced = true;       // false: no transform and no reference system at all
  std::string srs{};               // "EPSG:<code>" or WKT (written as given); empty: none written
  std::optional<double> noData{};  // the no-data value of every band
  int seed = 0;                    // shifts the default pattern: Sample(b, x, y, seed)
  // The value of band b (1-based) at column x, row y; empty: Sample(b, x, y, seed).
  std::function<double(int b, int x, int y)> value{};
  std::vector<std::string> creationOptions{};  // "TILED=YES", "COMPRESS=DEFLATE", ...
};

// The default pattern of GeoTiff::value: (band * 50 + x * 3 + y * 7 + seed) mod 256.
[[nodiscard]] int Sample(int band, int x, int y, int seed = 0);

// Writes the GeoTIFF; false with *error (when given) on failure.
[[nodiscard]] bool WriteGeoTiff(const std::string& path, const GeoTiff& spec,
                                std::string* error = nullptr);

// The WKT of a reference system given as "EPSG:<code>", WKT or PROJ text (empty when unknown).
[[nodiscard]] std::string SrsWkt(const std::string& srs);

// A window of a raster as GDAL reads it, band values as Byte, bands side by side per pixel; the
// window is resampled (nearest) to outColumns x outRows when those are given. Empty when the
// file cannot be read.
[[nodiscard]] std::vector<unsigned char> GdalReadBytes(const std::string& path, int x, int y,
                                                       int width, int height, int outColumns = 0,
                                                       int outRows = 0);

// Every pixel of a raster as GDAL reads it, as Byte, bands side by side per pixel; its size in
// *columns and *rows (0 and an empty result when the file cannot be read).
[[nodiscard]] std::vector<unsigned char> GdalReadAllBytes(const std::string& path, int* columns,
                                                          int* rows);

}  // namespace QUARLO::Veldra::TestSupport
