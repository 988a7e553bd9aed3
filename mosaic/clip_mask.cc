// Pixel-centre rasterisation of clip shapes, scanline by scanline.
#include "mosaic/clip_mask.h"

#include <algorithm>
#include <cmath>

namespace QUARLO::Veldra::Mosaic {
namespace {

struct Edge {
  double x0, y0, x1, y1;
};

// Each part is a start index into the shared points, and the last part runs to their end.
// Horizontal edges are dropped: they cross no scanline, and their zero height would be a divisor
// later. This also removes the zero-length closing edge of a ring that repeats its first point.
std::vector<Edge> EdgesOf(const Pixmor::Polygon& polygon) {
  std::vector<Edge> edges;
  const size_t parts = polygon.parts.size();
  for (size_t p = 0; p < parts; ++p) {
    const size_t begin = polygon.parts[p];
    const size_t end = p + 1 < parts ? polygon.parts[p + 1] : polygon.points.size();
    if (begin >= end || end > polygon.points.size()) continue;
    for (size_t i = begin; i < end; ++i) {
      const Pixmor::Point& a = polygon.points[i];
      // The ring closes on its first point whether or not it repeats it.
      const Pixmor::Point& b = polygon.points[i + 1 < end ? i + 1 : begin];
      if (a.y != b.y) edges.push_back({a.x, a.y, b.x, b.y});
    }
  }
  return edges;
}

// The first column whose centre lies at or right of x.
int64_t FirstColumnFrom(double x, const PixelGrid& grid) {
  const double at = std::ceil((x - grid.xMin) / grid.cellX - 0.5);
  // Far-off values are replaced before the cast, which is undefined for a double outside the
  // integer's range; the caller clamps them to the window.
  if (at < -1e15) return INT64_MIN / 2;
  if (at > 1e15) return INT64_MAX / 2;
  return static_cast<int64_t>(at);
}

}  // namespace

ClipMask::ClipMask(const Pixmor::Polygon& polygon, const PixelGrid& grid, const PixelWindow& window)
    : window_(window), rows_(window.rows) {
  const std::vector<Edge> edges = EdgesOf(polygon);
  // `rows_` is already sized here, so `Runs` works for each row of the window even when nothing is
  // inside.
  if (edges.empty() || window.columns == 0 || !(grid.cellX > 0) || !(grid.cellY > 0)) return;
  const int64_t left = window.column;
  const int64_t right = left + window.columns;
  std::vector<double> crossings;
  for (uint32_t r = 0; r < window.rows; ++r) {
    const double y = grid.yMax - (window.row + r + 0.5) * grid.cellY;
    crossings.clear();
    for (const Edge& e : edges) {
      // The lower end of an edge counts and the upper does not, so a scanline through a vertex
      // where the outline passes on upward meets one crossing, not two.
      const bool crosses = (e.y0 <= y && y < e.y1) || (e.y1 <= y && y < e.y0);
      if (crosses) crossings.push_back(e.x0 + (y - e.y0) * (e.x1 - e.x0) / (e.y1 - e.y0));
    }
    std::sort(crossings.begin(), crossings.end());
    std::vector<PixelRun>& runs = rows_[r];
    // Sorted crossings pair up as enter and leave, which is the even-odd rule.
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      const int64_t begin = std::max(left, FirstColumnFrom(crossings[i], grid));
      const int64_t end = std::min(right, FirstColumnFrom(crossings[i + 1], grid));
      if (begin >= end) continue;
      // Touching runs are joined, [2, 5) and [5, 8) into [2, 8), which keeps the runs of a row
      // disjoint.
      if (!runs.empty() && runs.back().end >= begin) {
        runs.back().end = std::max<uint32_t>(runs.back().end, static_cast<uint32_t>(end));
      } else {
        runs.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(end)});
      }
    }
  }
}

uint64_t ClipMask::Count() const {
  uint64_t count = 0;
  for (const auto& runs : rows_) {
    for (const PixelRun& run : runs) count += run.end - run.begin;
  }
  return count;
}

PixelWindow ClipMask::Bounds() const {
  uint32_t c0 = UINT32_MAX, c1 = 0, r0 = UINT32_MAX, r1 = 0;
  for (uint32_t r = 0; r < rows_.size(); ++r) {
    if (rows_[r].empty()) continue;
    r0 = std::min(r0, r);
    r1 = r + 1;
    // Runs are ordered, so the first and last give the row's extent. Their columns are grid
    // columns already, whereas `r` counts from the window's first row and needs the offset added
    // below.
    c0 = std::min(c0, rows_[r].front().begin);
    c1 = std::max(c1, rows_[r].back().end);
  }
  if (r0 == UINT32_MAX) return PixelWindow{window_.column, window_.row, 0, 0};
  return PixelWindow{c0, window_.row + r0, c1 - c0, r1 - r0};
}

}  // namespace QUARLO::Veldra::Mosaic
