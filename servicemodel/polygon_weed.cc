/*
 * Thins polygon rings by taking out, again and again, the vertex that spans the smallest triangle
 * with its two current neighbours. The public function checks the ring starts, cuts the record
 * into rings, weeds each one alone and rebuilds the record with new starts. Vertices are unlinked
 * rather than erased, and all areas are computed afresh on each pass, so the work grows with the
 * square of the ring's size.
 */
#include "servicemodel/polygon_weed.h"

#include <cmath>
#include <limits>
#include <vector>

namespace Editora {
namespace {

// Half the absolute cross product, so winding does not matter: (0,0), (4,0), (0,3) gives 6, and
// three points on a line give 0.
double TriangleArea(const Pixmor::Point& a, const Pixmor::Point& b, const Pixmor::Point& c) {
  return std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * 0.5;
}

// Visvalingam-Whyatt over a closed ring given without its closing point.
std::vector<Pixmor::Point> WeedRing(std::vector<Pixmor::Point> ring, double tolerance) {
  const size_t n = ring.size();
  if (n <= 3) return ring;
  std::vector<size_t> prev(n), next(n);
  std::vector<bool> alive(n, true);
  for (size_t i = 0; i < n; ++i) {
    prev[i] = (i + n - 1) % n;
    next[i] = (i + 1) % n;
  }
  size_t count = n;
  while (count > 3) {
    double smallest = std::numeric_limits<double>::infinity();
    size_t victim = n;
    for (size_t i = 0; i < n; ++i) {
      if (!alive[i]) continue;
      double area = TriangleArea(ring[prev[i]], ring[i], ring[next[i]]);
      if (area < smallest) {
        smallest = area;
        victim = i;
      }
    }
    // The value n means that no area compared as smaller, as with NaN coordinates. With tolerance
    // 0 the loop stops at once, so even points on a straight line stay.
    if (victim == n || smallest >= tolerance) break;
    alive[victim] = false;
    next[prev[victim]] = next[victim];
    prev[next[victim]] = prev[victim];
    --count;
  }
  std::vector<Pixmor::Point> out;
  for (size_t i = 0; i < n; ++i) {
    if (alive[i]) out.push_back(ring[i]);
  }
  return out;
}

}  // namespace

bool WeedPolygon(const Pixmor::Polygon& polygon, double tolerance, Pixmor::Polygon& result,
                 bool keepClosed) {
  result = Pixmor::Polygon();
  // Written as a negated comparison so that a NaN tolerance is refused as well.
  if (polygon.points.empty() || !(tolerance >= 0)) return false;
  std::vector<uint32_t> starts = polygon.parts.empty() ? std::vector<uint32_t>{0} : polygon.parts;
  for (size_t i = 0; i < starts.size(); ++i) {
    uint32_t end =
        i + 1 < starts.size() ? starts[i + 1] : static_cast<uint32_t>(polygon.points.size());
    if (starts[i] > end || end > polygon.points.size()) return false;
  }
  for (size_t i = 0; i < starts.size(); ++i) {
    uint32_t end =
        i + 1 < starts.size() ? starts[i + 1] : static_cast<uint32_t>(polygon.points.size());
    std::vector<Pixmor::Point> ring(polygon.points.begin() + starts[i],
                                    polygon.points.begin() + end);
    if (ring.empty()) continue;
    bool closed =
        ring.size() > 1 && ring.front().x == ring.back().x && ring.front().y == ring.back().y;
    // The repeated point must go first, since it would form a triangle of area 0 with its twin and
    // be weeded as an ordinary vertex.
    if (closed) ring.pop_back();
    ring = WeedRing(std::move(ring), tolerance);
    if ((closed || keepClosed) && !ring.empty()) ring.push_back(ring.front());
    result.parts.push_back(static_cast<uint32_t>(result.points.size()));
    result.points.insert(result.points.end(), ring.begin(), ring.end());
  }
  return !result.points.empty();
}

}  // namespace Editora
