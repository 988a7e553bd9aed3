// Point transformer interface of the raster core: turns a list of points into another space.
// Implementations say their own thread-safety; the caller owns the points it passes.
#pragma once

#include <vector>

#include "rasterprocess/raster_value_records.h"

namespace QUARLO::Veldra::Pixmor {

class ITransformer {
 public:
  virtual ~ITransformer() = default;
  // Replaces x and y of every point in place; false leaves the points unchanged.
  [[nodiscard]] virtual bool Transform(std::vector<Point>& points) = 0;
};

}  // namespace QUARLO::Veldra::Pixmor
