// One selected raster item as the store hands it to its caller: the item handle for
// GetRasterItemData, the sizes of its blobs, its footprint and its extent.
// Plain value held in the caller's list; the item pointer stays valid until the store is closed
// or initialised again.
#pragma once

#include <cstdint>

#include "rasterprocess/raster_value_records.h"

namespace QUARLO::Veldra::ServiceCore {

struct RasterItemEntry;

struct SelectedRasterItem {
  const RasterItemEntry* item = nullptr;
  // Metres per unit of the spatial reference the footprint and extent are given in.
  double conversionFactor = 0.0;
  uint32_t itemDataSize = 0;
  uint32_t groupDataSize = 0;
  Pixmor::Polygon footprint;
  // XMin, XMax, YMin, YMax, then two zeros.
  double extent[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
};

}  // namespace QUARLO::Veldra::ServiceCore
