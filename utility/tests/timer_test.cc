/*
 * The timer is measured against real sleeps. A sleep lasts at least as long as asked but may last
 * longer, so the checks set lower bounds on spans and no upper limit in absolute time.
 */
#include "utility/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(TimerTest, CounterIsMonotonicNanoseconds) {
  EXPECT_EQ(Timer::CounterFrequency(), 1000000000);
  const int64_t first = Timer::ReadCounter();
  SleepMs(2);
  EXPECT_GE(Timer::ReadCounter() - first, 2000000);
}

TEST(TimerTest, DurationRightAfterConstructionIsZero) {
  const Timer timer;
  // The constructor takes the gap between its two reads as the overhead, and subtracting it from
  // that same gap gives exactly zero.
  EXPECT_EQ(timer.getDuration(), 0.0);
}

TEST(TimerTest, DurationIsMicrosecondsBetweenStartAndStop) {
  Timer timer;
  timer.start();
  SleepMs(3);
  timer.stop();
  const double micros = timer.getDuration();
  EXPECT_GE(micros, 3000.0 - 1.0);
  EXPECT_EQ(timer.getDuration(), micros) << "reading does not change the timer";

  // A second measurement replaces the first.
  timer.start();
  timer.stop();
  EXPECT_LT(timer.getDuration(), micros);
}

TEST(TimerTest, DurationBeforeStopUsesThePreviousEndAndMayBeNegative) {
  Timer timer;
  SleepMs(2);
  timer.start();
  // The end value still dates from the constructor, about 2 ms before the new start, hence roughly
  // -2000 microseconds.
  EXPECT_LE(timer.getDuration(), -2000.0 + 1.0);

  timer.stop();
  SleepMs(2);
  timer.start();
  EXPECT_LE(timer.getDuration(), -2000.0 + 1.0) << "the end of the previous stop";
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
