// Wall-clock time and file times.
#include "platform/base/clock_time.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace QUARLO::Veldra::Platform {

namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;
// One tick is 100 ns, so a millisecond adds 10000 ticks and a nanosecond count is divided by 100.
constexpr int64_t kTicksPerSecond = 10000000LL;

// The C library counts years from 1900 and months from 0, so tm_year 126 with tm_mon 0 becomes
// year 2026, month 1.
SystemTime FromTm(const std::tm& tm, int milliseconds) {
  SystemTime time;
  time.year = static_cast<uint16_t>(tm.tm_year + 1900);
  time.month = static_cast<uint16_t>(tm.tm_mon + 1);
  time.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  time.day = static_cast<uint16_t>(tm.tm_mday);
  time.hour = static_cast<uint16_t>(tm.tm_hour);
  time.minute = static_cast<uint16_t>(tm.tm_min);
  // A leap second may be reported as 60; it is held at 59 because SystemTimeToFileTime rejects
  // anything higher.
  time.second = static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  time.milliseconds = static_cast<uint16_t>(milliseconds);
  return time;
}

// Seconds and milliseconds come from one clock reading, so the fraction cannot belong to a
// neighbouring second.
SystemTime Now(bool local) {
  const auto now = std::chrono::system_clock::now();
  const auto sinceEpoch = now.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds);
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm tm{};
  if (local) {
    localtime_r(&t, &tm);
  } else {
    gmtime_r(&t, &tm);
  }
  return FromTm(tm, static_cast<int>(millis.count()));
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the very
  // end of the shifted year.
  y -= m <= 2;
  // Taking off 399 first makes the division round down for negative years: y = -1 gives era -1,
  // not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0 and February month 11. For 1970-01-01, y is 1969, era 4, yoe 369 and doy
  // 306, so doe is 135080 and 4 * 146097 + 135080 - 719468 gives day 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

SystemTime GetLocalTime() { return Now(true); }

SystemTime GetSystemTime() { return Now(false); }

std::string FormatIsoTimeStamp(const SystemTime& time) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04u-%02u-%02uT%02u:%02u:%02u.%03u",
                static_cast<unsigned>(time.year), static_cast<unsigned>(time.month),
                static_cast<unsigned>(time.day), static_cast<unsigned>(time.hour),
                static_cast<unsigned>(time.minute), static_cast<unsigned>(time.second),
                static_cast<unsigned>(time.milliseconds));
  return buffer;
}

bool SystemTimeToFileTime(const SystemTime& time, uint64_t* fileTime) {
  static const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes the table, and the year limit keeps the tick count
  // within a signed 64-bit value. On false the output is left untouched.
  if (time.year < 1601 || time.year > 30827 || time.month < 1 || time.month > 12) return false;
  int days = kDaysInMonth[time.month - 1];
  if (time.month == 2 && IsLeap(time.year)) days = 29;
  if (time.day < 1 || time.day > days || time.hour > 23 || time.minute > 59 || time.second > 59 ||
      time.milliseconds > 999) {
    return false;
  }
  // 1601-01-01 00:00:00 gives -11644473600 here, which the epoch difference brings to tick 0.
  const int64_t unixSeconds = DaysFromCivil(time.year, time.month, time.day) * 86400 +
                              time.hour * 3600 + time.minute * 60 + time.second;
  const int64_t ticks = (unixSeconds + kEpochDifferenceSeconds) * kTicksPerSecond +
                        static_cast<int64_t>(time.milliseconds) * 10000;
  *fileTime = static_cast<uint64_t>(ticks);
  return true;
}

bool GetFileLastWriteTime(const std::string& posixPath, uint64_t* fileTime) {
  struct stat info;
  if (::stat(posixPath.c_str(), &info) != 0) return false;
  const int64_t ticks =
      (static_cast<int64_t>(info.st_mtim.tv_sec) + kEpochDifferenceSeconds) * kTicksPerSecond +
      static_cast<int64_t>(info.st_mtim.tv_nsec) / 100;
  // A time before 1601 has no file time; cast to unsigned it would become a huge future one.
  if (ticks < 0) return false;
  *fileTime = static_cast<uint64_t>(ticks);
  return true;
}

}  // namespace QUARLO::Veldra::Platform
