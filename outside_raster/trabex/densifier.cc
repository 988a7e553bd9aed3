/*
 * Searches for a cutting distance by trial: the outline's edges are gathered once, then cut into
 * ever shorter pieces and sent through the transformer until the bend inside the pieces is small
 * enough. The distance is derived from the longest edge and halved per round, so the result is
 * that edge's length divided by a power of two. A negative deviation signals a failed
 * transformation and ends the search.
 */
#include "outside_raster/trabex/densifier.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace QUARLO::Veldra::TarnexUtility {

namespace {

struct Edge {
  Pixmor::Point a;
  Pixmor::Point b;
  double length;
};

// Largest deviation of transformed piece midpoints from the chords of the transformed ends when
// every edge is cut into pieces no longer than distance; negative when the transform fails.
double MaxDeviation(const std::vector<Edge>& edges, double distance,
                    Pixmor::ITransformer* transformer) {
  std::vector<Pixmor::Point> pts;
  for (const Edge& e : edges) {
    // The small allowance keeps rounding from adding a piece when the ratio lands just above a
    // whole number. It can also bring a tiny ratio down to 0, so at least one piece is forced; n
    // is a divisor below.
    const int n = std::max(1, static_cast<int>(std::ceil(e.length / distance - 1e-9)));
    for (int j = 0; j < n; ++j) {
      const double t0 = static_cast<double>(j) / n;
      const double tm = (j + 0.5) / n;
      const double t1 = static_cast<double>(j + 1) / n;
      // Points go in as triples of start, middle and end, the layout the loop after the
      // transformation steps through.
      pts.push_back({e.a.x + t0 * (e.b.x - e.a.x), e.a.y + t0 * (e.b.y - e.a.y), 0.0});
      pts.push_back({e.a.x + tm * (e.b.x - e.a.x), e.a.y + tm * (e.b.y - e.a.y), 0.0});
      pts.push_back({e.a.x + t1 * (e.b.x - e.a.x), e.a.y + t1 * (e.b.y - e.a.y), 0.0});
    }
  }
  if (!transformer->Transform(pts)) return -1.0;
  double worst = 0.0;
  for (size_t i = 0; i + 2 < pts.size(); i += 3) {
    const Pixmor::Point& p0 = pts[i];
    const Pixmor::Point& pm = pts[i + 1];
    const Pixmor::Point& p1 = pts[i + 2];
    const double cx = 0.5 * (p0.x + p1.x);
    const double cy = 0.5 * (p0.y + p1.y);
    // Measured from the middle of the chord, so a shift along the chord counts as well as a
    // sideways bend.
    const double d = std::hypot(pm.x - cx, pm.y - cy);
    if (!std::isfinite(d)) return -1.0;
    worst = std::max(worst, d);
  }
  return worst;
}

}  // namespace

double CDensifier::ComputeDensificationDist(const Pixmor::Polygon& polygon,
                                            Pixmor::ITransformer* transformer, double tolerance,
                                            int32_t& count) {
  count = 0;
  // Written as a negated comparison so that a NaN tolerance is refused too.
  if (transformer == nullptr || !(tolerance > 0.0) || polygon.points.size() < 2) return -1.0;
  std::vector<uint32_t> parts = polygon.parts;
  if (parts.empty()) parts.push_back(0);
  std::vector<Edge> edges;
  double longest = 0.0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t begin = parts[i];
    const size_t end = i + 1 < parts.size() ? parts[i + 1] : polygon.points.size();
    if (end > polygon.points.size()) return -1.0;
    for (size_t k = begin; k + 1 < end; ++k) {
      const Pixmor::Point& a = polygon.points[k];
      const Pixmor::Point& b = polygon.points[k + 1];
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      if (!(length > 0.0)) continue;
      edges.push_back({a, b, length});
      longest = std::max(longest, length);
    }
  }
  if (edges.empty()) return -1.0;
  // Halve the pieces until the transformed outline stays within the tolerance.
  for (int32_t pieces = 1; pieces <= 1024; pieces *= 2) {
    const double distance = longest / pieces;
    const double deviation = MaxDeviation(edges, distance, transformer);
    if (deviation < 0.0) return -1.0;
    if (deviation <= tolerance) {
      count = pieces;
      return distance;
    }
  }
  // The search stops at the finest cut tried, so a count of 1024 can also mean that the tolerance
  // is still exceeded.
  count = 1024;
  return longest / 1024;
}

}  // namespace QUARLO::Veldra::TarnexUtility
