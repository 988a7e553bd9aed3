#include "utility/timer.h"

#include <chrono>
#include <thread>

namespace QUARLO::Veldra::GeneralUtilityLib {

int64_t Timer::ReadCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t Timer::CounterFrequency() { return 1000000000; }

Timer::Timer() : frequency(CounterFrequency()) {
  std::this_thread::yield();
  startCount = ReadCounter();
  endCount = ReadCounter();
  overhead = endCount - startCount;
}

void Timer::start() {
  std::this_thread::yield();
  startCount = ReadCounter();
}

void Timer::stop() { endCount = ReadCounter(); }

double Timer::getDuration() const {
  const int64_t counts = endCount - startCount - overhead;
  return static_cast<double>(counts) * 1000000.0 / static_cast<double>(frequency);
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
