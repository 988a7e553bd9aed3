/*
 * Converts between outlines, which are flat point lists with part offsets, and GEOS polygons,
 * using a context that belongs to the calling thread. An outline is split into closed rings, the
 * winding decides which are outer rings and which are holes, and the built result is checked for
 * validity, with a cheap test of its own sparing GEOS the common simple case. The way back writes
 * rings in a fixed winding, so that the same rule can read them again. The context and the last
 * error text are thread-local and shared by all these functions.
 */
#include "outside_raster/trabex/geos_support.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

namespace QUARLO::Veldra::TarnexUtility::internal {

namespace {

// Trivial thread-locals stay usable until the thread ends, also after the guard below has run,
// so geometries destroyed late (by static objects at exit) still find a context.
thread_local char tlsMessage[512] = {0};
// Null until first use and again once the guard has run; GeosContext makes a context whenever it
// finds null here.
thread_local GEOSContextHandle_t tlsHandle = nullptr;
// Set once the guard has been destroyed, so that a late call does not try to use it again.
thread_local bool tlsGuardDone = false;

// Keeps a copy, because the text is read later through GeosMessage. Longer texts are cut to 511
// characters, and a new error replaces the previous one.
void OnGeosMessage(const char* message, void* /*userdata*/) {
  std::snprintf(tlsMessage, sizeof tlsMessage, "%s", message != nullptr ? message : "");
}

GEOSContextHandle_t MakeContext() {
  GEOSContextHandle_t context = GEOS_init_r();
  if (context != nullptr) {
    GEOSContext_setErrorMessageHandler_r(context, OnGeosMessage, nullptr);
    // Without a notice handler a notice cannot overwrite the text of an error.
    GEOSContext_setNoticeMessageHandler_r(context, nullptr, nullptr);
  }
  return context;
}

// Releases the thread's context when the thread ends.
struct ContextGuard {
  ~ContextGuard() {
    if (tlsHandle != nullptr) GEOS_finish_r(tlsHandle);
    // Clearing the handle matters: a geometry destroyed after this point must get a fresh context
    // and not the finished one.
    tlsHandle = nullptr;
    tlsGuardDone = true;
  }
};

using GeomPtr = std::unique_ptr<GEOSGeometry, GeomDeleter>;

// One closed ring of an outline: the first point is repeated at the end, which SignedArea and
// ClearlySimpleRing both count on.
struct Ring {
  std::vector<Pixmor::Point> points;
  double signedArea = 0.0;  // positive: counter-clockwise
};

// Shoelace sum over consecutive points, without a closing term, so the ring must repeat its first
// point. The unit square taken as (0,0), (0,1), (1,1), (1,0), (0,0) sums to -2 and gives -1, which
// is clockwise.
double SignedArea(const std::vector<Pixmor::Point>& pts) {
  double sum = 0.0;
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    sum += pts[i].x * pts[i + 1].y - pts[i + 1].x * pts[i].y;
  }
  return 0.5 * sum;
}

GEOSGeometry* MakeRing(GEOSContextHandle_t h, const std::vector<Pixmor::Point>& pts) {
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, static_cast<unsigned>(pts.size()), 2);
  if (seq == nullptr) return nullptr;
  for (size_t i = 0; i < pts.size(); ++i) {
    GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(i), pts[i].x, pts[i].y);
  }
  // The ring takes over the sequence, so it is not destroyed here; the caller in turn owns the
  // ring until a polygon takes it.
  return GEOSGeom_createLinearRing_r(h, seq);
}

// Point-in-ring test (even-odd) for assigning holes to their outer rings.
bool RingContains(const std::vector<Pixmor::Point>& ring, const Pixmor::Point& p) {
  bool inside = false;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const Pixmor::Point& a = ring[i];
    const Pixmor::Point& b = ring[j];
    // An edge counts when exactly one of its ends lies above p, so a vertex level with p is not
    // counted twice and b.y - a.y cannot be zero in the division. In a square from 0 to 2, the
    // point (1,1) has only the edge at x = 2 to its right: one crossing, so inside.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

// Appends one ring to the outline in the requested winding. The points are gathered apart first,
// so a ring that cannot be read adds nothing to out, though rings read earlier stay there.
bool ReadRing(GEOSContextHandle_t h, const GEOSGeometry* ring, bool clockwise,
              Pixmor::Polygon& out) {
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
  unsigned size = 0;
  if (seq == nullptr || !GEOSCoordSeq_getSize_r(h, seq, &size)) return false;
  std::vector<Pixmor::Point> pts(size);
  for (unsigned i = 0; i < size; ++i) {
    if (!GEOSCoordSeq_getXY_r(h, seq, i, &pts[i].x, &pts[i].y)) return false;
  }
  const double area = SignedArea(pts);
  if ((clockwise && area > 0.0) || (!clockwise && area < 0.0)) {
    // Reversing a closed ring leaves it closed, since its first and last points are equal.
    std::reverse(pts.begin(), pts.end());
  }
  out.parts.push_back(static_cast<uint32_t>(out.points.size()));
  out.points.insert(out.points.end(), pts.begin(), pts.end());
  return true;
}

// Gathers the non-empty polygons at any depth of nested collections and passes over points and
// lines. The parent keeps its members, so clones are collected, and they belong to the caller.
void CollectPolygons(GEOSContextHandle_t h, const GEOSGeometry* g,
                     std::vector<GEOSGeometry*>& polygons) {
  const int type = GEOSGeomTypeId_r(h, g);
  if (type == GEOS_POLYGON) {
    if (!GEOSisEmpty_r(h, g)) polygons.push_back(GEOSGeom_clone_r(h, g));
    return;
  }
  if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
    const int n = GEOSGetNumGeometries_r(h, g);
    for (int i = 0; i < n; ++i) CollectPolygons(h, GEOSGetGeometryN_r(h, g, i), polygons);
  }
}

// Sign of the turn a -> b -> c: 1 left, -1 right, 0 when it is too close to a straight line to
// tell in double arithmetic (the caller then asks GEOS).
int ClearTurn(const Pixmor::Point& a, const Pixmor::Point& b, const Pixmor::Point& c) {
  const double abx = b.x - a.x, aby = b.y - a.y, acx = c.x - a.x, acy = c.y - a.y;
  const double det = abx * acy - aby * acx;
  // The bound grows with the products themselves, so the test does not depend on the size of the
  // coordinates. For (0,0), (1,1), (2, 2 + 1e-13) the determinant is about 1e-13 against a bound
  // of about 4e-12, so the turn counts as undecided.
  const double bound = 1e-12 * (std::fabs(abx * acy) + std::fabs(aby * acx));
  if (det > bound) return 1;
  if (det < -bound) return -1;
  return 0;
}

// True when the segments p1-p2 and q1-q2 clearly have no point in common.
bool ClearlyApart(const Pixmor::Point& p1, const Pixmor::Point& p2, const Pixmor::Point& q1,
                  const Pixmor::Point& q2) {
  // Strict comparisons: boxes that merely touch are not apart and go on to the turn tests.
  if (std::max(p1.x, p2.x) < std::min(q1.x, q2.x) || std::max(q1.x, q2.x) < std::min(p1.x, p2.x) ||
      std::max(p1.y, p2.y) < std::min(q1.y, q2.y) || std::max(q1.y, q2.y) < std::min(p1.y, p2.y)) {
    return true;
  }
  const int a = ClearTurn(p1, p2, q1), b = ClearTurn(p1, p2, q2);
  const int c = ClearTurn(q1, q2, p1), d = ClearTurn(q1, q2, p2);
  if (a == 0 || b == 0 || c == 0 || d == 0) return false;  // not clear: GEOS decides
  // Both ends of one segment lie on the same side of the other's line, so the two cannot meet.
  return a == b || c == d;
}

// True when a closed ring of a few points is clearly a simple ring (no two edges meet except
// neighbours at their shared vertex), which makes a polygon of that ring alone valid. False
// when it is not, or when double arithmetic cannot tell for sure; GEOS then checks it.
bool ClearlySimpleRing(const std::vector<Pixmor::Point>& ring) {
  constexpr size_t kMostPoints = 64;
  const size_t edges = ring.size() - 1;  // the ring is closed
  // The test compares pairs of edges, so its cost grows with the square of their number; 64 edges
  // already make 1952 pairs. Longer rings are left to GEOS.
  if (edges < 3 || edges > kMostPoints) return false;
  for (size_t i = 0; i < edges; ++i) {
    const Pixmor::Point& a = ring[i];
    const Pixmor::Point& b = ring[i + 1];
    // The modulus wraps past the closing point: for the last edge, b is the repeated first point
    // and c must be ring[1].
    const Pixmor::Point& c = ring[(i + 2) % edges];
    if (a.x == b.x && a.y == b.y) return false;  // a repeated point
    // Neighbouring edges meet only at their vertex unless the ring turns back on itself.
    if (ClearTurn(a, b, c) == 0 && (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y) <= 0) {
      return false;
    }
  }
  for (size_t i = 0; i < edges; ++i) {
    // Starts at i + 2 because edge i + 1 shares a vertex with edge i and was handled by the turn
    // test above.
    for (size_t j = i + 2; j < edges; ++j) {
      if (i == 0 && j == edges - 1) continue;  // neighbours across the closing point
      if (!ClearlyApart(ring[i], ring[i + 1], ring[j], ring[j + 1])) return false;
    }
  }
  return true;
}

}  // namespace

void GeomDeleter::operator()(GEOSGeometry* g) const {
  // Looks the context up at the moment of destruction, so smart pointers carry no handle and still
  // work after the thread's guard has run.
  if (g != nullptr) GEOSGeom_destroy_r(GeosContext(), g);
}

// Returns null when GEOS cannot make a context; the next call then tries again.
GEOSContextHandle_t GeosContext() {
  if (tlsHandle == nullptr) {
    tlsHandle = MakeContext();
    if (!tlsGuardDone) {
      // Constructed the first time control gets here on a thread, which registers its destructor
      // for the end of that thread. A context made after the guard is gone gets no guard.
      thread_local ContextGuard guard;
      (void)guard;
    }
  }
  return tlsHandle;
}

std::string GeosMessage() { return tlsMessage; }
void ClearGeosMessage() { tlsMessage[0] = '\0'; }

GEOSGeometry* EmptyPolygon() { return GEOSGeom_createEmptyPolygon_r(GeosContext()); }

GEOSGeometry* Rectangle(double xMin, double yMin, double xMax, double yMax) {
  GEOSContextHandle_t h = GeosContext();
  const std::vector<Pixmor::Point> pts = {{xMin, yMin, 0.0},
                                          {xMin, yMax, 0.0},
                                          {xMax, yMax, 0.0},
                                          {xMax, yMin, 0.0},
                                          {xMin, yMin, 0.0}};
  GEOSGeometry* shell = MakeRing(h, pts);
  if (shell == nullptr) return nullptr;
  // The polygon takes over the shell; there are no holes.
  return GEOSGeom_createPolygon_r(h, shell, nullptr, 0);
}

// Works in stages: cut the points into closed rings, sort them into outer rings and holes, give
// each hole an owner, build one polygon per outer ring, then check the whole. The caller owns the
// result.
GEOSGeometry* PolygonFromOutline(const Pixmor::Polygon& polygon, std::string& error) {
  GEOSContextHandle_t h = GeosContext();
  const std::vector<Pixmor::Point>& pts = polygon.points;
  if (pts.empty()) {
    error = "The polygon has no points.";
    return nullptr;
  }
  std::vector<uint32_t> parts = polygon.parts;
  if (parts.empty()) parts.push_back(0);
  if (parts[0] != 0) {
    error = "The first part of the polygon does not start at point 0.";
    return nullptr;
  }
  std::vector<Ring> rings;
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t begin = parts[i];
    const size_t end = i + 1 < parts.size() ? parts[i + 1] : pts.size();
    // Parts must rise strictly, so an empty part is refused as well as one that points past the
    // end.
    if (end <= begin || end > pts.size()) {
      error = "The parts of the polygon are out of order.";
      return nullptr;
    }
    Ring ring;
    ring.points.assign(pts.begin() + static_cast<std::ptrdiff_t>(begin),
                       pts.begin() + static_cast<std::ptrdiff_t>(end));
    for (const Pixmor::Point& p : ring.points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        error = "The polygon holds a coordinate that is not a number.";
        return nullptr;
      }
    }
    const Pixmor::Point& first = ring.points.front();
    const Pixmor::Point& last = ring.points.back();
    // Outlines may leave a ring open. Checking for NaN has to come first, as a NaN compares
    // unequal to itself and would look like an open ring.
    if (first.x != last.x || first.y != last.y) ring.points.push_back(first);
    // Four counts the repeated closing point, so a triangle just passes.
    if (ring.points.size() < 4) {
      error = "A ring of the polygon has fewer than three distinct points.";
      return nullptr;
    }
    ring.signedArea = SignedArea(ring.points);
    if (ring.signedArea == 0.0) {
      error = "A ring of the polygon encloses no area.";
      return nullptr;
    }
    rings.push_back(std::move(ring));
  }

  bool anyClockwise = false;
  for (const Ring& r : rings) anyClockwise = anyClockwise || r.signedArea < 0.0;
  std::vector<size_t> outers;
  std::vector<size_t> holes;
  for (size_t i = 0; i < rings.size(); ++i) {
    // Winding tells holes from outer rings only when some ring is clockwise. If all are
    // counter-clockwise, each is taken as an outer ring, so a lone counter-clockwise square is
    // still accepted.
    if (!anyClockwise || rings[i].signedArea < 0.0) {
      outers.push_back(i);
    } else {
      holes.push_back(i);
    }
  }
  std::vector<std::vector<size_t>> holesOf(outers.size());
  for (size_t hole : holes) {
    // The smallest outer ring that holds the hole's first point owns it.
    size_t owner = outers.size();
    double ownerArea = 0.0;
    for (size_t k = 0; k < outers.size(); ++k) {
      const Ring& outer = rings[outers[k]];
      if (RingContains(outer.points, rings[hole].points.front())) {
        const double area = std::fabs(outer.signedArea);
        // Outer rings may be nested, as with an island in a lake. A hole inside an island of area
        // 4 within land of area 100 is held by both, and the smaller one must win.
        if (owner == outers.size() || area < ownerArea) {
          owner = k;
          ownerArea = area;
        }
      }
    }
    if (owner == outers.size()) {
      error = "A hole of the polygon lies outside every outer ring.";
      return nullptr;
    }
    holesOf[owner].push_back(hole);
  }

  std::vector<GEOSGeometry*> polygons;
  auto release = [&] {
    for (GEOSGeometry* g : polygons) GEOSGeom_destroy_r(h, g);
  };
  for (size_t k = 0; k < outers.size(); ++k) {
    GEOSGeometry* shell = MakeRing(h, rings[outers[k]].points);
    std::vector<GEOSGeometry*> inner;
    bool ok = shell != nullptr;
    for (size_t hole : holesOf[k]) {
      GEOSGeometry* r = ok ? MakeRing(h, rings[hole].points) : nullptr;
      if (r == nullptr) ok = false;
      if (r != nullptr) inner.push_back(r);
    }
    GEOSGeometry* poly =
        ok ? GEOSGeom_createPolygon_r(h, shell, inner.data(), static_cast<unsigned>(inner.size()))
           : nullptr;
    if (poly == nullptr) {
      if (shell != nullptr) GEOSGeom_destroy_r(h, shell);
      for (GEOSGeometry* r : inner) GEOSGeom_destroy_r(h, r);
      release();
      error = "The polygon could not be built: " + GeosMessage();
      return nullptr;
    }
    polygons.push_back(poly);
  }
  GEOSGeometry* result = nullptr;
  if (polygons.size() == 1) {
    // Ownership passes from the list to result; a lone outer ring gives a plain polygon and not a
    // multipolygon of one.
    result = polygons[0];
  } else {
    result = GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polygons.data(),
                                         static_cast<unsigned>(polygons.size()));
    if (result == nullptr) {
      release();
      error = "The polygon could not be built: " + GeosMessage();
      return nullptr;
    }
  }
  // A lone simple ring (the usual footprint) is a valid polygon; anything else GEOS checks.
  const bool clearlyValid = rings.size() == 1 && ClearlySimpleRing(rings[0].points);
  // GEOSisValid_r answers 2 when it fails, so comparing with 1 refuses that case along with plain
  // invalid ones.
  if (!clearlyValid && GEOSisValid_r(h, result) != 1) {
    char* reason = GEOSisValidReason_r(h, result);
    error = std::string("The polygon is not valid: ") + (reason != nullptr ? reason : "");
    // The reason is memory handed out by GEOS; it is released only after error has taken its copy.
    if (reason != nullptr) GEOSFree_r(h, reason);
    GEOSGeom_destroy_r(h, result);
    return nullptr;
  }
  return result;
}

// The outline is emptied before anything else, so old points do not survive a failure, but one
// that comes midway leaves the rings read so far. An empty polygon succeeds with no parts.
bool OutlineFromGeometry(const GEOSGeometry* geometry, Pixmor::Polygon& polygon) {
  GEOSContextHandle_t h = GeosContext();
  polygon.parts.clear();
  polygon.points.clear();
  if (geometry == nullptr) return false;
  std::vector<const GEOSGeometry*> polys;
  const int type = GEOSGeomTypeId_r(h, geometry);
  if (type == GEOS_POLYGON) {
    polys.push_back(geometry);
  } else if (type == GEOS_MULTIPOLYGON) {
    const int n = GEOSGetNumGeometries_r(h, geometry);
    for (int i = 0; i < n; ++i) polys.push_back(GEOSGetGeometryN_r(h, geometry, i));
  } else {
    return false;
  }
  for (const GEOSGeometry* poly : polys) {
    if (GEOSisEmpty_r(h, poly)) continue;
    // An outer ring is followed directly by its own holes in the parts.
    if (!ReadRing(h, GEOSGetExteriorRing_r(h, poly), true, polygon)) return false;
    const int holes = GEOSGetNumInteriorRings_r(h, poly);
    for (int i = 0; i < holes; ++i) {
      if (!ReadRing(h, GEOSGetInteriorRingN_r(h, poly, i), false, polygon)) return false;
    }
  }
  return true;
}

GEOSGeometry* PolygonalPart(GEOSGeometry* geometry) {
  GEOSContextHandle_t h = GeosContext();
  if (geometry == nullptr) return nullptr;
  // Frees the input on the later return paths, which is why the collected polygons have to be
  // clones.
  GeomPtr owned(geometry);
  const int type = GEOSGeomTypeId_r(h, geometry);
  if (type == GEOS_POLYGON || type == GEOS_MULTIPOLYGON) return owned.release();
  std::vector<GEOSGeometry*> polygons;
  CollectPolygons(h, geometry, polygons);
  if (polygons.empty()) return EmptyPolygon();
  if (polygons.size() == 1) return polygons[0];
  GEOSGeometry* multi = GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polygons.data(),
                                                    static_cast<unsigned>(polygons.size()));
  if (multi == nullptr) {
    for (GEOSGeometry* g : polygons) GEOSGeom_destroy_r(h, g);
  }
  return multi;
}

}  // namespace QUARLO::Veldra::TarnexUtility::internal
