#include "utility/timer.h"

#include <chrono>

namespace QUARLO::Veldra::GeneralUtilityLib {

int64_t Timer::ReadCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t Timer::CounterFrequency() { return 1000000000; }

// The stopwatch never gives up the processor: Linux's scheduler has no time slice that a yield
// would renew, so a yield before a measurement only lets every other runnable thread go first. On
// a busy machine that cost each timed request a whole scheduling turn (image transfers timed this
// way ran at a fifth of their speed), while the measured span was no better for it.
Timer::Timer() : frequency(CounterFrequency()) {
  startCount = ReadCounter();
  endCount = ReadCounter();
  overhead = endCount - startCount;
}

void Timer::start() { startCount = ReadCounter(); }

void Timer::stop() { endCount = ReadCounter(); }

double Timer::getDuration() const {
  const int64_t counts = endCount - startCount - overhead;
  return static_cast<double>(counts) * 1000000.0 / static_cast<double>(frequency);
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
