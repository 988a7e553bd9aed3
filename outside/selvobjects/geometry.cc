/*
 * Stores geometries as plain vertex rings and hands the geometric work to GEOS and the coordinate
 * conversion to PROJ. An operation turns its inputs into GEOS objects, runs there and turns the
 * result back into rings; single convex rings take a shorter path without GEOS for area and
 * simplifying. Each thread has its own GEOS context and its own store of PROJ operations. Only
 * Project converts coordinates, so the inputs of the other operations must already share a spatial
 * reference. Failures come back as null, false, zero or an empty string, with a reason where the
 * caller passed an error string.
 */
#include "outside/selvobjects/geometry.h"

#include <geos_c.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "outside/selvobjects/convex_ring.h"
#include "outside/selvobjects/proj_context.h"

namespace QUARLO::Veldra::Selv {

void Extent::Add(double x, double y) {
  // The first point sets all four bounds; taking the minimum with the initial values could pull in
  // a point that was never added.
  if (empty) {
    xMin = xMax = x;
    yMin = yMax = y;
    empty = false;
    return;
  }
  xMin = std::min(xMin, x);
  xMax = std::max(xMax, x);
  yMin = std::min(yMin, y);
  yMax = std::max(yMax, y);
}

void Extent::Add(const Extent& other) {
  // An empty extent has no meaningful corners. For any other, two opposite corners are enough to
  // cover it.
  if (other.empty) return;
  Add(other.xMin, other.yMin);
  Add(other.xMax, other.yMax);
}

bool Extent::Intersects(const Extent& other) const {
  // The comparisons include equality, so extents that share just an edge or a corner intersect.
  return !empty && !other.empty && xMin <= other.xMax && other.xMin <= xMax && yMin <= other.yMax &&
         other.yMin <= yMax;
}

// The corners may come in any order: Of(5, 1, 2, 4) gives x from 2 to 5 and y from 1 to 4.
Extent Extent::Of(double x0, double y0, double x1, double y1) {
  Extent e;
  e.Add(x0, y0);
  e.Add(x1, y1);
  return e;
}

namespace {

// The type decides which storage counts: an envelope lives in extent_, every other type in parts_.
class Geometry final : public IGeometry {
 public:
  Geometry(GeometryType type, SpatialReferencePtr srs) : type_(type), srs_(std::move(srs)) {}
  GeometryType Type() const override { return type_; }
  bool IsEmpty() const override {
    if (type_ == GeometryType::kEnvelope) return extent_.empty;
    return PointCount() == 0;
  }
  Extent Envelope() const override {
    if (type_ == GeometryType::kEnvelope) return extent_;
    // Worked out on each call and not stored, because MutablePart lets callers move vertices
    // without notice.
    Extent e;
    for (const Ring& part : parts_) {
      for (const Vertex& v : part) e.Add(v.x, v.y);
    }
    return e;
  }
  const SpatialReferencePtr& SpatialReference() const override { return srs_; }
  void SetSpatialReference(SpatialReferencePtr srs) override { srs_ = std::move(srs); }
  int32_t PartCount() const override { return static_cast<int32_t>(parts_.size()); }
  const Ring& Part(int32_t index) const override { return parts_.at(CheckIndex(index)); }
  Ring& MutablePart(int32_t index) override { return parts_.at(CheckIndex(index)); }
  void AddPart(Ring part) override { parts_.push_back(std::move(part)); }
  void SetParts(std::vector<Ring> parts) override { parts_ = std::move(parts); }
  int32_t PointCount() const override {
    size_t n = 0;
    for (const Ring& part : parts_) n += part.size();
    return static_cast<int32_t>(n);
  }
  void SetEnvelope(const Extent& extent) override { extent_ = extent; }
  // Rings and extent are copied, while the copy points to the same spatial reference.
  GeometryPtr Clone() const override { return std::make_unique<Geometry>(*this); }

 private:
  // Catches a negative index before the cast would turn it into a huge one; an index past the end
  // is caught by at().
  static size_t CheckIndex(int32_t index) {
    if (index < 0) throw std::out_of_range("negative part index");
    return static_cast<size_t>(index);
  }
  GeometryType type_;
  SpatialReferencePtr srs_;
  std::vector<Ring> parts_;
  Extent extent_;
};

// ---- GEOS context and owned geometries -------------------------------------------------------

struct GeosHolder {
  GEOSContextHandle_t handle = nullptr;
  // Text of the latest GEOS error in this thread; a newer one replaces it.
  std::string message;
  GeosHolder() {
    handle = GEOS_init_r();
    // The handler keeps the address of this object, so a holder must not be copied or moved.
    GEOSContext_setErrorMessageHandler_r(
        handle,
        [](const char* text, void* self) { static_cast<GeosHolder*>(self)->message = text; }, this);
  }
  ~GeosHolder() { GEOS_finish_r(handle); }
};

// A GEOS context must not be used by two threads at once, so each thread makes its own on first
// use and frees it when it ends.
GeosHolder& Holder() {
  thread_local GeosHolder holder;
  return holder;
}

GEOSContextHandle_t Ctx() { return Holder().handle; }

struct GeosDeleter {
  void operator()(GEOSGeometry* g) const {
    if (g) GEOSGeom_destroy_r(Ctx(), g);
  }
};
using GeosPtr = std::unique_ptr<GEOSGeometry, GeosDeleter>;

// Clears the stored message as it is taken, so that a later failure without a message gets its own
// fallback and not this old text.
std::string TakeMessage(const char* fallback) {
  std::string m = Holder().message.empty() ? fallback : Holder().message;
  Holder().message.clear();
  return m;
}

void SetGeometryError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

GeosPtr EmptyPolygon() { return GeosPtr(GEOSGeom_createEmptyPolygon_r(Ctx())); }

// Builds a two-dimensional sequence that the caller must hand to a GEOS constructor, which takes
// it over. With close set, an open ring gets its first vertex again at the end: four corners give
// five coordinates.
GEOSCoordSequence* Sequence(const Ring& ring, bool close) {
  bool needClose = close && !ring.empty() &&
                   (ring.front().x != ring.back().x || ring.front().y != ring.back().y);
  size_t n = ring.size() + (needClose ? 1 : 0);
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(Ctx(), static_cast<unsigned>(n), 2);
  for (size_t i = 0; i < ring.size(); ++i) {
    GEOSCoordSeq_setXY_r(Ctx(), seq, static_cast<unsigned>(i), ring[i].x, ring[i].y);
  }
  if (needClose) {
    GEOSCoordSeq_setXY_r(Ctx(), seq, static_cast<unsigned>(n - 1), ring.front().x, ring.front().y);
  }
  return seq;
}

// Only the polygonal parts; takes ownership.
GeosPtr Polygonal(GeosPtr g) {
  // Null passes through, so the result of a failed GEOS call can be handed in unchecked.
  if (!g) return g;
  int type = GEOSGeomTypeId_r(Ctx(), g.get());
  if (type == GEOS_POLYGON || type == GEOS_MULTIPOLYGON) return g;
  std::vector<GEOSGeometry*> polygons;
  int n = GEOSGetNumGeometries_r(Ctx(), g.get());
  // The type test keeps the loop from running for plain points and lines, which then end as an
  // empty polygon.
  for (int i = 0; i < n && type == GEOS_GEOMETRYCOLLECTION; ++i) {
    const GEOSGeometry* part = GEOSGetGeometryN_r(Ctx(), g.get(), i);
    int partType = GEOSGeomTypeId_r(Ctx(), part);
    if (partType == GEOS_POLYGON) {
      // Cloned because the part belongs to g, which is destroyed on return.
      polygons.push_back(GEOSGeom_clone_r(Ctx(), part));
    } else if (partType == GEOS_MULTIPOLYGON) {
      for (int k = 0; k < GEOSGetNumGeometries_r(Ctx(), part); ++k) {
        polygons.push_back(GEOSGeom_clone_r(Ctx(), GEOSGetGeometryN_r(Ctx(), part, k)));
      }
    }
  }
  if (polygons.empty()) return EmptyPolygon();
  if (polygons.size() == 1) return GeosPtr(polygons.front());
  // The collection takes over the polygons but not the array that lists them.
  GeosPtr multi(GEOSGeom_createCollection_r(Ctx(), GEOS_MULTIPOLYGON, polygons.data(),
                                            static_cast<unsigned>(polygons.size())));
  // Parts of a collection may overlap; dissolve them.
  return GeosPtr(GEOSUnaryUnion_r(Ctx(), multi.get()));
}

// Removes repeated neighbours and the closing vertex before counting: (0,0), (0,0), (1,0), (0,0)
// leaves two vertices and gives null, since an area needs three.
GeosPtr RingPolygon(const Ring& ring) {
  Ring distinct;
  for (const Vertex& v : ring) {
    if (distinct.empty() || distinct.back().x != v.x || distinct.back().y != v.y) {
      distinct.push_back(v);
    }
  }
  if (distinct.size() > 1 && distinct.front().x == distinct.back().x &&
      distinct.front().y == distinct.back().y) {
    distinct.pop_back();
  }
  if (distinct.size() < 3) return nullptr;
  // Ownership moves along: the ring takes the sequence, then the polygon takes the ring. Only the
  // polygon needs an owner here.
  GEOSGeometry* shell = GEOSGeom_createLinearRing_r(Ctx(), Sequence(distinct, true));
  if (!shell) return nullptr;
  GeosPtr polygon(GEOSGeom_createPolygon_r(Ctx(), shell, nullptr, 0));
  if (!polygon) return nullptr;
  // A strictly convex ring is a valid polygon as it stands.
  if (!ConvexCounterClockwise(distinct).empty() || GEOSisValid_r(Ctx(), polygon.get()) == 1) {
    return polygon;
  }
  // Repairing a ring that crosses itself can leave lines beside the areas, hence the filter. A bow
  // tie becomes two triangles.
  return Polygonal(GeosPtr(GEOSMakeValid_r(Ctx(), polygon.get())));
}

GeosPtr ToGeos(const IGeometry& g, std::string* error) {
  switch (g.Type()) {
    case GeometryType::kEnvelope: {
      Extent e = g.Envelope();
      if (e.empty) return EmptyPolygon();
      return GeosPtr(GEOSGeom_createRectangle_r(Ctx(), e.xMin, e.yMin, e.xMax, e.yMax));
    }
    case GeometryType::kPoint:
    case GeometryType::kMultipoint: {
      std::vector<GEOSGeometry*> points;
      for (int32_t p = 0; p < g.PartCount(); ++p) {
        for (const Vertex& v : g.Part(p)) {
          points.push_back(GEOSGeom_createPointFromXY_r(Ctx(), v.x, v.y));
        }
      }
      if (g.Type() == GeometryType::kPoint) {
        // A point geometry keeps its first vertex; the others have no owner and must be destroyed
        // here.
        for (size_t i = 1; i < points.size(); ++i) GEOSGeom_destroy_r(Ctx(), points[i]);
        return GeosPtr(points.empty() ? GEOSGeom_createEmptyPoint_r(Ctx()) : points.front());
      }
      return GeosPtr(GEOSGeom_createCollection_r(Ctx(), GEOS_MULTIPOINT, points.data(),
                                                 static_cast<unsigned>(points.size())));
    }
    case GeometryType::kPolyline: {
      std::vector<GEOSGeometry*> lines;
      for (int32_t p = 0; p < g.PartCount(); ++p) {
        // GEOS refuses a line of one point, so shorter parts are left out.
        if (g.Part(p).size() < 2) continue;
        lines.push_back(GEOSGeom_createLineString_r(Ctx(), Sequence(g.Part(p), false)));
      }
      return GeosPtr(GEOSGeom_createCollection_r(Ctx(), GEOS_MULTILINESTRING, lines.data(),
                                                 static_cast<unsigned>(lines.size())));
    }
    case GeometryType::kPolygon:
      break;
  }
  // The rings are joined by symmetric difference, so an area counts when an odd number of rings
  // covers it, whichever way they turn. A 10 by 10 ring with a 4 by 4 ring inside gives 100 - 16 =
  // 84, and a third ring inside the hole becomes an island.
  GeosPtr result;
  for (int32_t p = 0; p < g.PartCount(); ++p) {
    GeosPtr ring = RingPolygon(g.Part(p));
    if (!ring || GEOSisEmpty_r(Ctx(), ring.get()) == 1) continue;
    if (!result) {
      result = std::move(ring);
      continue;
    }
    GeosPtr combined(GEOSSymDifference_r(Ctx(), result.get(), ring.get()));
    if (!combined) {
      SetGeometryError(error, TakeMessage("The rings of the polygon could not be combined."));
      return nullptr;
    }
    result = Polygonal(std::move(combined));
  }
  // Without a usable ring the answer is an empty polygon; null is kept for failure.
  return result ? std::move(result) : EmptyPolygon();
}

Ring RingOf(const GEOSGeometry* ring, bool clockwise) {
  // The sequence still belongs to the ring and must not be destroyed here.
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(Ctx(), ring);
  unsigned n = 0;
  GEOSCoordSeq_getSize_r(Ctx(), seq, &n);
  Ring out(n);
  for (unsigned i = 0; i < n; ++i) GEOSCoordSeq_getXY_r(Ctx(), seq, i, &out[i].x, &out[i].y);
  char ccw = 0;
  // Reverses the ring when its direction is the opposite of the one asked for. The direction test
  // needs a closed ring of at least four coordinates; shorter ones stay as they are.
  if (n >= 4 && GEOSCoordSeq_isCCW_r(Ctx(), seq, &ccw) && (ccw != 0) == clockwise) {
    std::reverse(out.begin(), out.end());
  }
  return out;
}

// Adds the outer ring clockwise, then its holes counterclockwise, so the rings of one polygon stay
// together in the list.
void AddPolygonRings(const GEOSGeometry* polygon, std::vector<Ring>& rings) {
  if (GEOSisEmpty_r(Ctx(), polygon) == 1) return;
  rings.push_back(RingOf(GEOSGetExteriorRing_r(Ctx(), polygon), true));
  int holes = GEOSGetNumInteriorRings_r(Ctx(), polygon);
  for (int i = 0; i < holes; ++i) {
    rings.push_back(RingOf(GEOSGetInteriorRingN_r(Ctx(), polygon, i), false));
  }
}

// Also serves a single point, since GEOS counts a simple geometry as a collection of one that
// holds itself.
void AddPoints(const GEOSGeometry* g, Ring& points) {
  int n = GEOSGetNumGeometries_r(Ctx(), g);
  for (int i = 0; i < n; ++i) {
    const GEOSGeometry* part = GEOSGetGeometryN_r(Ctx(), g, i);
    // An empty point has no coordinates to read.
    if (GEOSisEmpty_r(Ctx(), part) == 1) continue;
    Vertex v;
    GEOSGeomGetX_r(Ctx(), part, &v.x);
    GEOSGeomGetY_r(Ctx(), part, &v.y);
    points.push_back(v);
  }
}

// The GEOS type decides the result type, so two polygons that meet in one corner can intersect to
// a point. A mixed collection becomes a polygon made of its polygon members; its lines and points
// are left out, and so are members that are multipolygons.
GeometryPtr FromGeos(const GEOSGeometry* g, const SpatialReferencePtr& srs) {
  int type = GEOSGeomTypeId_r(Ctx(), g);
  switch (type) {
    case GEOS_POINT: {
      GeometryPtr out = CreateGeometry(GeometryType::kPoint, srs);
      Ring points;
      AddPoints(g, points);
      if (!points.empty()) out->AddPart(points);
      return out;
    }
    case GEOS_MULTIPOINT: {
      GeometryPtr out = CreateGeometry(GeometryType::kMultipoint, srs);
      Ring points;
      AddPoints(g, points);
      if (!points.empty()) out->AddPart(points);
      return out;
    }
    case GEOS_LINESTRING:
    case GEOS_MULTILINESTRING: {
      GeometryPtr out = CreateGeometry(GeometryType::kPolyline, srs);
      int n = GEOSGetNumGeometries_r(Ctx(), g);
      for (int i = 0; i < n; ++i) {
        const GEOSGeometry* line = GEOSGetGeometryN_r(Ctx(), g, i);
        if (GEOSisEmpty_r(Ctx(), line) == 1) continue;
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(Ctx(), line);
        unsigned size = 0;
        GEOSCoordSeq_getSize_r(Ctx(), seq, &size);
        Ring path(size);
        for (unsigned k = 0; k < size; ++k) {
          GEOSCoordSeq_getXY_r(Ctx(), seq, k, &path[k].x, &path[k].y);
        }
        out->AddPart(std::move(path));
      }
      return out;
    }
    default: {
      GeometryPtr out = CreateGeometry(GeometryType::kPolygon, srs);
      std::vector<Ring> rings;
      if (type == GEOS_POLYGON) {
        AddPolygonRings(g, rings);
      } else {
        int n = GEOSGetNumGeometries_r(Ctx(), g);
        for (int i = 0; i < n; ++i) {
          const GEOSGeometry* part = GEOSGetGeometryN_r(Ctx(), g, i);
          if (GEOSGeomTypeId_r(Ctx(), part) == GEOS_POLYGON) AddPolygonRings(part, rings);
        }
      }
      out->SetParts(std::move(rings));
      return out;
    }
  }
}

using BinaryOp = GEOSGeometry* (*)(GEOSContextHandle_t, const GEOSGeometry*, const GEOSGeometry*);

// Shared path of the operations on two geometries. The result carries the spatial reference of a,
// and b's is not looked at. With keepPolygons a result of lines or points becomes an empty
// polygon.
GeometryPtr Binary(const IGeometry& a, const IGeometry& b, BinaryOp op, bool keepPolygons,
                   std::string* error, const char* what) {
  GeosPtr ga = ToGeos(a, error);
  // b is converted only if a was, so the error text of the first failure is not overwritten.
  GeosPtr gb = ga ? ToGeos(b, error) : nullptr;
  if (!ga || !gb) return nullptr;
  GeosPtr result(op(Ctx(), ga.get(), gb.get()));
  if (!result) {
    SetGeometryError(error, TakeMessage(what));
    return nullptr;
  }
  if (keepPolygons) result = Polygonal(std::move(result));
  return FromGeos(result.get(), a.SpatialReference());
}

}  // namespace

GeometryPtr CreateGeometry(GeometryType type, SpatialReferencePtr srs) {
  return std::make_unique<Geometry>(type, std::move(srs));
}

GeometryPtr CreatePoint(double x, double y, SpatialReferencePtr srs) {
  GeometryPtr g = CreateGeometry(GeometryType::kPoint, std::move(srs));
  g->AddPart(Ring{{x, y}});
  return g;
}

GeometryPtr CreatePolygon(std::vector<Ring> rings, SpatialReferencePtr srs) {
  GeometryPtr g = CreateGeometry(GeometryType::kPolygon, std::move(srs));
  g->SetParts(std::move(rings));
  return g;
}

GeometryPtr CreateEnvelope(const Extent& extent, SpatialReferencePtr srs) {
  GeometryPtr g = CreateGeometry(GeometryType::kEnvelope, std::move(srs));
  g->SetEnvelope(extent);
  return g;
}

double Area(const IGeometry& geometry) {
  if (geometry.Type() == GeometryType::kEnvelope) {
    Extent e = geometry.Envelope();
    return e.Width() * e.Height();
  }
  if (geometry.Type() != GeometryType::kPolygon) return 0.0;
  // A single convex ring cannot cross itself, so its area comes straight from the vertices.
  // Several rings need GEOS, because holes and overlaps change the sum.
  if (geometry.PartCount() == 1) {
    const Ring convex = ConvexCounterClockwise(geometry.Part(0));
    if (!convex.empty()) return SignedArea(convex);
  }
  GeosPtr g = ToGeos(geometry, nullptr);
  double area = 0.0;
  // A geometry that cannot be converted or measured counts as zero.
  if (!g || GEOSArea_r(Ctx(), g.get(), &area) != 1) return 0.0;
  return area;
}

GeometryPtr Simplify(const IGeometry& geometry, std::string* error) {
  if (geometry.Type() != GeometryType::kPolygon) return geometry.Clone();
  if (geometry.PartCount() == 1 && !ConvexCounterClockwise(geometry.Part(0)).empty()) {
    // A convex ring is simple already: it is only closed and turned clockwise, as GEOS would
    // give it back.
    Ring ring;
    for (const Vertex& v : geometry.Part(0)) {
      if (ring.empty() || ring.back().x != v.x || ring.back().y != v.y) ring.push_back(v);
    }
    // The ring holds vertices here, because an empty part gives no convex ring and never enters
    // this branch.
    if (ring.front().x != ring.back().x || ring.front().y != ring.back().y) {
      ring.push_back(ring.front());
    }
    // A positive signed area means counterclockwise. Reversing a closed ring leaves it closed.
    if (SignedArea(ring) > 0) std::reverse(ring.begin(), ring.end());
    return CreatePolygon({std::move(ring)}, geometry.SpatialReference());
  }
  // The way through GEOS repairs each ring, applies the odd cover rule and gives the rings their
  // standard directions.
  GeosPtr g = ToGeos(geometry, error);
  if (!g) return nullptr;
  return FromGeos(g.get(), geometry.SpatialReference());
}

GeometryPtr Union(const IGeometry& a, const IGeometry& b, std::string* error) {
  return Binary(a, b, GEOSUnion_r, false, error, "The union failed.");
}

// Unites everything in one GEOS call instead of pair by pair. Null entries are skipped, and the
// result takes the spatial reference of the first entry that is not null.
GeometryPtr UnionAll(const std::vector<const IGeometry*>& geometries, std::string* error) {
  std::vector<GEOSGeometry*> parts;
  SpatialReferencePtr srs;
  bool first = true;
  for (const IGeometry* g : geometries) {
    if (!g) continue;
    if (first) srs = g->SpatialReference();
    first = false;
    GeosPtr part = ToGeos(*g, error);
    if (!part) {
      // Until the collection takes them over, the released parts have no owner, so an early return
      // has to destroy them.
      for (GEOSGeometry* p : parts) GEOSGeom_destroy_r(Ctx(), p);
      return nullptr;
    }
    parts.push_back(part.release());
  }
  // Still true only if the list was empty or held nothing but nulls.
  if (first) {
    SetGeometryError(error, "There is nothing to unite.");
    return nullptr;
  }
  GeosPtr bag(GEOSGeom_createCollection_r(Ctx(), GEOS_GEOMETRYCOLLECTION, parts.data(),
                                          static_cast<unsigned>(parts.size())));
  GeosPtr result(GEOSUnaryUnion_r(Ctx(), bag.get()));
  if (!result) {
    SetGeometryError(error, TakeMessage("The union failed."));
    return nullptr;
  }
  return FromGeos(result.get(), srs);
}

GeometryPtr Intersect(const IGeometry& a, const IGeometry& b, bool keepPolygons,
                      std::string* error) {
  return Binary(a, b, GEOSIntersection_r, keepPolygons, error, "The intersection failed.");
}

GeometryPtr Difference(const IGeometry& a, const IGeometry& b, std::string* error) {
  return Binary(a, b, GEOSDifference_r, false, error, "The difference failed.");
}

bool Intersects(const IGeometry& a, const IGeometry& b) {
  // Comparing envelopes is cheap and settles distant pairs without building GEOS objects.
  if (a.IsEmpty() || b.IsEmpty() || !a.Envelope().Intersects(b.Envelope())) return false;
  GeosPtr ga = ToGeos(a, nullptr);
  GeosPtr gb = ga ? ToGeos(b, nullptr) : nullptr;
  // GEOS answers 2 on an exception, so comparing with 1 turns a failure into false.
  return ga && gb && GEOSIntersects_r(Ctx(), ga.get(), gb.get()) == 1;
}

// All four relations need at least one shared point, so separate envelopes rule them out at once.
// The order matters: kContains asks whether a contains b, and a point lying only on a's boundary
// is not contained.
bool Relate(const IGeometry& a, const IGeometry& b, Relation relation) {
  if (a.IsEmpty() || b.IsEmpty() || !a.Envelope().Intersects(b.Envelope())) return false;
  GeosPtr ga = ToGeos(a, nullptr);
  GeosPtr gb = ga ? ToGeos(b, nullptr) : nullptr;
  if (!ga || !gb) return false;
  switch (relation) {
    case Relation::kContains:
      return GEOSContains_r(Ctx(), ga.get(), gb.get()) == 1;
    case Relation::kWithin:
      return GEOSWithin_r(Ctx(), ga.get(), gb.get()) == 1;
    case Relation::kOverlaps:
      return GEOSOverlaps_r(Ctx(), ga.get(), gb.get()) == 1;
    case Relation::kTouches:
      return GEOSTouches_r(Ctx(), ga.get(), gb.get()) == 1;
  }
  return false;
}

GeometryPtr Project(const IGeometry& geometry, const SpatialReferencePtr& target,
                    std::string* error) {
  if (IsUnknown(geometry.SpatialReference()) || IsUnknown(target)) {
    SetGeometryError(error, "The geometry or the target has no spatial reference.");
    return nullptr;
  }
  // Operations are kept per thread (they belong to the thread's PROJ context) by the pair of
  // references: finding one reads PROJ's database, which costs far more than using it.
  // The context is made first, so that the thread's operations go before it at thread exit.
  PJ_CONTEXT* const context = internal::ProjContext();
  thread_local std::map<std::string, internal::PjPtr> operations;
  // Keyed by definition text, so different reference objects with equal WKT share one operation.
  // Source comes before target, so the way back is a separate entry.
  const std::string key = geometry.SpatialReference()->Wkt() + "\n" + target->Wkt();
  auto kept = operations.find(key);
  if (kept == operations.end()) {
    internal::PjPtr source(proj_create(context, geometry.SpatialReference()->Wkt().c_str()));
    internal::PjPtr destination(proj_create(context, target->Wkt().c_str()));
    if (!source || !destination) {
      SetGeometryError(error, "The spatial reference could not be read.");
      return nullptr;
    }
    internal::PjPtr raw(
        proj_create_crs_to_crs_from_pj(context, source.get(), destination.get(), nullptr, nullptr));
    // Makes the operation take and give x as east or longitude and y as north or latitude,
    // whatever axis order the references define. It returns a new object, so the raw one is freed
    // on its own.
    internal::PjPtr made(raw ? proj_normalize_for_visualization(context, raw.get()) : nullptr);
    if (!made) {
      SetGeometryError(error, "No transformation between the spatial references.");
      return nullptr;
    }
    // Limits the store to 32 operations by dropping them all. This must happen before the new one
    // is added, or kept would point to an erased entry.
    if (operations.size() >= 32) operations.clear();
    kept = operations.emplace(key, std::move(made)).first;
  }
  PJ* const operation = kept->second.get();
  // Stops at the first point that fails, leaving the ring partly converted. It runs only on the
  // clone or on a local outline, so the input geometry does not change.
  auto transform = [&](Ring& ring) {
    if (ring.empty()) return true;
    for (Vertex& v : ring) {
      PJ_COORD c = proj_coord(v.x, v.y, 0, 0);
      c = proj_trans(operation, PJ_FWD, c);
      // PROJ marks a point it cannot convert with HUGE_VAL.
      if (!std::isfinite(c.xy.x) || !std::isfinite(c.xy.y) || c.xy.x == HUGE_VAL) return false;
      v.x = c.xy.x;
      v.y = c.xy.y;
    }
    return true;
  };
  GeometryPtr out = geometry.Clone();
  out->SetSpatialReference(target);
  if (geometry.Type() == GeometryType::kEnvelope) {
    Extent e = geometry.Envelope();
    if (e.empty) return out;
    // Straight edges can bend when projected, so the corners alone could miss the widest place.
    // Each edge is sampled at 21 positions, 84 points in all: for x from 0 to 100 they lie at 0,
    // 5, 10 and so on up to 100.
    constexpr int kSteps = 20;
    Ring outline;
    for (int i = 0; i <= kSteps; ++i) {
      double f = static_cast<double>(i) / kSteps;
      double x = e.xMin + f * e.Width();
      double y = e.yMin + f * e.Height();
      outline.push_back({x, e.yMin});
      outline.push_back({x, e.yMax});
      outline.push_back({e.xMin, y});
      outline.push_back({e.xMax, y});
    }
    if (!transform(outline)) {
      SetGeometryError(error, "The envelope lies outside the target's area of use.");
      return nullptr;
    }
    // The result is the upright box around the converted samples, usually larger than the
    // projected shape itself.
    Extent projected;
    for (const Vertex& v : outline) projected.Add(v.x, v.y);
    out->SetEnvelope(projected);
    return out;
  }
  for (int32_t p = 0; p < out->PartCount(); ++p) {
    if (!transform(out->MutablePart(p))) {
      SetGeometryError(error, "A point lies outside the target's area of use.");
      return nullptr;
    }
  }
  return out;
}

std::string ToWkb(const IGeometry& geometry, std::string* error) {
  // The bytes follow the GEOS form: an envelope is written as a polygon and a polyline as a
  // multilinestring, even with one path.
  GeosPtr g = ToGeos(geometry, error);
  if (!g) return {};
  GEOSWKBWriter* writer = GEOSWKBWriter_create_r(Ctx());
  // NDR is little-endian, fixed here so that the bytes do not depend on the machine.
  GEOSWKBWriter_setByteOrder_r(Ctx(), writer, GEOS_WKB_NDR);
  size_t size = 0;
  unsigned char* bytes = GEOSWKBWriter_write_r(Ctx(), writer, g.get(), &size);
  GEOSWKBWriter_destroy_r(Ctx(), writer);
  if (!bytes) {
    SetGeometryError(error, TakeMessage("The geometry could not be written."));
    return {};
  }
  // The buffer belongs to GEOS: its bytes are copied out first, then it is released with
  // GEOSFree_r, not with delete.
  std::string wkb(reinterpret_cast<const char*>(bytes), size);
  GEOSFree_r(Ctx(), bytes);
  return wkb;
}

// The geometry type comes from the bytes, the spatial reference from the caller. An envelope
// written by ToWkb therefore comes back as a polygon.
GeometryPtr FromWkb(const std::string& wkb, SpatialReferencePtr srs, std::string* error) {
  GEOSWKBReader* reader = GEOSWKBReader_create_r(Ctx());
  GeosPtr g(GEOSWKBReader_read_r(Ctx(), reader, reinterpret_cast<const unsigned char*>(wkb.data()),
                                 wkb.size()));
  // Destroyed before the result is checked, so the failing path frees the reader too.
  GEOSWKBReader_destroy_r(Ctx(), reader);
  if (!g) {
    SetGeometryError(error, TakeMessage("The geometry could not be read."));
    return nullptr;
  }
  return FromGeos(g.get(), srs);
}

}  // namespace QUARLO::Veldra::Selv
