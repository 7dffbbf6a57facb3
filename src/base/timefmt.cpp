/*
 * Turns time points into text and Unix seconds. For UTC, the instant is split into whole seconds
 * and nanoseconds, then into days and seconds of day. CivilFromDays turns the days into a date, so
 * no C library time call is made. Local formats call std::localtime under a mutex, and the
 * sub-second digits are appended separately.
 */
#include "base/timefmt.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace veltrin::base {

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March 1, so January and February belong to the year before and the leap
  // day falls last. Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe 135080, and
  // 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Floor division, so negative years fall in the right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Civil CivilFromDays(std::int64_t z) {
  // Moves day 0 from 1970-01-01 to 0000-03-01. mp counts months from March, so mp 10 and 11 are
  // January and February of the next year, which is why the year is raised when m <= 2.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

namespace {

using namespace std::chrono;

std::string utc(SystemTime t, std::int64_t& nanos) {
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1000000000;
  nanos = ns % 1000000000;
  // Keeps both parts non-negative before 1970. For -1 ns, secs becomes -1 and nanos 999999999;
  // then days is -1 and rem 86399, which formats as 1969-12-31T23:59:59.
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const Civil c = CivilFromDays(days);
  const int y = static_cast<int>(c.year);
  const unsigned m = c.month, d = c.day;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", y, m, d, static_cast<int>(rem / 3600),
                static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  return buf;
}

std::tm localTm(std::time_t tt) {
  static std::mutex mu;  // std::localtime shares one buffer
  std::lock_guard lk(mu);
  const std::tm* tm = std::localtime(&tt);
  // A null result gives a zero-filled tm.
  return tm ? *tm : std::tm{};
}

}  // namespace

std::string FormatUTC(SystemTime t) {
  std::int64_t nanos;
  return utc(t, nanos) + "Z";
}

std::string FormatUTCNano(SystemTime t) {
  std::int64_t nanos;
  std::string s = utc(t, nanos);
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    s += f;
  }
  return s + "Z";
}

std::string FormatLocal(SystemTime t) {
  std::tm tm = localTm(system_clock::to_time_t(time_point_cast<seconds>(t)));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string FormatLocalMicro(SystemTime t) {
  // floor keeps micros between 0 and 999999 even before 1970, where truncation would leave a
  // negative fraction.
  auto secs = floor<seconds>(t);
  auto micros = duration_cast<microseconds>(t - secs).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micros));
  return FormatLocal(secs) + buf;
}

std::int64_t UnixSeconds(SystemTime t) { return duration_cast<seconds>(t.time_since_epoch()).count(); }

SystemTime FromUnix(std::int64_t sec, std::int64_t nsec) {
  // nsec may be negative or a second or more; chrono adds it to sec, so FromUnix(1, 1500000000) is
  // 2.5 s.
  return SystemTime(duration_cast<system_clock::duration>(seconds(sec) + nanoseconds(nsec)));
}

}  // namespace veltrin::base
