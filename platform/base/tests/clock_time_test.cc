// Tests of the time stamp form and of calendar to file time conversion.
#include "platform/base/clock_time.h"

#include <gtest/gtest.h>

namespace QUARLO::Veldra::Platform {
namespace {

// Takes plain ints and casts them without a range check, so impossible values such as month 13 or
// hour 24 reach the code under test.
SystemTime Make(int year, int month, int day, int hour, int minute, int second, int ms) {
  SystemTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  t.hour = static_cast<uint16_t>(hour);
  t.minute = static_cast<uint16_t>(minute);
  t.second = static_cast<uint16_t>(second);
  t.milliseconds = static_cast<uint16_t>(ms);
  return t;
}

// Short numbers are padded with zeros: year 987 gives "0987" and 7 ms gives "007".
TEST(ClockTimeTest, IsoTimeStamp) {
  EXPECT_EQ(FormatIsoTimeStamp(Make(2011, 3, 2, 9, 5, 3, 7)), "2011-03-02T09:05:03.007");
  EXPECT_EQ(FormatIsoTimeStamp(Make(1999, 12, 31, 23, 59, 59, 999)), "1999-12-31T23:59:59.999");
  EXPECT_EQ(FormatIsoTimeStamp(Make(987, 1, 1, 0, 0, 0, 0)), "0987-01-01T00:00:00.000");
}

// One calendar time with the outcome wanted; expected counts only where ok is true.
struct FileTimeCase {
  SystemTime time;
  bool ok;
  uint64_t expected;
};

TEST(ClockTimeTest, SystemTimeToFileTime) {
  // File times count steps of 100 ns from 1601-01-01 UTC, so 1 s and 5 ms past 1970 add 10,000,000
  // + 50,000 = 10,050,000. The year 2000 has a 29 February and 2001 has none; 1600 lies before the
  // first countable moment.
  const FileTimeCase cases[] = {
      {Make(1601, 1, 1, 0, 0, 0, 0), true, 0},
      {Make(1970, 1, 1, 0, 0, 0, 0), true, 116444736000000000ULL},
      {Make(1970, 1, 1, 0, 0, 1, 5), true, 116444736010050000ULL},
      {Make(2000, 2, 29, 0, 0, 0, 0), true, 125962560000000000ULL},
      {Make(2001, 2, 29, 0, 0, 0, 0), false, 0},
      {Make(2000, 13, 1, 0, 0, 0, 0), false, 0},
      {Make(2000, 1, 1, 24, 0, 0, 0), false, 0},
      {Make(1600, 12, 31, 0, 0, 0, 0), false, 0},
      {Make(2000, 1, 1, 0, 0, 0, 1000), false, 0},
  };
  for (const FileTimeCase& c : cases) {
    uint64_t result = 0;
    EXPECT_EQ(SystemTimeToFileTime(c.time, &result), c.ok) << FormatIsoTimeStamp(c.time);
    // For a refused time the value left in result is not checked.
    if (c.ok) {
      EXPECT_EQ(result, c.expected) << FormatIsoTimeStamp(c.time);
    }
  }
}

TEST(ClockTimeTest, NowIsAValidDate) {
  const SystemTime local = GetLocalTime();
  const SystemTime utc = GetSystemTime();
  uint64_t ignored = 0;
  EXPECT_TRUE(SystemTimeToFileTime(local, &ignored));
  EXPECT_TRUE(SystemTimeToFileTime(utc, &ignored));
  // Needs a machine whose clock is set; one that starts at 1970 fails here.
  EXPECT_GE(utc.year, 2020);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
