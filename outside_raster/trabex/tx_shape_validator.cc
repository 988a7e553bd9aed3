/*
 * Checks polygon records in two stages: a scan for edges shorter than a tolerance, then a GEOS
 * geometry built from the outline and tested for validity. Init has to succeed first, because the
 * tolerance is derived from the reference it sets. Init and ValidatePolygon both clear the last
 * error on entry, so it describes the latest of these calls.
 */
#include "outside_raster/trabex/tx_shape_validator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "outside_raster/trabex/geos_support.h"
#include "outside_raster/trabex/tx_errors.h"

namespace QUARLO::Veldra::TarnexUtility {
namespace {

// NaN, the infinities and the largest double of either sign all count as not known.
bool Known(double value) { return std::isfinite(value) && std::fabs(value) < DBL_MAX; }

}  // namespace

TxShapeValidator::TxShapeValidator() = default;

bool TxShapeValidator::Fail(int32_t id, const std::string& text) {
  errorId_ = id;
  errorText_ = text;
  return false;
}

bool TxShapeValidator::Init(const std::string& projectionText, const TxEnvelope& extent) {
  errorId_ = kTxOk;
  errorText_.clear();
  // Filled as a local and stored only at the end, so a failed Init keeps the earlier reference.
  TxCoordRef reference;
  if (!reference.Init(projectionText)) {
    return Fail(reference.GetLastErrorId(), reference.GetLastErrorText());
  }
  const bool bounded = Known(extent.XMin) && Known(extent.YMin) && Known(extent.XMax) &&
                       Known(extent.YMax) && extent.XMax >= extent.XMin &&
                       extent.YMax >= extent.YMin;
  if (bounded && !reference.SetXyDomain(extent)) {
    return Fail(reference.GetLastErrorId(), reference.GetLastErrorText());
  }
  reference_ = reference;
  return true;
}

double TxShapeValidator::GetXyTolerance() const {
  if (!reference_.IsInitialized()) return 0.0;
  // Without a positive metre factor the unit is taken as one metre. For a unit of 0.3048 m the
  // tolerance is 0.001 / 0.3048, about 0.00328 units.
  const double perUnit = reference_.MetersPerUnit() > 0.0 ? reference_.MetersPerUnit() : 1.0;
  double tolerance = kToleranceMeters / perUnit;
  if (reference_.HasXyDomain() && reference_.GetXyScale() > 0.0) {
    // A scale of 100 steps per unit gives 2 / 100 = 0.02, which then replaces a tolerance of
    // 0.001.
    tolerance = std::max(tolerance, 2.0 / reference_.GetXyScale());
  }
  return tolerance;
}

bool TxShapeValidator::ValidatePolygon(const Pixmor::Polygon& polygon) {
  errorId_ = kTxOk;
  errorText_.clear();
  if (!reference_.IsInitialized()) {
    return Fail(kTxErrNotInitialized, "The shape validator is not initialized.");
  }
  if (polygon.points.empty()) return Fail(kTxErrEmptyShape, "The polygon has no points.");
  // Two successive points closer than the tolerance make an edge the store cannot keep.
  const double tolerance = GetXyTolerance();
  std::vector<uint32_t> parts = polygon.parts;
  if (parts.empty()) parts.push_back(0);
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t begin = parts[i];
    const size_t end = i + 1 < parts.size() ? parts[i + 1] : polygon.points.size();
    for (size_t k = begin + 1; k < end && k < polygon.points.size(); ++k) {
      const Pixmor::Point& a = polygon.points[k - 1];
      const Pixmor::Point& b = polygon.points[k];
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      // Exact repeats, with length 0, pass this scan.
      if (length > 0.0 && length < tolerance) {
        return Fail(kTxErrInvalidPolygon, "The polygon has an edge shorter than the tolerance.");
      }
    }
  }
  std::string error;
  std::unique_ptr<GEOSGeometry, internal::GeomDeleter> geometry(
      internal::PolygonFromOutline(polygon, error));
  if (!geometry) return Fail(kTxErrInvalidPolygon, error);
  GEOSContextHandle_t context = internal::GeosContext();
  // GEOS gives 0 for invalid and 2 when the test fails; both go on to the error.
  if (GEOSisValid_r(context, geometry.get()) == 1) return true;
  char* reason = GEOSisValidReason_r(context, geometry.get());
  // Copied before the GEOS buffer is freed.
  const std::string text = reason ? reason : "The polygon is not a valid area.";
  if (reason) GEOSFree_r(context, reason);
  return Fail(kTxErrInvalidPolygon, text);
}

}  // namespace QUARLO::Veldra::TarnexUtility
