#include "base/timefmt.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace veltrin::base {
namespace {

using namespace std::chrono;

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm), so UTC needs no C library.
void civil(std::int64_t days, int& y, unsigned& m, unsigned& d) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

std::string utc(SystemTime t, std::int64_t& nanos) {
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1000000000;
  nanos = ns % 1000000000;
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
  int y;
  unsigned m, d;
  civil(days, y, m, d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", y, m, d, static_cast<int>(rem / 3600),
                static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  return buf;
}

std::tm localTm(std::time_t tt) {
  static std::mutex mu;  // std::localtime shares one buffer
  std::lock_guard lk(mu);
  const std::tm* tm = std::localtime(&tt);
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
  auto secs = floor<seconds>(t);
  auto micros = duration_cast<microseconds>(t - secs).count();
  char buf[32];
  std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micros));
  return FormatLocal(secs) + buf;
}

std::int64_t UnixSeconds(SystemTime t) { return duration_cast<seconds>(t.time_since_epoch()).count(); }

SystemTime FromUnix(std::int64_t sec, std::int64_t nsec) {
  return SystemTime(duration_cast<system_clock::duration>(seconds(sec) + nanoseconds(nsec)));
}

}  // namespace veltrin::base
