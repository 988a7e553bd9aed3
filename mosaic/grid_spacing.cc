// Choosing the correction grid's spacing by measuring the interpolation error.
#include "mosaic/grid_spacing.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace QUARLO::Veldra::Mosaic {
namespace {

// Probes per cell side: cell centres and the middles of cell edges, where bilinear
// interpolation is worst.
constexpr double kProbes[3][2] = {{0.5, 0.5}, {0.5, 0.0}, {0.0, 0.5}};
// At most this many cells per side are probed (spread over the window).
constexpr uint32_t kMaxProbedCells = 24;

// Finds how far apart the correction grid's nodes may lie by trying spacings from wide to narrow.
// For a spacing it maps the corners and some inner points of sampled cells through the
// transformers, interpolates the inner points from the corners and compares them with their exact
// positions. The first spacing whose worst error stays within the bound is taken. A separate
// measure gives the input pixels covered by one output pixel at the window's middle.
bool Finite(const Pixmor::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

// Works in place, feeding the output of one transformer to the next and skipping null entries.
// After a failure the points may be partly transformed, so a caller that still needs the originals
// must pass a copy.
bool MapThrough(const std::vector<Ostrane::FGeoTransformers*>& chain,
                std::vector<Pixmor::Point>& points) {
  if (points.empty()) return true;
  Ostrane::GeoTransPointSet set;
  set.count = static_cast<uint32_t>(points.size());
  set.countRef = &set.count;
  set.points = points.data();
  for (Ostrane::FGeoTransformers* t : chain) {
    if (t == nullptr) continue;
    if (t->Forward(&set, &set) == 0) return false;
  }
  return true;
}

uint32_t ChooseAnchorSpacing(const std::vector<Ostrane::FGeoTransformers*>& chain,
                             const PixelGrid& grid, const PixelWindow& window, double z,
                             double maxError, uint32_t widest, const HeightAt& height) {
  if (window.columns == 0 || window.rows == 0) return 1;
  // Starts at the largest power of two that exceeds neither the widest spacing nor the window's
  // longer side: with a widest of 256, a window of 100 by 60 starts at 64.
  uint32_t spacing = 1;
  while (spacing * 2 <= widest && spacing * 2 <= std::max(window.columns, window.rows))
    spacing *= 2;
  // Output pixel centre (c, r) of the window in map units.
  auto at = [&](double c, double r) {
    // The half pixel moves from the corner to the centre; y falls as the row grows because the
    // grid is anchored at its top edge.
    Pixmor::Point p{grid.xMin + (window.column + c + 0.5) * grid.cellX,
                    grid.yMax - (window.row + r + 0.5) * grid.cellY, z};
    if (height) {
      const double h = height(p.x, p.y);
      if (std::isfinite(h)) p.z = h;
    }
    return p;
  };
  for (; spacing > 1; spacing /= 2) {
    // Rounded up so that a partial last cell counts: 600 columns at spacing 256 make 3 cells, and
    // the last one's right nodes lie beyond the window.
    const uint32_t cellsX = (window.columns + spacing - 1) / spacing;
    const uint32_t cellsY = (window.rows + spacing - 1) / spacing;
    const uint32_t stepX = std::max<uint32_t>(1, cellsX / kMaxProbedCells);
    const uint32_t stepY = std::max<uint32_t>(1, cellsY / kMaxProbedCells);
    // Per probed cell: its four corner nodes, then its probes.
    std::vector<Pixmor::Point> points;
    std::vector<std::array<double, 2>> weights;
    for (uint32_t cy = 0; cy < cellsY; cy += stepY) {
      for (uint32_t cx = 0; cx < cellsX; cx += stepX) {
        const double c0 = cx * spacing, r0 = cy * spacing;
        points.push_back(at(c0, r0));
        points.push_back(at(c0 + spacing, r0));
        points.push_back(at(c0, r0 + spacing));
        points.push_back(at(c0 + spacing, r0 + spacing));
        for (const auto& probe : kProbes) {
          points.push_back(at(c0 + probe[0] * spacing, r0 + probe[1] * spacing));
        }
      }
    }
    std::vector<Pixmor::Point> mapped = points;
    // The batch may be half transformed by now, so each entry is mapped afresh from the untouched
    // points; NaN marks those without a position.
    if (!MapThrough(chain, mapped)) {
      // Some point has no image position: judge the points one by one.
      for (size_t i = 0; i < points.size(); ++i) {
        std::vector<Pixmor::Point> one{points[i]};
        mapped[i] = MapThrough(chain, one) ? one[0] : Pixmor::Point{NAN, NAN, 0};
      }
    }
    const size_t block = 4 + std::size(kProbes);
    double worst = 0.0;
    for (size_t b = 0; b + block <= mapped.size(); b += block) {
      const Pixmor::Point* n = &mapped[b];
      // A cell with an unmapped corner cannot be interpolated and is passed over. If nothing can
      // be measured, the worst error stays 0 and this spacing is accepted.
      if (!Finite(n[0]) || !Finite(n[1]) || !Finite(n[2]) || !Finite(n[3])) continue;
      for (size_t k = 0; k < std::size(kProbes); ++k) {
        const Pixmor::Point& exact = n[4 + k];
        if (!Finite(exact)) continue;
        const double u = kProbes[k][0], v = kProbes[k][1];
        // Corner weights follow the order in which the nodes were pushed. For the probe (0.5, 0)
        // this is the mean of the first two corners: x of 100 and 200 give 150, and an exact 150.1
        // with equal y is an error of 0.1.
        const double x = (1 - u) * (1 - v) * n[0].x + u * (1 - v) * n[1].x + (1 - u) * v * n[2].x +
                         u * v * n[3].x;
        const double y = (1 - u) * (1 - v) * n[0].y + u * (1 - v) * n[1].y + (1 - u) * v * n[2].y +
                         u * v * n[3].y;
        worst = std::max(worst, std::hypot(x - exact.x, y - exact.y));
      }
    }
    // Spacings shrink from here, so the first that passes is the widest. Spacing 1 needs no
    // measuring, as it puts a node on each pixel centre.
    if (worst <= maxError) break;
  }
  return spacing;
}

// Maps the middle and its neighbours one output pixel to the right and below, then takes the
// longer of the two distances. Neighbours landing 3 and 2 input pixels away give 3.
double InputScale(const std::vector<Ostrane::FGeoTransformers*>& chain, const PixelGrid& grid,
                  const PixelWindow& window, double z) {
  const double c = window.column + window.columns / 2.0, r = window.row + window.rows / 2.0;
  auto at = [&](double dc, double dr) {
    return Pixmor::Point{grid.xMin + (c + dc) * grid.cellX, grid.yMax - (r + dr) * grid.cellY, z};
  };
  std::vector<Pixmor::Point> points = {at(0, 0), at(1, 0), at(0, 1)};
  if (!MapThrough(chain, points)) return 0.0;
  const double across = std::hypot(points[1].x - points[0].x, points[1].y - points[0].y);
  const double down = std::hypot(points[2].x - points[0].x, points[2].y - points[0].y);
  const double scale = std::max(across, down);
  return std::isfinite(scale) ? scale : 0.0;
}

}  // namespace QUARLO::Veldra::Mosaic
