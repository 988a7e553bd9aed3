// The arithmetic of the optimiser's products: tile sizes and margins, the levels of service
// overviews and their pixel size pyramid, tile source strings, tile and raster overview sizes.
// Stateless functions; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Editora {

// The size of the tiles of one pixel size, in service units, without overlap, and the margin
// that widens every grid cell so that neighbours overlap by the overlap pixels.
struct TileSize {
  double width = 0;
  double height = 0;
  double margin = 0;
};

// A tile source string: output path|pixel size|format|sampling|compression|quality|tile size.
struct TileSource {
  std::string outputPath;
  double pixelSize = 0;
  std::string formatName;
  std::string samplingMethod;
  std::string compressionMethod;
  std::string compressionQuality;
  std::string tileSize;
};

class TileLayout {
 public:
  // Tiles of cols x rows pixels of `unitPixelSize` (service units) overlapping their neighbours
  // by `overlapPixels`: (cols - 2 overlap) x unitPixelSize wide, margin overlap x size / 2.
  // nullopt when the width or height would not be positive, the overlap is negative or the pixel
  // size is not a positive number.
  [[nodiscard]] static std::optional<TileSize> ForPixels(int64_t cols, int64_t rows,
                                                         double overlapPixels,
                                                         double unitPixelSize);

  // The pixel sizes (meters) of the service overview levels over a boundary `width` service
  // units wide: starting from `basePixelSize`, a level of p x factor is added while the width is
  // more than 100 pixels of that next level. `toServiceUnits` converts a pixel size in meters
  // into service units. nullopt when the factor is not above 1 or the base is not positive (the
  // loop would never end).
  [[nodiscard]] static std::optional<std::vector<double>> OverviewLevels(
      double width, double basePixelSize, double factor,
      const std::function<double(double)>& toServiceUnits);

  // base, base x factor, ... base x factor^4; empty for a factor of 0.
  [[nodiscard]] static std::vector<double> PixelSizePyramid(double basePixelSize, double factor);

  // Whole pixels over a length, rounded to the nearest whole number with ties to even (the
  // column and row counts of a tile record).
  [[nodiscard]] static uint64_t RoundedPixels(double length, double pixelSize);

  // Columns and rows of a derived raster over an envelope (lengths truncated to whole pixels)
  // and of a raster overview of it: the counts divided by the factor and truncated.
  [[nodiscard]] static uint64_t TruncatedPixels(double length, double pixelSize);
  [[nodiscard]] static uint64_t OverviewPixels(uint64_t pixels, double factor);

  // The string and its fields. Parse gives nullopt for fewer than 6 fields or a pixel size
  // (second field) that is 0 or not a number.
  [[nodiscard]] static std::string FormatSource(const TileSource& source);
  [[nodiscard]] static std::optional<TileSource> ParseSource(const std::string& text);
};

}  // namespace Editora
