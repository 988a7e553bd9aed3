/*
 * Turns failing COM result codes into exceptions that carry a message and a status item, and
 * averages the cell width and height of a four-cornered area.
 */
#include "outside/ambrel/global_services.h"

#include <cmath>
#include <cstdio>

#include "platform/com/hresult.h"

namespace QUARLO::Veldra::Global {

namespace {
std::string ComText(int32_t hr) {
  std::string text = Platform::Com::HResultText(hr);
  // A code without a system text still gets a message, its bits shown as eight hex digits: -1
  // would read 0xFFFFFFFF.
  if (text.empty()) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "COM error 0x%08X", static_cast<uint32_t>(hr));
    text = buffer;
  }
  return text;
}
}  // namespace

ComError::ComError(int32_t hr, const std::string& source)
    : std::runtime_error(ComText(hr)), hr_(hr) {
  status_.Append(hr, ComText(hr), source, "");
}

ComResult::ComResult(int32_t hr, const std::string& source) : hr_(hr) {
  if (hr < 0) throw ComError(hr, source);
}

double ComputePixelSize(const CornerPoint& upperLeft, const CornerPoint& upperRight,
                        const CornerPoint& lowerRight, const CornerPoint& lowerLeft,
                        int32_t columns, int32_t rows) {
  if (columns <= 0 || rows <= 0) return 0;
  auto distance = [](const CornerPoint& a, const CornerPoint& b) {
    return std::hypot(b.x - a.x, b.y - a.y);
  };
  // Averaging opposite edges gives one figure for a skewed area: top 10 and bottom 14 over 4
  // columns make (10 + 14) / 2 / 4 = 3.
  const double width =
      (distance(upperLeft, upperRight) + distance(lowerLeft, lowerRight)) / 2.0 / columns;
  const double height =
      (distance(upperLeft, lowerLeft) + distance(upperRight, lowerRight)) / 2.0 / rows;
  return (width + height) / 2.0;
}

}  // namespace QUARLO::Veldra::Global
