// Conversions between NameValueMap and PropertyLookUp, and the pixel-size helper.
// Thread-safe as far as the arguments are: each call touches only the objects it is given.
#pragma once

#include <cstdint>
#include <string>

#include "outside/ambrel/name_value_map.h"
#include "utility/property_lookup.h"

namespace QUARLO::Veldra::Global {

// Copies every entry of the map, in its order, into the lookup (existing names are overwritten,
// others added); 1.
int NameValueMapToPropertyLookUp(const NameValueMap& map,
                                 GeneralUtilityLib::PropertyLookUp& lookup);
// Sets map[prefix + name + suffix] = value for every pair of the lookup in its order; with
// skipEmpty, pairs with an empty value are passed over. Nothing is removed; 1.
int PropertyLookUpToNameValueMap(const GeneralUtilityLib::PropertyLookUp& lookup, NameValueMap& map,
                                 bool skipEmpty, const std::string& prefix,
                                 const std::string& suffix);

// The pixel size of the area spanned by the four corners (lower left, upper left, upper right,
// lower right) when divided into columns x rows cells: the mean of the cell width and height,
// each side measured as the mean of its two opposite edges. 0.0 for 0 columns or rows.
[[nodiscard]] double ComputePixelSize(double llx, double lly, double ulx, double uly, double urx,
                                      double ury, double lrx, double lry, uint32_t columns,
                                      uint32_t rows);

}  // namespace QUARLO::Veldra::Global

// The raster core names the map-to-lookup copy as its own.
namespace QUARLO::Veldra::Pixmor {
using Global::NameValueMapToPropertyLookUp;
}  // namespace QUARLO::Veldra::Pixmor
