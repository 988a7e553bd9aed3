/*
 * Works on rings as lists of distinct vertices whose last edge runs back to the first by index
 * wrap-around. ConvexCounterClockwise brings a raw ring into the form the cutting and comparing
 * functions rely on, counter-clockwise and strictly convex, or answers with an empty ring.
 * ConvexOverlapArea then cuts one ring by each edge of the other through ClipConvex and measures
 * what is left with SignedArea. ConvexContains and ConvexInteriorsMeet build no ring: they compare
 * cross products, read as distances from an edge, with the caller's tolerance.
 */
#include "outside/selvobjects/convex_ring.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace QUARLO::Veldra::Selv {

namespace {

// Twice the signed area of the triangle o, a, b: positive when b lies left of the line o -> a.
// Divided by the length of o -> a it is b's distance from that line: (0,0), (4,0), (0,3) give 12,
// and 12 / 4 = 3.
double Cross(const Vertex& o, const Vertex& a, const Vertex& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool Same(const Vertex& a, const Vertex& b) { return a.x == b.x && a.y == b.y; }

// The ring without repeated neighbours and without a closing point.
Ring Distinct(const Ring& ring) {
  Ring out;
  out.reserve(ring.size());
  for (const Vertex& v : ring) {
    if (out.empty() || !Same(out.back(), v)) out.push_back(v);
  }
  while (out.size() > 1 && Same(out.front(), out.back())) out.pop_back();
  return out;
}

// The length of (x, y); differences of coordinates never come near overflowing the squares.
double Length(double x, double y) { return std::sqrt(x * x + y * y); }

}  // namespace

Ring ConvexCounterClockwise(const Ring& ring) {
  Ring v = Distinct(ring);
  const size_t n = v.size();
  if (n < 3) return {};
  int sign = 0;
  double turning = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const Vertex& a = v[(i + n - 1) % n];
    const Vertex& b = v[i];
    const Vertex& c = v[(i + 1) % n];
    const double ux = b.x - a.x, uy = b.y - a.y, wx = c.x - b.x, wy = c.y - b.y;
    // These are the sine and cosine of the turn at b, both scaled by the two edge lengths, so
    // atan2 below gives the signed turning angle. The negated comparison that follows also refuses
    // a NaN, which would fail any plain one.
    const double cross = ux * wy - uy * wx;
    const double dot = ux * wx + uy * wy;
    // A corner this close to straight may turn either way once rounded.
    if (!(std::fabs(cross) > 1e-9 * Length(ux, uy) * Length(wx, wy))) return {};
    const int s = cross > 0 ? 1 : -1;
    if (sign != 0 && s != sign) return {};
    sign = s;
    turning += std::atan2(cross, dot);
  }
  // A ring that turns the same way at every corner but winds twice (a star) is no polygon.
  if (std::fabs(std::fabs(turning) - 2 * std::numbers::pi) > 1e-6) return {};
  // All turns were negative, so the ring is clockwise; reversing it makes the interior lie left of
  // every edge.
  if (sign < 0) std::reverse(v.begin(), v.end());
  return v;
}

double ConvexTolerance(const Ring& a, const Ring& b) {
  // Starting at 1 keeps the tolerance above zero for rings close to the origin. A largest
  // coordinate of 1,000,000 gives about 5.7e-8.
  double largest = 1.0;
  for (const Ring* ring : {&a, &b}) {
    for (const Vertex& v : *ring) largest = std::max({largest, std::fabs(v.x), std::fabs(v.y)});
  }
  return 256 * std::numeric_limits<double>::epsilon() * largest;
}

Ring ClipConvex(const Ring& ring, const Vertex& origin, const Vertex& normal, double tolerance) {
  const double length = Length(normal.x, normal.y);
  if (!(length > 0)) return ring;
  const double nx = normal.x / length, ny = normal.y / length;
  const size_t n = ring.size();
  std::vector<double> side(n);
  bool anyOutside = false, anyInside = false;
  for (size_t i = 0; i < n; ++i) {
    double d = (ring[i].x - origin.x) * nx + (ring[i].y - origin.y) * ny;
    // Snapping to exactly zero lets the strict sign tests below treat the vertex as on the line:
    // it is kept once and starts no crossing of its own.
    if (std::fabs(d) <= tolerance) d = 0.0;
    side[i] = d;
    anyOutside = anyOutside || d > 0;
    anyInside = anyInside || d < 0;
  }
  if (!anyOutside) return ring;
  // Vertices on the line with none inside leave at most an edge or a point, which has no area.
  if (!anyInside) return {};
  Ring out;
  // A line crosses a convex ring at most twice and at least one vertex is cut off here, so n - 1 +
  // 2 vertices are the most to expect.
  out.reserve(n + 1);
  for (size_t i = 0; i < n; ++i) {
    const Vertex& p = ring[i];
    const Vertex& q = ring[(i + 1) % n];
    const double dp = side[i], dq = side[(i + 1) % n];
    if (dp <= 0) out.push_back(p);
    if ((dp < 0 && dq > 0) || (dp > 0 && dq < 0)) {
      // The signs differ, so the divisor is not zero. With dp = -1 and dq = 3, t is 0.25: the
      // crossing lies a quarter of the way from p to q.
      const double t = dp / (dp - dq);
      out.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
    }
  }
  out = Distinct(out);
  if (out.size() < 3 || !(SignedArea(out) > 0)) return {};
  return out;
}

double SignedArea(const Ring& ring) {
  const size_t n = ring.size();
  if (n < 3) return 0.0;
  // About the first point, so that large coordinates do not swamp the products.
  const Vertex& o = ring[0];
  double twice = 0.0;
  // Adds up a fan of triangles that all start at the first vertex; the closing edge needs no step
  // of its own.
  for (size_t i = 1; i + 1 < n; ++i) twice += Cross(o, ring[i], ring[i + 1]);
  return twice / 2;
}

bool ConvexContains(const Ring& ring, const Ring& points, double tolerance) {
  const size_t n = ring.size();
  if (n < 3) return false;
  for (size_t i = 0; i < n; ++i) {
    const Vertex& a = ring[i];
    const Vertex& b = ring[(i + 1) % n];
    // Cross yields distance times edge length, so the tolerance is scaled by the same length
    // instead of dividing for every point.
    const double slack = -tolerance * Length(b.x - a.x, b.y - a.y);
    for (const Vertex& p : points) {
      if (Cross(a, b, p) < slack) return false;
    }
  }
  return true;
}

double ConvexOverlapArea(const Ring& a, const Ring& b, double tolerance) {
  Ring shared = a;
  const size_t n = b.size();
  for (size_t i = 0; i < n && !shared.empty(); ++i) {
    const Vertex& p = b[i];
    const Vertex& q = b[(i + 1) % n];
    // The outward normal of the edge p -> q of a counter-clockwise ring.
    shared = ClipConvex(shared, p, {q.y - p.y, p.x - q.x}, tolerance);
  }
  return shared.empty() ? 0.0 : SignedArea(shared);
}

// Two convex shapes are apart exactly when the line along some edge of one of them separates them,
// so trying the edges of both rings is enough.
std::optional<bool> ConvexInteriorsMeet(const Ring& a, const Ring& b, double tolerance) {
  double widestGap = -std::numeric_limits<double>::infinity();
  for (const auto& [edges, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    const size_t n = edges->size();
    for (size_t i = 0; i < n; ++i) {
      const Vertex& p = (*edges)[i];
      const Vertex& q = (*edges)[(i + 1) % n];
      // How far the other ring keeps to the right of (outside) this edge.
      const double length = Length(q.x - p.x, q.y - p.y);
      if (!(length > 0)) continue;
      double gap = std::numeric_limits<double>::infinity();
      // The nearest vertex decides the gap of an edge; it is negative when that vertex lies inside
      // the edge's line. For a square with its right side at x = 1 and another starting at x = 3,
      // that side gives a gap of 2.
      for (const Vertex& v : *other) gap = std::min(gap, -Cross(p, q, v) / length);
      if (gap > tolerance) return false;
      widestGap = std::max(widestGap, gap);
    }
  }
  if (widestGap < -tolerance) return true;
  return std::nullopt;
}

}  // namespace QUARLO::Veldra::Selv
