/*
 * Does the arithmetic in doubles and turns tile source records into text and back. The functions
 * share no state, so calls need no order. ForPixels, OverviewLevels and the pixel counts screen
 * their sizes before dividing or multiplying, and answer unusable ones with nullopt or 0.
 */
#include "editor/tile_layout.h"

#include <cmath>

#include "servicemodel/general_utility.h"
#include "servicemodel/service_editor_utility.h"
#include "utility/string_utils.h"

namespace Editora {

namespace {

using QUARLO::Veldra::GeneralUtilityLib::chopSpaces;

bool PositiveNumber(double value) { return std::isfinite(value) && value > 0; }

// A text that is wholly a number written with a dot.
bool ReadNumber(const std::string& text, double& value) {
  const std::string trimmed = chopSpaces(text);
  if (trimmed.empty()) return false;
  char* end = nullptr;
  value = std::strtod(trimmed.c_str(), &end);
  // The end pointer must reach the terminator, so "0.5m" is refused, although value already holds
  // 0.5 by then.
  return end != nullptr && *end == '\0' && std::isfinite(value);
}

}  // namespace

std::optional<TileSize> TileLayout::ForPixels(int64_t cols, int64_t rows, double overlapPixels,
                                              double unitPixelSize) {
  if (!PositiveNumber(unitPixelSize) || !std::isfinite(overlapPixels) || overlapPixels < 0) {
    return std::nullopt;
  }
  TileSize size;
  // 512 columns with an overlap of 16 and a pixel size of 2 give (512 - 32) x 2 = 960 units.
  size.width = (static_cast<double>(cols) - 2 * overlapPixels) * unitPixelSize;
  size.height = (static_cast<double>(rows) - 2 * overlapPixels) * unitPixelSize;
  // Two neighbours each grow by this half: 16 x 2 x 0.5 = 16 units on both sides of an edge make
  // 32 units, which is the overlap of 16 pixels.
  size.margin = overlapPixels * unitPixelSize * 0.5;
  if (!PositiveNumber(size.width) || !PositiveNumber(size.height)) return std::nullopt;
  return size;
}

std::optional<std::vector<double>> TileLayout::OverviewLevels(
    double width, double basePixelSize, double factor,
    const std::function<double(double)>& toServiceUnits) {
  if (!PositiveNumber(basePixelSize) || !std::isfinite(factor) || factor <= 1) return std::nullopt;
  std::vector<double> levels;
  double p = basePixelSize;
  double q = toServiceUnits(p);
  // The base itself is not a level. With width 1000, base 1, factor 2 and units equal to meters,
  // the quotients 500, 250 and 125 add 2, 4 and 8, and 62.5 stops. A conversion that is not
  // positive and finite also ends the loop.
  while (PositiveNumber(q) && width / (q * factor) > 100) {
    p *= factor;
    q = toServiceUnits(p);
    levels.push_back(p);
  }
  return levels;
}

std::vector<double> TileLayout::PixelSizePyramid(double basePixelSize, double factor) {
  if (factor == 0) return {};
  std::vector<double> sizes;
  double p = basePixelSize;
  for (int i = 0; i < 5; ++i, p *= factor) sizes.push_back(p);
  return sizes;
}

uint64_t TileLayout::RoundedPixels(double length, double pixelSize) {
  // Written as a negation so that a NaN length gives 0 too.
  if (!PositiveNumber(pixelSize) || !(length > 0)) return 0;
  return static_cast<uint64_t>(std::nearbyint(length / pixelSize));
}

uint64_t TileLayout::TruncatedPixels(double length, double pixelSize) {
  if (!PositiveNumber(pixelSize) || !(length > 0)) return 0;
  return static_cast<uint64_t>(std::trunc(length / pixelSize));
}

uint64_t TileLayout::OverviewPixels(uint64_t pixels, double factor) {
  if (!PositiveNumber(factor)) return 0;
  return static_cast<uint64_t>(std::trunc(static_cast<double>(pixels) / factor));
}

std::string TileLayout::FormatSource(const TileSource& source) {
  return source.outputPath + "|" + ServiceEditorUtility::ToStringWithDot(source.pixelSize) + "|" +
         source.formatName + "|" + source.samplingMethod + "|" + source.compressionMethod + "|" +
         source.compressionQuality + "|" + source.tileSize;
}

std::optional<TileSource> TileLayout::ParseSource(const std::string& text) {
  const std::vector<std::string> fields = QUARLO::Veldra::GeneralUtilityLib::splitFields(text, '|');
  // FormatSource writes seven fields, but the last may be absent here and tileSize then stays
  // empty. Fields after the seventh are ignored.
  if (fields.size() < 6) return std::nullopt;
  TileSource source;
  if (!ReadNumber(fields[1], source.pixelSize) || source.pixelSize == 0) return std::nullopt;
  source.outputPath = fields[0];
  source.formatName = fields[2];
  source.samplingMethod = fields[3];
  source.compressionMethod = fields[4];
  source.compressionQuality = fields[5];
  if (fields.size() > 6) source.tileSize = fields[6];
  return source;
}

}  // namespace Editora
