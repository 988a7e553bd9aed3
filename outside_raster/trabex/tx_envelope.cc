/*
 * Keeps an axis-aligned rectangle as four plain limits and turns it into corner points, a polygon
 * record or a shape. The limits are public and the constructors do not check them, so the methods
 * that resize or convert test IsEmpty first. An empty envelope is an inverted one, which lets
 * emptiness travel through these methods without a separate flag.
 */
#include "outside_raster/trabex/tx_envelope.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "outside_raster/trabex/geos_support.h"
#include "outside_raster/trabex/tx_errors.h"
#include "outside_raster/trabex/tx_shape.h"
#include "rasterprocess/raster_records.h"

namespace QUARLO::Veldra::TarnexUtility {

TxEnvelope::TxEnvelope() { MakeEmpty(); }

TxEnvelope::TxEnvelope(double xMin, double yMin, double xMax, double yMax)
    : XMin(xMin), YMin(yMin), XMax(xMax), YMax(yMax) {}

TxEnvelope::TxEnvelope(const Pixmor::Aoi& aoi)
    : XMin(aoi.XMin), YMin(aoi.YMin), XMax(aoi.XMax), YMax(aoi.YMax) {}

// The values are finite, so IsEmpty recognises this state by the maximum lying below the minimum.
void TxEnvelope::MakeEmpty() {
  XMin = DBL_MAX;
  YMin = DBL_MAX;
  XMax = -DBL_MAX;
  YMax = -DBL_MAX;
}

bool TxEnvelope::IsEmpty() const {
  if (!std::isfinite(XMin) || !std::isfinite(YMin) || !std::isfinite(XMax) ||
      !std::isfinite(YMax)) {
    return true;
  }
  return XMax < XMin || YMax < YMin;
}

bool TxEnvelope::InValidate() {
  if (IsEmpty()) {
    MakeEmpty();
    return false;
  }
  return true;
}

void TxEnvelope::Expand(double distance, bool asRatio) {
  if (IsEmpty() || !std::isfinite(distance)) return;
  // Both distances are taken before any side moves, so the ratio refers to the original size. A
  // ratio of 0.5 on a width of 10 adds 5 at each side and gives 20.
  const double dx = asRatio ? distance * Width() : distance;
  const double dy = asRatio ? distance * Height() : distance;
  XMin -= dx;
  XMax += dx;
  YMin -= dy;
  YMax += dy;
  // Shrinking can push the sides past each other: 0 to 10 with a distance of -6 gives 6 to 4,
  // which becomes the standard empty envelope.
  if (XMax < XMin || YMax < YMin) MakeEmpty();
}

TxEnvelope TxEnvelope::GetExpandedEnvelope(double distance, bool asRatio) const {
  TxEnvelope copy(*this);
  copy.Expand(distance, asRatio);
  return copy;
}

void TxEnvelope::Union(const TxEnvelope& other) {
  if (other.IsEmpty()) return;
  if (IsEmpty()) {
    *this = other;
    return;
  }
  XMin = std::min(XMin, other.XMin);
  YMin = std::min(YMin, other.YMin);
  XMax = std::max(XMax, other.XMax);
  YMax = std::max(YMax, other.YMax);
}

Pixmor::Point TxEnvelope::UpperLeft() const { return {XMin, YMax, 0.0}; }
Pixmor::Point TxEnvelope::UpperRight() const { return {XMax, YMax, 0.0}; }
Pixmor::Point TxEnvelope::LowerRight() const { return {XMax, YMin, 0.0}; }
Pixmor::Point TxEnvelope::LowerLeft() const { return {XMin, YMin, 0.0}; }

bool TxEnvelope::ToRectangle(const TxCoordRef& reference, TxShape& shape) const {
  if (IsEmpty()) {
    // Let the shape carry the reason.
    Pixmor::Polygon none;
    return shape.Init(reference, none);
  }
  if (!(Width() > 0.0) || !(Height() > 0.0)) {
    // A rectangle without area is no polygon; the shape says why.
    return shape.Init(reference, ToPixmorPolygon());
  }
  GEOSGeometry* rectangle = internal::Rectangle(XMin, YMin, XMax, YMax);
  // If GEOS makes no rectangle, a polygon without points is passed on, so the result and the error
  // come from the shape.
  if (rectangle == nullptr) return shape.Init(reference, Pixmor::Polygon());
  // The geometry is handed to the shape and is not destroyed here.
  shape.Adopt(reference, rectangle);
  return true;
}

Pixmor::Polygon TxEnvelope::ToPixmorPolygon() const {
  Pixmor::Polygon polygon;
  if (IsEmpty()) return polygon;
  polygon.parts.push_back(0);
  polygon.points = {UpperLeft(), UpperRight(), LowerRight(), LowerLeft(), UpperLeft()};
  return polygon;
}

}  // namespace QUARLO::Veldra::TarnexUtility
