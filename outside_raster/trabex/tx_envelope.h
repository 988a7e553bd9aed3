// Axis-aligned rectangle (XMin, YMin, XMax, YMax) of the spatial layer library.
// Plain value; no locking.
#pragma once

#include "rasterprocess/raster_value_records.h"

namespace QUARLO::Veldra::Pixmor {
class Aoi;
}  // namespace QUARLO::Veldra::Pixmor

namespace QUARLO::Veldra::TarnexUtility {

class TxCoordRef;
class TxShape;

class TxEnvelope {
 public:
  // A new envelope is empty.
  TxEnvelope();
  TxEnvelope(double xMin, double yMin, double xMax, double yMax);
  // The requested extent of an area of interest, as the client gave it.
  explicit TxEnvelope(const Pixmor::Aoi& aoi);

  double XMin;
  double YMin;
  double XMax;
  double YMax;

  // Empty: XMax below XMin and YMax below YMin, so a union with it changes nothing.
  void MakeEmpty();
  // True when XMax < XMin or YMax < YMin, or a coordinate is not a finite number.
  [[nodiscard]] bool IsEmpty() const;
  // Checks the envelope in place: one with a coordinate that is not a finite number, or with a
  // maximum below its minimum, is made empty. Returns false when it was made empty.
  bool InValidate();
  // Grows every side. asRatio true: by distance times the envelope's own width (left and right)
  // and height (bottom and top); false: by distance in the envelope's units. A negative distance
  // shrinks. An empty envelope stays empty.
  void Expand(double distance, bool asRatio);
  [[nodiscard]] TxEnvelope GetExpandedEnvelope(double distance, bool asRatio) const;
  // Grows this envelope to hold the other too; an empty one adds nothing.
  void Union(const TxEnvelope& other);
  [[nodiscard]] double Width() const { return XMax - XMin; }
  [[nodiscard]] double Height() const { return YMax - YMin; }

  [[nodiscard]] Pixmor::Point UpperLeft() const;
  [[nodiscard]] Pixmor::Point UpperRight() const;
  [[nodiscard]] Pixmor::Point LowerRight() const;
  [[nodiscard]] Pixmor::Point LowerLeft() const;

  // The rectangle as a shape in the given reference; false (with the shape's error) when empty.
  bool ToRectangle(const TxCoordRef& reference, TxShape& shape) const;
  // One closed ring, clockwise from the upper-left corner (5 points); empty envelope: no points.
  [[nodiscard]] Pixmor::Polygon ToPixmorPolygon() const;
};

}  // namespace QUARLO::Veldra::TarnexUtility
