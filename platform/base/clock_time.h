// Wall-clock time in broken-down form (local or UTC), the ISO time stamp, 100 ns file times.
// Thread-safe: functions only; the local time zone is the process's (TZ).
#pragma once

#include <cstdint>
#include <string>

namespace QUARLO::Veldra::Platform {

// A calendar time to the millisecond, laid out as the Windows SYSTEMTIME record.
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;      // 1..12
  uint16_t dayOfWeek = 0;  // 0 = Sunday
  uint16_t day = 0;        // 1..31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

// The current time in the local time zone / in UTC.
[[nodiscard]] SystemTime GetLocalTime();
[[nodiscard]] SystemTime GetSystemTime();

// "YYYY-MM-DDThh:mm:ss.mmm" (no zone designator).
[[nodiscard]] std::string FormatIsoTimeStamp(const SystemTime& time);

// A UTC calendar time as a file time: 100 ns intervals since 1601-01-01 UTC. False when a field is
// out of range (month 1..12, day valid for the month, hour < 24, minute and second < 60,
// milliseconds < 1000, year 1601..30827).
[[nodiscard]] bool SystemTimeToFileTime(const SystemTime& time, uint64_t* fileTime);

// The last modification time of a file or folder (a path in POSIX form) as a file time.
[[nodiscard]] bool GetFileLastWriteTime(const std::string& posixPath, uint64_t* fileTime);

}  // namespace QUARLO::Veldra::Platform
