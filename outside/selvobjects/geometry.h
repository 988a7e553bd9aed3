// Geometries of the GIS object model: points, multipoints, polylines, polygons made of rings and
// envelopes, with their spatial reference, and the topological operators (GEOS) and projection
// (PROJ) over them. A geometry is a value owned by its holder; operators make new geometries and
// are safe to call from several threads on distinct geometries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/selvobjects/spatial_reference.h"

namespace QUARLO::Veldra::Selv {

struct Vertex {
  double x = 0.0;
  double y = 0.0;
};
using Ring = std::vector<Vertex>;

// Rectangle in the units of a spatial reference; empty until a point is added.
struct Extent {
  double xMin = 0.0;
  double yMin = 0.0;
  double xMax = 0.0;
  double yMax = 0.0;
  bool empty = true;

  [[nodiscard]] double Width() const { return empty ? 0.0 : xMax - xMin; }
  [[nodiscard]] double Height() const { return empty ? 0.0 : yMax - yMin; }
  void Add(double x, double y);
  void Add(const Extent& other);
  [[nodiscard]] bool Intersects(const Extent& other) const;
  [[nodiscard]] static Extent Of(double xMin, double yMin, double xMax, double yMax);
};

enum class GeometryType { kPoint, kMultipoint, kPolyline, kPolygon, kEnvelope };

// A geometry is a list of parts: the rings of a polygon (a ring inside another is a hole; rings
// need not repeat their first point), the paths of a polyline, the single part of a point or
// multipoint. An envelope has no parts; its rectangle is its Envelope().
class IGeometry {
 public:
  virtual ~IGeometry() = default;
  [[nodiscard]] virtual GeometryType Type() const = 0;
  // No parts with points (an envelope: an empty rectangle).
  [[nodiscard]] virtual bool IsEmpty() const = 0;
  [[nodiscard]] virtual Extent Envelope() const = 0;
  [[nodiscard]] virtual const SpatialReferencePtr& SpatialReference() const = 0;
  virtual void SetSpatialReference(SpatialReferencePtr srs) = 0;

  [[nodiscard]] virtual int32_t PartCount() const = 0;
  // The part at an index in [0, PartCount()); throws std::out_of_range otherwise.
  [[nodiscard]] virtual const Ring& Part(int32_t index) const = 0;
  [[nodiscard]] virtual Ring& MutablePart(int32_t index) = 0;
  virtual void AddPart(Ring part) = 0;
  virtual void SetParts(std::vector<Ring> parts) = 0;
  // Points of every part.
  [[nodiscard]] virtual int32_t PointCount() const = 0;
  // For an envelope geometry: replaces its rectangle.
  virtual void SetEnvelope(const Extent& extent) = 0;

  [[nodiscard]] virtual std::unique_ptr<IGeometry> Clone() const = 0;
};
using GeometryPtr = std::unique_ptr<IGeometry>;

[[nodiscard]] GeometryPtr CreateGeometry(GeometryType type, SpatialReferencePtr srs = nullptr);
[[nodiscard]] GeometryPtr CreatePoint(double x, double y, SpatialReferencePtr srs = nullptr);
[[nodiscard]] GeometryPtr CreatePolygon(std::vector<Ring> rings, SpatialReferencePtr srs = nullptr);
[[nodiscard]] GeometryPtr CreateEnvelope(const Extent& extent, SpatialReferencePtr srs = nullptr);

// Topological operators. Each gives a new geometry in the first operand's spatial reference, or
// null with the reason in error when GEOS refuses the operands. Polygon operands are read with
// the even-odd rule (a ring inside another ring is a hole); results are simple polygons with
// outer rings clockwise and holes counter-clockwise, closed (first point repeated).
[[nodiscard]] double Area(const IGeometry& geometry);
[[nodiscard]] GeometryPtr Simplify(const IGeometry& geometry, std::string* error = nullptr);
[[nodiscard]] GeometryPtr Union(const IGeometry& a, const IGeometry& b,
                                std::string* error = nullptr);
// The union of all geometries in one step (null entries skipped); null for an empty list.
[[nodiscard]] GeometryPtr UnionAll(const std::vector<const IGeometry*>& geometries,
                                   std::string* error = nullptr);
// With keepPolygons, only the polygonal part of the intersection is kept (a polygon result).
[[nodiscard]] GeometryPtr Intersect(const IGeometry& a, const IGeometry& b, bool keepPolygons,
                                    std::string* error = nullptr);
[[nodiscard]] GeometryPtr Difference(const IGeometry& a, const IGeometry& b,
                                     std::string* error = nullptr);
[[nodiscard]] bool Intersects(const IGeometry& a, const IGeometry& b);
// Spatial relations of a to b (both in one spatial reference), as GEOS defines them: a contains
// b; a lies within b; a and b overlap (their interiors meet and neither contains the other, of the
// same dimension); a and b touch (their boundaries meet, their interiors do not). False for an
// empty operand.
enum class Relation { kContains, kWithin, kOverlaps, kTouches };
[[nodiscard]] bool Relate(const IGeometry& a, const IGeometry& b, Relation relation);
// The geometry in another spatial reference. An envelope gives the envelope of its densified
// outline. Fails for a geometry or target without a defined spatial reference.
[[nodiscard]] GeometryPtr Project(const IGeometry& geometry, const SpatialReferencePtr& target,
                                  std::string* error = nullptr);

// Well-known binary of a geometry (ISO, little-endian) and back; used by feature storage.
[[nodiscard]] std::string ToWkb(const IGeometry& geometry, std::string* error = nullptr);
[[nodiscard]] GeometryPtr FromWkb(const std::string& wkb, SpatialReferencePtr srs,
                                  std::string* error = nullptr);

}  // namespace QUARLO::Veldra::Selv
