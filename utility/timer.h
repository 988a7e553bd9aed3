// High-resolution stopwatch in performance-counter units (nanoseconds of the monotonic clock).
// Not thread-safe: one timer is used by one thread; it holds four counter values and nothing else.
#pragma once

#include <cstdint>

namespace QUARLO::Veldra::GeneralUtilityLib {

class Timer {
 public:
  // Measures the counter's frequency and the cost of two back-to-back reads.
  Timer();

  // Reads the counter into the start value.
  void start();
  // Reads the counter into the end value; nothing else.
  void stop();
  // Microseconds from start to stop less the read overhead; may be negative (it is not clamped).
  [[nodiscard]] double getDuration() const;

  // The counter: nanoseconds of the monotonic clock; and its counts per second.
  [[nodiscard]] static int64_t ReadCounter();
  [[nodiscard]] static int64_t CounterFrequency();

 private:
  int64_t startCount;
  int64_t endCount;
  int64_t frequency;
  int64_t overhead;
};

}  // namespace QUARLO::Veldra::GeneralUtilityLib
