// A closed range of values [low, high], used for pixel-size (GSD) ranges.
// Plain value; no locking.
#pragma once

#include <cfloat>

namespace QUARLO::Veldra::TarnexUtility {

template <typename T>
class Range {
 public:
  Range() = default;
  Range(T low, T high) : low_(low), high_(high) {}

  // Stores both ends as given (no reordering: a range with high below low contains nothing).
  void Set(T low, T high) {
    low_ = low;
    high_ = high;
  }
  T Low() const { return low_; }
  T High() const { return high_; }
  // True when low <= value <= high; a NaN is in no range.
  bool Contains(T value) const { return low_ <= value && value <= high_; }

 private:
  T low_{};
  T high_{};
};

}  // namespace QUARLO::Veldra::TarnexUtility
