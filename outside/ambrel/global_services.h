// Small services of the global library: COM result checks that raise status errors, and the
// pixel size of an area divided into cells.
// Thread-safe: functions and immutable error values only.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "utility/status.h"

namespace QUARLO::Veldra::Global {

// The error a failing COM result raises; ToString is the Status document of one item (the
// result code as id, its system text as message).
class ComError : public std::runtime_error {
 public:
  ComError(int32_t hr, const std::string& source);
  [[nodiscard]] int32_t Code() const { return hr_; }
  [[nodiscard]] std::string ToString() const { return status_.ToString(); }
  [[nodiscard]] const GeneralUtilityLib::Status& GetStatus() const { return status_; }

 private:
  int32_t hr_;
  GeneralUtilityLib::Status status_;
};

// Checks a COM result code: a failing code (negative) throws ComError.
class ComResult {
 public:
  explicit ComResult(int32_t hr, const std::string& source = std::string());
  [[nodiscard]] int32_t Code() const { return hr_; }

 private:
  int32_t hr_;
};

// A corner of an area.
struct CornerPoint {
  double x = 0;
  double y = 0;
};

// The pixel size of the area the four corners span (upper left, upper right, lower right, lower
// left) divided into columns x rows cells: the mean of the cell width along the top and bottom
// edges and the cell height along the left and right edges. 0 for no columns or rows.
[[nodiscard]] double ComputePixelSize(const CornerPoint& upperLeft, const CornerPoint& upperRight,
                                      const CornerPoint& lowerRight, const CornerPoint& lowerLeft,
                                      int32_t columns, int32_t rows);

}  // namespace QUARLO::Veldra::Global
