// Finds the edge length at which a transformed outline stays within a tolerance of its
// straight-edged form. Stateless; thread-safe as far as the given transformer is.
#pragma once

#include <cstdint>

#include "outside_raster/pixmor/transformer.h"
#include "rasterprocess/raster_value_records.h"

namespace QUARLO::Veldra::TarnexUtility {

class CDensifier {
 public:
  // The largest distance d (in the polygon's units) such that cutting every edge into pieces no
  // longer than d keeps the transformed midpoint of each piece within tolerance (in the
  // transformer's output units) of the straight line between its transformed ends. count is the
  // number of pieces of the longest edge (1: no densification needed). Returns -1.0 with count 0
  // when the polygon has no edge, the transformer is null, the tolerance is not above 0 or the
  // transformation fails.
  static double ComputeDensificationDist(const Pixmor::Polygon& polygon,
                                         Pixmor::ITransformer* transformer, double tolerance,
                                         int32_t& count);
};

}  // namespace QUARLO::Veldra::TarnexUtility
