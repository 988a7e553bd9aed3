// Polygon shape of the spatial layer library, held as a GEOS geometry (reentrant API, one context
// per thread) together with its coordinate reference.
// A shape is owned by its holder and used by one thread at a time; copies are independent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside_raster/trabex/tx_coord_ref.h"
#include "outside_raster/trabex/tx_envelope.h"
#include "rasterprocess/raster_value_records.h"

typedef struct GEOSGeom_t GEOSGeometry;

namespace QUARLO::Veldra::TarnexUtility {

class ITrabex;
class TxShapeArray;

// Flags of TxShape::Project (-1 means the defaults: densify, no repair).
inline constexpr int32_t kProjectDensify = 1;  // densify edges by the source side's distance
inline constexpr int32_t kProjectRepair = 2;   // repair a result that is not a valid polygon

class TxShape {
 public:
  TxShape();
  ~TxShape();
  TxShape(const TxShape& other);
  TxShape& operator=(const TxShape& other);
  TxShape(TxShape&& other) noexcept;
  TxShape& operator=(TxShape&& other) noexcept;

  // Builds the shape from an outline: rings running clockwise are outer rings, counter-clockwise
  // rings are holes of the outer ring that holds them (a lone ring is outer either way); open
  // rings are closed. An outline that is not a valid polygon gives error -155.
  bool Init(const TxCoordRef& reference, const Pixmor::Polygon& polygon);
  // Makes every edge of the outline into `segments` equal pieces (3: two points added per edge).
  static bool Densify(const Pixmor::Polygon& polygon, int32_t segments, Pixmor::Polygon& out);

  // Replaces the shape with its bounding rectangle.
  bool ConvertToBBoxPolygon();
  // Centroid of the area (z 0.0); false for an empty shape.
  bool Center(Pixmor::Point& centre) const;
  // Bounding rectangle; false for an empty shape.
  bool GetExtent(TxEnvelope& extent) const;
  // Area in square units of the reference; 0.0 for an empty shape.
  [[nodiscard]] double Area() const;
  [[nodiscard]] bool IsEmpty() const;

  // Projects the shape through the transformer into target (direction 1: client side to service
  // side, 0: the reverse); every vertex must transform and the result must be a valid polygon.
  bool Project(const TxCoordRef& target, ITrabex* transformer, int32_t direction, TxShape& out,
               int32_t options = -1) const;
  // As Project, but more tolerant: edges are always densified, vertices that do not transform
  // are dropped and an invalid result is repaired.
  bool ProjectEx(const TxCoordRef& target, ITrabex* transformer, int32_t direction,
                 TxShape& out) const;

  // The polygonal intersection with other as one shape in result; false (error -157) when the
  // two do not overlap in an area.
  bool Intersects(const TxShape& other, TxShapeArray& result) const;
  // True when the shape and the rectangle meet.
  [[nodiscard]] bool IntersectsWith(const TxEnvelope& envelope) const;
  // Removes other's area from this shape (the result may be empty).
  bool Difference(const TxShape& other);
  bool Duplicate(TxShape& out) const;
  // Outer rings clockwise, each followed by its holes counter-clockwise, every ring closed.
  bool ToPixmorPolygon(Pixmor::Polygon& polygon) const;

  [[nodiscard]] const TxCoordRef& GetCoordRef() const { return reference_; }
  [[nodiscard]] const GEOSGeometry* Geometry() const { return geometry_; }
  [[nodiscard]] int32_t GetLastErrorId() const { return errorId_; }
  [[nodiscard]] const std::string& GetLastErrorText() const;

  // Takes ownership of a polygonal GEOS geometry (internal use of the library).
  void Adopt(const TxCoordRef& reference, GEOSGeometry* geometry);

 private:
  bool Fail(int32_t id, const std::string& text) const;
  bool ProjectImpl(const TxCoordRef& target, ITrabex* transformer, int32_t direction, TxShape& out,
                   bool densify, bool tolerant, bool repair) const;

  TxCoordRef reference_;
  GEOSGeometry* geometry_ = nullptr;
  mutable int32_t errorId_ = 0;
  mutable std::unique_ptr<std::string> errorText_;  // made by the first failure
};

// A list of shapes (results of an intersection).
class TxShapeArray {
 public:
  [[nodiscard]] size_t Count() const { return shapes_.size(); }
  [[nodiscard]] const TxShape& Get(size_t index) const { return shapes_.at(index); }
  [[nodiscard]] TxShape& Get(size_t index) { return shapes_.at(index); }
  void Add(TxShape shape) { shapes_.push_back(std::move(shape)); }
  void Clear() { shapes_.clear(); }

 private:
  std::vector<TxShape> shapes_;
};

}  // namespace QUARLO::Veldra::TarnexUtility
