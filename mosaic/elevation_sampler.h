// Heights of an elevation model at map positions of a request's spatial reference, read once for
// the area a window covers; the host measures with them how finely the correction grid must
// follow the terrain.
// Not thread-safe: one request; the sampler keeps copies of what it read.
#pragma once

#include <string>
#include <vector>

#include "mosaic/clip_mask.h"
#include "outside_raster/ostrane/geo_transformers.h"

class GDALDataset;

namespace QUARLO::Veldra::Mosaic {

class ElevationSampler {
 public:
  // Reads band 1 of the model under the window. toModel maps the request's reference to the
  // model's (null when they are the same); it is used again by At. False with the reason.
  [[nodiscard]] bool Open(GDALDataset& model, Ostrane::FGeoTransformers* toModel,
                          const PixelGrid& grid, const PixelWindow& window, std::string& reason);
  // The height at (x, y) of the request's reference, bilinear between model pixels; NaN outside
  // the part read, at no-data or where the position does not map.
  [[nodiscard]] double At(double x, double y) const;

 private:
  Ostrane::FGeoTransformers* toModel_ = nullptr;
  double inverse_[6] = {0, 1, 0, 0, 0, 1};  // model map position to pixel position
  int x0_ = 0, y0_ = 0, columns_ = 0, rows_ = 0;
  bool hasNoData_ = false;
  double noData_ = 0;
  std::vector<double> heights_;
};

}  // namespace QUARLO::Veldra::Mosaic
