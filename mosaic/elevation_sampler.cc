// Heights of an elevation model under a window, bilinear.
#include "mosaic/elevation_sampler.h"

#include <gdal_priv.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "mosaic/grid_spacing.h"

namespace QUARLO::Veldra::Mosaic {

// Reads the part of the model under the window into memory, so that `At` needs no further raster
// access. The transformer is kept as a plain pointer and must outlive the sampler; null means the
// grid and the model share a reference.
bool ElevationSampler::Open(GDALDataset& model, Ostrane::FGeoTransformers* toModel,
                            const PixelGrid& grid, const PixelWindow& window, std::string& reason) {
  toModel_ = toModel;
  double gt[6];
  // The inverse turns map coordinates into model columns and rows, which both this method and `At`
  // need.
  if (model.GetGeoTransform(gt) != CE_None || GDALInvGeoTransform(gt, inverse_) == FALSE) {
    reason = "the elevation model is not georeferenced";
    return false;
  }
  // The model pixels under the window: its outline, densified, mapped into the model.
  std::vector<Pixmor::Point> outline;
  constexpr int kSteps = 16;
  // Reprojection can bend the window's sides, so the corners alone could miss part of the area.
  // Seventeen points on each of the four sides follow the curve.
  for (int k = 0; k <= kSteps; ++k) {
    const double t = static_cast<double>(k) / kSteps;
    const double c = window.column + t * window.columns, r = window.row + t * window.rows;
    const double left = window.column, right = window.column + window.columns;
    const double top = window.row, bottom = window.row + window.rows;
    for (const auto& [pc, pr] :
         {std::pair{c, top}, std::pair{c, bottom}, std::pair{left, r}, std::pair{right, r}}) {
      outline.push_back({grid.xMin + pc * grid.cellX, grid.yMax - pr * grid.cellY, 0.0});
    }
  }
  if (toModel_ != nullptr && !MapThrough({toModel_}, outline)) {
    reason = "the area does not map into the elevation model's reference";
    return false;
  }
  double minC = std::numeric_limits<double>::max(), minR = minC, maxC = -minC, maxR = -minC;
  for (const Pixmor::Point& p : outline) {
    const double c = inverse_[0] + p.x * inverse_[1] + p.y * inverse_[2];
    const double r = inverse_[3] + p.x * inverse_[4] + p.y * inverse_[5];
    minC = std::min(minC, c), maxC = std::max(maxC, c);
    minR = std::min(minR, r), maxR = std::max(maxR, r);
  }
  const int width = model.GetRasterXSize(), height = model.GetRasterYSize();
  // The extra pixel on each side holds the neighbours that interpolation reads. Columns 10.3 to
  // 12.6 load pixels 9 to 13: a sample at 10.3 blends 9 and 10, one at 12.6 blends 12 and 13.
  x0_ = std::clamp(static_cast<int>(std::floor(minC)) - 1, 0, width);
  y0_ = std::clamp(static_cast<int>(std::floor(minR)) - 1, 0, height);
  const int x1 = std::clamp(static_cast<int>(std::ceil(maxC)) + 1, 0, width);
  const int y1 = std::clamp(static_cast<int>(std::ceil(maxR)) + 1, 0, height);
  columns_ = x1 - x0_;
  rows_ = y1 - y0_;
  heights_.clear();
  // This is a success with no heights loaded, and `At` then answers NaN everywhere.
  if (columns_ <= 0 || rows_ <= 0) return true;  // the window lies off the model
  heights_.resize(static_cast<size_t>(columns_) * rows_);
  GDALRasterBand* band = model.GetRasterBand(1);
  int has = 0;
  noData_ = band->GetNoDataValue(&has);
  hasNoData_ = has != 0;
  if (band->RasterIO(GF_Read, x0_, y0_, columns_, rows_, heights_.data(), columns_, rows_,
                     GDT_Float64, 0, 0, nullptr) != CE_None) {
    reason = "the elevation model could not be read";
    return false;
  }
  return true;
}

double ElevationSampler::At(double x, double y) const {
  if (heights_.empty()) return std::nan("");
  Pixmor::Point p{x, y, 0.0};
  if (toModel_ != nullptr) {
    Ostrane::GeoTransPointSet set;
    set.count = 1;
    set.countRef = &set.count;
    set.points = &p;
    // The same set is input and output, so `p` holds model coordinates from here on.
    if (toModel_->Forward(&set, &set) == 0) return std::nan("");
  }
  // Pixel centres at whole numbers.
  const double c = inverse_[0] + p.x * inverse_[1] + p.y * inverse_[2] - 0.5 - x0_;
  const double r = inverse_[3] + p.x * inverse_[4] + p.y * inverse_[5] - 0.5 - y0_;
  // Rounding down matters for negatives: -0.3 becomes -1 and is rejected below, where a bare cast
  // would give 0.
  const int c0 = static_cast<int>(std::floor(c)), r0 = static_cast<int>(std::floor(r));
  // All four neighbours must lie in the loaded block; otherwise the height is unknown.
  if (c0 < 0 || r0 < 0 || c0 + 1 >= columns_ || r0 + 1 >= rows_) return std::nan("");
  const double u = c - c0, v = r - r0;
  auto at = [&](int cc, int rr) { return heights_[static_cast<size_t>(rr) * columns_ + cc]; };
  const double h[4] = {at(c0, r0), at(c0 + 1, r0), at(c0, r0 + 1), at(c0 + 1, r0 + 1)};
  // One missing neighbour voids the sample, since blending a no-data marker in would give a false
  // height.
  for (double z : h) {
    if (!std::isfinite(z) || (hasNoData_ && z == noData_)) return std::nan("");
  }
  // Blends along the columns first, then between the rows: heights 10, 20, 30, 40 with u = 0.25
  // and v = 0.5 give 12.5 and 32.5, then 22.5.
  return (1 - v) * ((1 - u) * h[0] + u * h[1]) + v * ((1 - u) * h[2] + u * h[3]);
}

}  // namespace QUARLO::Veldra::Mosaic
