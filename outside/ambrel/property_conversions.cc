/*
 * Copies entries between the two property containers and computes a mean cell size from four
 * corner points. The copies add or overwrite, so target entries under other names stay as they
 * were.
 */
#include "outside/ambrel/property_conversions.h"

#include <cmath>

namespace QUARLO::Veldra::Global {

int NameValueMapToPropertyLookUp(const NameValueMap& map,
                                 GeneralUtilityLib::PropertyLookUp& lookup) {
  for (const auto& [key, value] : map) lookup[key] = value;
  return 1;
}

int PropertyLookUpToNameValueMap(const GeneralUtilityLib::PropertyLookUp& lookup, NameValueMap& map,
                                 bool skipEmpty, const std::string& prefix,
                                 const std::string& suffix) {
  for (const auto& [name, value] : lookup.pairs) {
    if (skipEmpty && value.empty()) continue;
    map[prefix + name + suffix] = value;
  }
  return 1;
}

double ComputePixelSize(double llx, double lly, double ulx, double uly, double urx, double ury,
                        double lrx, double lry, uint32_t columns, uint32_t rows) {
  if (columns == 0 || rows == 0) return 0.0;
  // Edge lengths come from hypot, so a rotated area is measured along its own sides: an edge from
  // (0, 0) to (3, 4) counts as 5. Edges of 40 and 30 over 10 x 10 cells give (4 + 3) / 2 = 3.5.
  const double top = std::hypot(urx - ulx, ury - uly);
  const double bottom = std::hypot(lrx - llx, lry - lly);
  const double left = std::hypot(ulx - llx, uly - lly);
  const double right = std::hypot(urx - lrx, ury - lry);
  const double cellWidth = (top + bottom) / 2.0 / columns;
  const double cellHeight = (left + right) / 2.0 / rows;
  return (cellWidth + cellHeight) / 2.0;
}

}  // namespace QUARLO::Veldra::Global
