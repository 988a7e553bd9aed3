#include "editor/image_spacing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "utility/string_utils.h"

namespace Editora {

namespace {

namespace Selv = QUARLO::Veldra::Selv;

Selv::GeometryPtr Prepared(const SpacingRow& row, const Selv::SpatialReferencePtr& target) {
  if (!row.shape || row.shape->IsEmpty()) return nullptr;
  Selv::GeometryPtr shape = target ? Selv::Project(*row.shape, target) : row.shape->Clone();
  if (!shape || shape->IsEmpty()) return nullptr;
  return shape;
}

bool Centre(const Selv::IGeometry& shape, double* x, double* y) {
  const Selv::Extent e = shape.Envelope();
  if (e.empty) return false;
  *x = (e.xMin + e.xMax) * 0.5;
  *y = (e.yMin + e.yMax) * 0.5;
  return true;
}

}  // namespace

bool DefaultImageSpacing::NeedsProjection(const Selv::SpatialReferencePtr& srs) {
  try {
    if (!srs) return true;
    return !(srs->Kind() == Selv::SrsKind::kProjected && srs->MetersPerUnit() == 1.0);
  } catch (...) {
    return true;  // a failure while inspecting the reference leaves the projection on
  }
}

void DefaultImageSpacing::Sample(const std::vector<SpacingRow>& rows,
                                 const Selv::SpatialReferencePtr& target, std::vector<double>* xs,
                                 std::vector<double>* ys,
                                 const std::function<void(double)>& progress) {
  Sample(rows, rows, target, xs, ys, progress);
}

void DefaultImageSpacing::Sample(const std::vector<SpacingRow>& rows,
                                 const std::vector<SpacingRow>& neighbours,
                                 const Selv::SpatialReferencePtr& target, std::vector<double>* xs,
                                 std::vector<double>* ys,
                                 const std::function<void(double)>& progress) {
  xs->clear();
  ys->clear();
  int samples = 0;
  for (size_t i = 0; i < rows.size() && samples < kMaxSamples; ++i) {
    const Selv::GeometryPtr shape = Prepared(rows[i], target);
    double cx = 0, cy = 0;
    if (shape && Centre(*shape, &cx, &cy)) {
      double minX = DBL_MAX;
      double minY = DBL_MAX;
      for (const SpacingRow& other : neighbours) {
        if (&other == &rows[i] || !other.shape || other.shape->IsEmpty()) continue;
        if (QUARLO::Veldra::GeneralUtilityLib::StringUtility::isEqualString(
                other.rasterId, rows[i].rasterId, true)) {
          continue;
        }
        if (!Selv::Intersects(*rows[i].shape, *other.shape)) continue;
        const Selv::GeometryPtr neighbour = Prepared(other, target);
        double nx = 0, ny = 0;
        if (!neighbour || !Centre(*neighbour, &nx, &ny)) continue;
        const double dx = std::fabs(nx - cx);
        const double dy = std::fabs(ny - cy);
        if (dx > dy) {
          if (dx != 0) minX = std::min(minX, dx);
        } else if (dy != 0) {
          minY = std::min(minY, dy);
        }
      }
      xs->push_back(minX == DBL_MAX ? 0 : minX);
      ys->push_back(minY == DBL_MAX ? 0 : minY);
      ++samples;
    }
    if (progress) progress(100.0 * samples / kMaxSamples);
  }
  std::sort(xs->begin(), xs->end());
  std::sort(ys->begin(), ys->end());
}

double DefaultImageSpacing::MedianOfPositives(const std::vector<double>& sorted) {
  const size_t n = sorted.size();
  size_t first = 0;
  while (first < n && !(sorted[first] > 0)) ++first;
  if (first == n) return 0;
  const size_t m = n - first;
  if (m % 2 == 1) return sorted[(n + first - 1) / 2];
  return (sorted[(n + first - 2) / 2] + sorted[(n + first) / 2]) / 2.0;
}

ImageSpacing DefaultImageSpacing::Compute(const std::vector<SpacingRow>& rows,
                                          const Selv::SpatialReferencePtr& serviceSrs) {
  Selv::SpatialReferencePtr target;
  if (NeedsProjection(serviceSrs)) target = Selv::CreateSpatialReference(kWorldMercator);
  std::vector<double> xs, ys;
  Sample(rows, target, &xs, &ys);
  return {MedianOfPositives(xs), MedianOfPositives(ys)};
}

}  // namespace Editora
