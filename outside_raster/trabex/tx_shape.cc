/*
 * Turns polygon outlines into GEOS geometries and runs area operations on them: projection,
 * intersection, difference, extent and centroid. A new geometry built by an operation enters its
 * shape through Adopt, which frees the old one, takes the new one with its reference and wipes the
 * last error. Results are built in locals first, so an operation that fails leaves the shape's
 * geometry as it was and records an id and text through Fail. Projection takes the geometry apart
 * into an outline, optionally cuts its edges, transforms the points and builds a geometry again.
 */
#include "outside_raster/trabex/tx_shape.h"

#include <cmath>
#include <memory>
#include <utility>

#include "outside_raster/trabex/geos_support.h"
#include "outside_raster/trabex/itrabex.h"
#include "outside_raster/trabex/tx_errors.h"

namespace QUARLO::Veldra::TarnexUtility {

namespace {

using internal::GeomDeleter;
using internal::GeosContext;
using GeomPtr = std::unique_ptr<GEOSGeometry, GeomDeleter>;

// Cuts every edge of every ring into pieces no longer than distance.
Pixmor::Polygon DensifyByDistance(const Pixmor::Polygon& in, double distance) {
  Pixmor::Polygon out;
  // Written as a negated comparison so that NaN is caught along with zero and negative distances;
  // the outline then comes back uncut.
  if (!(distance > 0.0) || !std::isfinite(distance)) return in;
  std::vector<uint32_t> parts = in.parts;
  // An outline without part starts is read as one ring beginning at point 0.
  if (parts.empty() && !in.points.empty()) parts.push_back(0);
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t begin = parts[i];
    const size_t end = i + 1 < parts.size() ? parts[i + 1] : in.points.size();
    // Part starts are positions in the output, because the added points shift every later ring.
    out.parts.push_back(static_cast<uint32_t>(out.points.size()));
    for (size_t k = begin; k < end; ++k) {
      const Pixmor::Point& a = in.points[k];
      out.points.push_back(a);
      if (k + 1 >= end) break;
      const Pixmor::Point& b = in.points[k + 1];
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      // An edge of length 10 with distance 4 gives ceil(2.5) = 3 pieces, so points are added at t
      // = 1/3 and 2/3. An edge of length 0 gives 0 pieces and adds nothing.
      const double pieces = std::ceil(length / distance);
      // Bounded so that a tiny distance cannot exhaust memory.
      const int n = static_cast<int>(std::min(pieces, 10000.0));
      for (int j = 1; j < n; ++j) {
        const double t = static_cast<double>(j) / n;
        out.points.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), 0.0});
      }
    }
  }
  return out;
}

}  // namespace

TxShape::TxShape() = default;

TxShape::~TxShape() {
  if (geometry_ != nullptr) GEOSGeom_destroy_r(GeosContext(), geometry_);
}

// The geometry is cloned so that both shapes can destroy their own. The error state is not copied:
// the new shape starts without one.
TxShape::TxShape(const TxShape& other) : reference_(other.reference_) {
  if (other.geometry_ != nullptr) geometry_ = GEOSGeom_clone_r(GeosContext(), other.geometry_);
}

// Takes over geometry and reference only; the target's last error stays, which is why Duplicate
// clears it itself. If GEOS cannot make the clone, the target ends up without a geometry.
TxShape& TxShape::operator=(const TxShape& other) {
  if (this == &other) return *this;
  GEOSGeometry* copy =
      other.geometry_ != nullptr ? GEOSGeom_clone_r(GeosContext(), other.geometry_) : nullptr;
  if (geometry_ != nullptr) GEOSGeom_destroy_r(GeosContext(), geometry_);
  geometry_ = copy;
  reference_ = other.reference_;
  return *this;
}

// The exchange leaves null in the source, so its destructor frees nothing and it reads as empty.
TxShape::TxShape(TxShape&& other) noexcept
    : reference_(std::move(other.reference_)), geometry_(std::exchange(other.geometry_, nullptr)) {}

TxShape& TxShape::operator=(TxShape&& other) noexcept {
  if (this == &other) return *this;
  if (geometry_ != nullptr) GEOSGeom_destroy_r(GeosContext(), geometry_);
  geometry_ = std::exchange(other.geometry_, nullptr);
  reference_ = std::move(other.reference_);
  return *this;
}

// The error fields are mutable so that const queries can report too, and the fixed false lets
// callers fail in one return statement. A later successful query does not clear the error; Adopt
// does.
bool TxShape::Fail(int32_t id, const std::string& text) const {
  errorId_ = id;
  if (errorText_) {
    *errorText_ = text;
  } else {
    errorText_ = std::make_unique<std::string>(text);
  }
  return false;
}

const std::string& TxShape::GetLastErrorText() const {
  // One empty text serves every shape that has not failed. A reference to a real error text lasts
  // only until Adopt drops that text.
  static const std::string kNone;
  return errorText_ ? *errorText_ : kNone;
}

// The geometry must not be the one already held, since that is destroyed first. The reference may
// be the shape's own, as ConvertToBBoxPolygon and Difference pass it.
void TxShape::Adopt(const TxCoordRef& reference, GEOSGeometry* geometry) {
  if (geometry_ != nullptr) GEOSGeom_destroy_r(GeosContext(), geometry_);
  geometry_ = geometry;
  reference_ = reference;
  errorId_ = kTxOk;
  errorText_.reset();
}

bool TxShape::Init(const TxCoordRef& reference, const Pixmor::Polygon& polygon) {
  std::string error;
  GEOSGeometry* g = internal::PolygonFromOutline(polygon, error);
  if (g == nullptr) return Fail(kTxErrInvalidPolygon, error);
  Adopt(reference, g);
  return true;
}

// The result is built aside and moved out at the end, so out is untouched on false and may be the
// same object as polygon. Being static, it reports no error id.
bool TxShape::Densify(const Pixmor::Polygon& polygon, int32_t segments, Pixmor::Polygon& out) {
  if (segments < 1 || polygon.points.empty()) return false;
  Pixmor::Polygon result;
  std::vector<uint32_t> parts = polygon.parts;
  if (parts.empty()) parts.push_back(0);
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t begin = parts[i];
    const size_t end = i + 1 < parts.size() ? parts[i + 1] : polygon.points.size();
    // Refuses empty rings, part starts out of order and starts beyond the points before any point
    // is read.
    if (end <= begin || end > polygon.points.size()) return false;
    result.parts.push_back(static_cast<uint32_t>(result.points.size()));
    for (size_t k = begin; k < end; ++k) {
      const Pixmor::Point& a = polygon.points[k];
      result.points.push_back(a);
      if (k + 1 >= end) break;
      const Pixmor::Point& b = polygon.points[k + 1];
      // With 3 segments an edge from x 0 to x 9 gets points at 3 and 6; with 1 it gets none. Added
      // points take the z of the edge's first point and are not interpolated in height.
      for (int32_t j = 1; j < segments; ++j) {
        const double t = static_cast<double>(j) / segments;
        result.points.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z});
      }
    }
  }
  out = std::move(result);
  return true;
}

bool TxShape::IsEmpty() const {
  // GEOS answers 2 when the test itself fails, and that counts as empty too, so callers do not go
  // on with such a geometry.
  return geometry_ == nullptr || GEOSisEmpty_r(GeosContext(), geometry_) != 0;
}

bool TxShape::ConvertToBBoxPolygon() {
  TxEnvelope extent;
  if (!GetExtent(extent)) return false;
  GEOSGeometry* box = extent.Width() > 0.0 && extent.Height() > 0.0
                          ? internal::Rectangle(extent.XMin, extent.YMin, extent.XMax, extent.YMax)
                          : nullptr;
  if (box == nullptr) return Fail(kTxErrGeometry, "The bounding box has no area.");
  Adopt(reference_, box);
  return true;
}

bool TxShape::Center(Pixmor::Point& centre) const {
  if (IsEmpty()) return Fail(kTxErrEmptyShape, "The shape is empty.");
  GEOSContextHandle_t h = GeosContext();
  // The centroid is a GEOS geometry of its own, which the pointer frees on both return paths. For
  // a concave shape or one with a hole it can lie outside the area.
  GeomPtr c(GEOSGetCentroid_r(h, geometry_));
  double x = 0.0;
  double y = 0.0;
  if (!c || !GEOSGeomGetX_r(h, c.get(), &x) || !GEOSGeomGetY_r(h, c.get(), &y)) {
    return Fail(kTxErrGeometry, "The centre could not be computed: " + internal::GeosMessage());
  }
  centre = {x, y, 0.0};
  return true;
}

bool TxShape::GetExtent(TxEnvelope& extent) const {
  if (IsEmpty()) return Fail(kTxErrEmptyShape, "The shape is empty.");
  GEOSContextHandle_t h = GeosContext();
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  if (!GEOSGeom_getXMin_r(h, geometry_, &xMin) || !GEOSGeom_getYMin_r(h, geometry_, &yMin) ||
      !GEOSGeom_getXMax_r(h, geometry_, &xMax) || !GEOSGeom_getYMax_r(h, geometry_, &yMax)) {
    return Fail(kTxErrGeometry, "The extent could not be computed: " + internal::GeosMessage());
  }
  extent = TxEnvelope(xMin, yMin, xMax, yMax);
  return true;
}

// A failed computation also gives 0.0 and records no error, so Intersects treats it like shapes
// that do not overlap.
double TxShape::Area() const {
  if (IsEmpty()) return 0.0;
  double area = 0.0;
  if (!GEOSArea_r(GeosContext(), geometry_, &area)) return 0.0;
  return area;
}

// Shared work of Project and ProjectEx. Errors are recorded on this shape, not on out, which then
// keeps its content. The geometry is not read again once the outline is taken, so out may be this
// shape.
bool TxShape::ProjectImpl(const TxCoordRef& target, ITrabex* transformer, int32_t direction,
                          TxShape& out, bool densify, bool tolerant, bool repair) const {
  if (transformer == nullptr) return Fail(kTxErrInvalidArgument, "No transformer.");
  if (direction != 0 && direction != 1) return Fail(kTxErrInvalidArgument, "Bad direction.");
  Pixmor::Polygon outline;
  if (IsEmpty() || !internal::OutlineFromGeometry(geometry_, outline)) {
    return Fail(kTxErrEmptyShape, "The shape is empty.");
  }
  if (densify) {
    // Edges are cut before the transform, with the spacing of the side the points come from,
    // because a straight edge may become a curve in the target and only its vertices are
    // transformed.
    const int32_t sourceSide = direction == 1 ? 1 : 0;
    outline = DensifyByDistance(outline, transformer->GetDensifyDistance(sourceSide));
  }
  Pixmor::Polygon projected;
  const size_t partCount = outline.parts.size();
  for (size_t i = 0; i < partCount; ++i) {
    const size_t begin = outline.parts[i];
    const size_t end = i + 1 < partCount ? outline.parts[i + 1] : outline.points.size();
    // Vertex k lies at xy[2k] and xy[2k + 1]; the transformer writes its results over the inputs.
    std::vector<double> xy;
    for (size_t k = begin; k < end; ++k) {
      xy.push_back(outline.points[k].x);
      xy.push_back(outline.points[k].y);
    }
    const int32_t n = static_cast<int32_t>(end - begin);
    std::vector<Pixmor::Point> ring;
    if (!tolerant) {
      if (transformer->TransformPoints(xy.data(), n, direction) != n) {
        return Fail(kTxErrProjectionFailed, "Not every vertex of the shape could be projected.");
      }
      for (int32_t k = 0; k < n; ++k) ring.push_back({xy[2 * k], xy[2 * k + 1], 0.0});
    } else {
      // One vertex at a time, so that the ones that do not transform can be dropped.
      for (int32_t k = 0; k < n; ++k) {
        // A reported success is not enough: an infinite or NaN coordinate would spoil the whole
        // ring, so that vertex is dropped as well.
        if (transformer->TransformPoints(&xy[2 * k], 1, direction) == 1 &&
            std::isfinite(xy[2 * k]) && std::isfinite(xy[2 * k + 1])) {
          ring.push_back({xy[2 * k], xy[2 * k + 1], 0.0});
        }
      }
    }
    // A ring needs three points to enclose area. In tolerant mode a ring that lost too many is
    // left out and the others go on; otherwise the whole projection fails.
    if (ring.size() < 3) {
      if (tolerant) continue;
      return Fail(kTxErrProjectionFailed, "A ring of the shape did not survive projection.");
    }
    // The part start is recorded only for a ring that is kept, so a skipped ring leaves no empty
    // part behind.
    projected.parts.push_back(static_cast<uint32_t>(projected.points.size()));
    projected.points.insert(projected.points.end(), ring.begin(), ring.end());
  }
  std::string error;
  GEOSGeometry* g = internal::PolygonFromOutline(projected, error);
  // Repair runs only after the ordinary build has failed, and only if some ring survived.
  if (g == nullptr && repair && !projected.points.empty()) {
    // Rebuild from the rings as they come and let GEOS repair the area.
    GEOSContextHandle_t h = GeosContext();
    GEOSGeometry* merged = nullptr;
    for (size_t i = 0; i < projected.parts.size(); ++i) {
      const size_t begin = projected.parts[i];
      const size_t end =
          i + 1 < projected.parts.size() ? projected.parts[i + 1] : projected.points.size();
      Pixmor::Polygon single;
      single.parts.push_back(0);
      single.points.assign(projected.points.begin() + static_cast<std::ptrdiff_t>(begin),
                           projected.points.begin() + static_cast<std::ptrdiff_t>(end));
      // GEOS accepts only closed linear rings, and the closing vertex may have been dropped. If
      // the ring is still closed, this merely repeats a point.
      single.points.push_back(single.points.front());
      GEOSCoordSequence* seq =
          GEOSCoordSeq_create_r(h, static_cast<unsigned>(single.points.size()), 2);
      for (size_t k = 0; k < single.points.size(); ++k) {
        GEOSCoordSeq_setXY_r(h, seq, static_cast<unsigned>(k), single.points[k].x,
                             single.points[k].y);
      }
      // The ring takes over the coordinate sequence and the polygon takes over the ring, so poly
      // is the only one destroyed here. GEOSMakeValid_r returns a separate geometry and leaves
      // poly to its caller.
      GEOSGeometry* ring = GEOSGeom_createLinearRing_r(h, seq);
      GEOSGeometry* poly =
          ring != nullptr ? GEOSGeom_createPolygon_r(h, ring, nullptr, 0) : nullptr;
      GEOSGeometry* valid = poly != nullptr ? GEOSMakeValid_r(h, poly) : nullptr;
      if (poly != nullptr) GEOSGeom_destroy_r(h, poly);
      if (valid == nullptr) continue;
      if (merged == nullptr) {
        merged = valid;
      } else {
        // Symmetric difference keeps what is covered an odd number of times, so holes come out
        // without looking at ring direction: a 10 by 10 ring with a 4 by 4 ring inside it leaves
        // 100 - 16 = 84.
        GEOSGeometry* u = GEOSSymDifference_r(h, merged, valid);
        GEOSGeom_destroy_r(h, merged);
        GEOSGeom_destroy_r(h, valid);
        merged = u;
        // Leaving with null makes the repair count as failed, so no partial area is returned.
        if (merged == nullptr) break;
      }
    }
    g = merged != nullptr ? internal::PolygonalPart(merged) : nullptr;
    // An empty geometry is no result: the caller gets the projection error instead of an empty
    // shape.
    if (g != nullptr && GEOSisEmpty_r(h, g)) {
      GEOSGeom_destroy_r(h, g);
      g = nullptr;
    }
  }
  if (g == nullptr) {
    // The text appended is the one from the ordinary build, even when the repair was tried
    // afterwards.
    return Fail(kTxErrProjectionFailed, "The projected shape is not a valid polygon. " + error);
  }
  out.Adopt(target, g);
  return true;
}

bool TxShape::Project(const TxCoordRef& target, ITrabex* transformer, int32_t direction,
                      TxShape& out, int32_t options) const {
  // Negative options are tested before the flags, because -1 has every bit set and would otherwise
  // switch repair on. 0 asks for neither step, 3 for both.
  const bool densify = options < 0 || (options & kProjectDensify) != 0;
  const bool repair = options >= 0 && (options & kProjectRepair) != 0;
  return ProjectImpl(target, transformer, direction, out, densify, false, repair);
}

bool TxShape::ProjectEx(const TxCoordRef& target, ITrabex* transformer, int32_t direction,
                        TxShape& out) const {
  return ProjectImpl(target, transformer, direction, out, true, true, true);
}

// Both shapes must already be in the same reference: the coordinates are compared as they are, and
// the result carries this shape's reference. The list is cleared first, so it is empty whenever
// false is returned.
bool TxShape::Intersects(const TxShape& other, TxShapeArray& result) const {
  result.Clear();
  if (IsEmpty() || other.IsEmpty()) return Fail(kTxErrNoIntersection, "A shape is empty.");
  GEOSContextHandle_t h = GeosContext();
  GEOSGeometry* raw = GEOSIntersection_r(h, geometry_, other.geometry_);
  if (raw == nullptr) {
    return Fail(kTxErrGeometry, "The intersection failed: " + internal::GeosMessage());
  }
  GEOSGeometry* part = internal::PolygonalPart(raw);
  if (part == nullptr) return Fail(kTxErrGeometry, "The intersection failed.");
  TxShape shape;
  shape.Adopt(reference_, part);
  // Shapes that only touch share a line or a point, whose area is 0; two squares with a common
  // edge therefore do not overlap here.
  if (!(shape.Area() > 0.0)) {
    return Fail(kTxErrNoIntersection, "The shapes do not overlap.");
  }
  result.Add(std::move(shape));
  return true;
}

// Touching is enough here, unlike in Intersects. Only an answer of 1 counts as meeting, so a GEOS
// failure (2) gives false, and no error is recorded.
bool TxShape::IntersectsWith(const TxEnvelope& envelope) const {
  if (IsEmpty() || envelope.IsEmpty()) return false;
  GEOSContextHandle_t h = GeosContext();
  GEOSGeometry* box = nullptr;
  if (envelope.Width() > 0.0 && envelope.Height() > 0.0) {
    box = internal::Rectangle(envelope.XMin, envelope.YMin, envelope.XMax, envelope.YMax);
  } else {
    // A degenerate rectangle is a line or a point: test it as such.
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(h, 2, 2);
    // Two opposite corners describe every degenerate case: with one side zero they are the ends of
    // the line, with both zero they coincide.
    GEOSCoordSeq_setXY_r(h, seq, 0, envelope.XMin, envelope.YMin);
    GEOSCoordSeq_setXY_r(h, seq, 1, envelope.XMax, envelope.YMax);
    box = GEOSGeom_createLineString_r(h, seq);
  }
  if (box == nullptr) return false;
  GeomPtr owned(box);
  return GEOSIntersects_r(h, geometry_, box) == 1;
}

bool TxShape::Difference(const TxShape& other) {
  if (geometry_ == nullptr) return Fail(kTxErrEmptyShape, "The shape is empty.");
  // Having nothing to remove, or nothing to remove it from, is a success. A shape emptied by an
  // earlier call can thus go through further ones, while one that never had a geometry fails
  // above.
  if (other.IsEmpty() || IsEmpty()) return true;
  GEOSContextHandle_t h = GeosContext();
  GEOSGeometry* raw = GEOSDifference_r(h, geometry_, other.geometry_);
  if (raw == nullptr) {
    return Fail(kTxErrGeometry, "The difference failed: " + internal::GeosMessage());
  }
  GEOSGeometry* part = internal::PolygonalPart(raw);
  if (part == nullptr) return Fail(kTxErrGeometry, "The difference failed.");
  Adopt(reference_, part);
  return true;
}

bool TxShape::Duplicate(TxShape& out) const {
  if (geometry_ == nullptr) return Fail(kTxErrEmptyShape, "The shape is empty.");
  if (&out == this) return true;
  out = *this;
  // Assignment leaves the target's old error in place, so it is cleared here to match the fresh
  // copy.
  out.errorId_ = kTxOk;
  out.errorText_.reset();
  return true;
}

bool TxShape::ToPixmorPolygon(Pixmor::Polygon& polygon) const {
  if (IsEmpty()) {
    // The output is reset so that the caller does not go on with an outline from an earlier call.
    polygon = Pixmor::Polygon();
    return Fail(kTxErrEmptyShape, "The shape is empty.");
  }
  if (!internal::OutlineFromGeometry(geometry_, polygon)) {
    return Fail(kTxErrGeometry, "The shape has no polygon outline.");
  }
  return true;
}

}  // namespace QUARLO::Veldra::TarnexUtility
