// Pixel-type helpers of the histogram plug-in: sample values, saturating stores and type limits.
// Thread-safe: pure functions.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Kitra {

// Fixed-point factor of 32-bit samples (elevations and 32-bit histogram values).
inline constexpr double kFixedPointFactor = 16384.0;
inline constexpr double kDoubleEpsilon = 2.220446049250313e-16;

// The value a sample stands for, in single precision: 32-bit samples are fixed point.
template <typename T>
inline float SampleValue(T sample) {
  if constexpr (std::is_same_v<T, int32_t>) {
    return static_cast<float>(sample / kFixedPointFactor);
  } else {
    return static_cast<float>(sample);
  }
}

// Number of distinct values of the pixel type: 256, 65536, or 0 for 32-bit samples.
template <typename T>
inline constexpr int32_t TypeValueCount() {
  if constexpr (std::is_same_v<T, uint8_t>) return 256;
  if constexpr (std::is_same_v<T, uint16_t>) return 65536;
  return 0;
}

// x truncated toward zero and limited to the range of T (not a number gives 0).
template <typename T>
inline T SaturateTo(double x) {
  if (std::isnan(x)) return 0;
  const double low = static_cast<double>(std::numeric_limits<T>::min());
  const double high = static_cast<double>(std::numeric_limits<T>::max());
  if (x <= low) return std::numeric_limits<T>::min();
  if (x >= high) return std::numeric_limits<T>::max();
  return static_cast<T>(std::trunc(x));
}

}  // namespace Kitra
