// Time formats shared by the logs, the records and the backend client.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace veltrin::base {

using SystemTime = std::chrono::system_clock::time_point;

// "2006-01-02T15:04:05Z" in UTC, whole seconds.
std::string FormatUTC(SystemTime t);
// "2006-01-02T15:04:05.123456Z" in UTC with the fraction trimmed of trailing zeros (none when 0).
std::string FormatUTCNano(SystemTime t);
// "2006-01-02 15:04:05" in local time.
std::string FormatLocal(SystemTime t);
// "2006-01-02 15:04:05.000000" in local time, microseconds.
std::string FormatLocalMicro(SystemTime t);
// Unix seconds.
std::int64_t UnixSeconds(SystemTime t);
SystemTime FromUnix(std::int64_t sec, std::int64_t nsec = 0);

// A date of the proleptic Gregorian calendar; month 1-12, day 1-31.
struct Civil {
  std::int64_t year;
  unsigned month, day;
};
// Days since 1970-01-01 (negative before) of a civil date, and back (Howard Hinnant's
// algorithms), so that UTC needs no C library and works far from the present.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day);
Civil CivilFromDays(std::int64_t days);

}  // namespace veltrin::base
