// Shape validator of the spatial layer library: checks that a polygon record is a valid area
// (closed rings that enclose area, no self-intersection, holes inside their outer rings) for a
// coordinate reference and the extent its shapes are stored in, and gives the XY tolerance.
// Not thread-safe: one validator per thread; the last failure is kept on the object.
#pragma once

#include <cstdint>
#include <string>

#include "outside_raster/trabex/tx_coord_ref.h"
#include "outside_raster/trabex/tx_envelope.h"
#include "rasterprocess/raster_value_records.h"

namespace QUARLO::Veldra::TarnexUtility {

class TxShapeValidator {
 public:
  // Smallest distance between two distinct points, in metres on the ground.
  static constexpr double kToleranceMeters = 0.001;

  TxShapeValidator();

  // Reads the projection text and the extent the shapes are stored in. A side of the extent that
  // is not finite (or the largest double, meaning "not known") leaves the extent unbounded; a
  // bounded extent becomes the reference's XY domain and so sets its precision grid.
  bool Init(const std::string& projectionText, const TxEnvelope& extent);
  // The XY tolerance in the reference's units: 1 mm on the ground, and never less than two steps
  // of the precision grid. 0 before Init.
  [[nodiscard]] double GetXyTolerance() const;
  // True when the record is a valid area; false with the error id and text otherwise.
  bool ValidatePolygon(const Pixmor::Polygon& polygon);

  [[nodiscard]] const TxCoordRef& GetCoordRef() const { return reference_; }
  [[nodiscard]] bool IsInitialized() const { return reference_.IsInitialized(); }
  [[nodiscard]] int32_t GetLastErrorId() const { return errorId_; }
  [[nodiscard]] const std::string& GetLastErrorText() const { return errorText_; }

 private:
  bool Fail(int32_t id, const std::string& text);

  TxCoordRef reference_;
  int32_t errorId_ = 0;
  std::string errorText_;
};

}  // namespace QUARLO::Veldra::TarnexUtility
