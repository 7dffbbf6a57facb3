/*
 * Implements Time as Unix seconds plus a nanosecond remainder kept in [0, 1e9), along with its RFC
 * 3339 text form and its JSON mapping. FromUnix does the normalizing, and FromSystem and Add both
 * go through it. Calendar fields split the seconds into days with floor division and pass the days
 * to base::CivilFromDays. Format clamps to the years 0000 to 9999, which is the shape ParseTime
 * accepts. The zero Time maps to JSON null in both directions.
 */
#include "api/timefmt.h"

#include <cstdio>
#include <limits>

#include "base/text.h"
#include "base/timefmt.h"

namespace veltrin::api {
namespace {

constexpr std::int64_t kNano = 1000000000;

// C++ division truncates toward zero, so one is subtracted when the remainder is nonzero and the
// signs differ. For example, floorDiv(-1, 86400) is -1, so one second before the epoch falls on
// day -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysIn(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12. ParseTime checks the month range before calling this, so kDays is never
  // indexed out of range.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n decimal digits at s[pos]; -1 when any is not a digit.
int digits(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    // The caller must make sure that pos + n is inside s. ParseTime checks the length first, and
    // parseOffset checks for exactly four digits.
    char c = s[pos + i];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Go's %q: the text in double quotes, with escapes for quotes, backslashes, control bytes and
// bytes that are not UTF-8.
veltrin::Error badDate(std::string_view text) { return errors::New("bad date " + base::Quote(text)); }

// Offset in seconds east of UTC from what follows a leading "+" or "-"; nullopt when malformed.
std::optional<std::int64_t> parseOffset(std::string_view rest) {
  std::string hhmm;
  // Colons are dropped wherever they stand, so "+05:30" and "+0530" both become "0530".
  for (char c : rest.substr(1)) {
    if (c != ':') hhmm += c;
  }
  if (hhmm.size() != 4) return std::nullopt;
  int h = digits(hhmm, 0, 2), m = digits(hhmm, 2, 2);
  if (h < 0 || m < 0) return std::nullopt;
  // For example, "-05:30" gives 5*3600 + 30*60 = 19800, which is then negated to -19800.
  std::int64_t off = h * 3600 + m * 60;
  return rest[0] == '-' ? -off : off;
}

}  // namespace

Time Time::FromUnix(std::int64_t sec, std::int64_t nsec) {
  Time t;
  // For example, FromUnix(10, -1) has floorDiv(-1, 1e9) = -1, which gives sec_ 9 and nsec_
  // 999999999.
  t.sec_ = sec + floorDiv(nsec, kNano);
  t.nsec_ = static_cast<int>(nsec - floorDiv(nsec, kNano) * kNano);
  return t;
}

Time Time::FromSystem(base::SystemTime t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return FromUnix(0, ns);
}

base::SystemTime Time::System() const {
  using std::chrono::nanoseconds;
  // One second of margin keeps sec_ * kNano + nsec_ below the int64 maximum even when nsec_ is
  // 999999999.
  constexpr std::int64_t kMaxSec = std::numeric_limits<std::int64_t>::max() / kNano - 1;
  if (sec_ > kMaxSec) return base::SystemTime(nanoseconds(std::numeric_limits<std::int64_t>::max()));
  if (sec_ < -kMaxSec) return base::SystemTime(nanoseconds(std::numeric_limits<std::int64_t>::min()));
  return base::SystemTime(std::chrono::duration_cast<base::SystemTime::duration>(nanoseconds(sec_ * kNano + nsec_)));
}

int Time::Year() const { return static_cast<int>(base::CivilFromDays(floorDiv(sec_, 86400)).year); }
int Time::Month() const { return static_cast<int>(base::CivilFromDays(floorDiv(sec_, 86400)).month); }
int Time::Day() const { return static_cast<int>(base::CivilFromDays(floorDiv(sec_, 86400)).day); }
// Subtracting the floored multiple leaves a non-negative remainder. So sec_ = -1 gives 23:59:59,
// not a negative hour.
int Time::Hour() const { return static_cast<int>((sec_ - floorDiv(sec_, 86400) * 86400) / 3600); }
int Time::Minute() const { return static_cast<int>((sec_ - floorDiv(sec_, 3600) * 3600) / 60); }
int Time::Second() const { return static_cast<int>(sec_ - floorDiv(sec_, 60) * 60); }

Time Time::Add(std::chrono::nanoseconds d) const {
  std::int64_t n = d.count();
  // n % kNano carries the sign of n, so the sum lies in (-1e9, 2e9). FromUnix turns that into a
  // carry of -1, 0 or 1 second. For example, nsec_ 0 plus -1ns becomes sec -1 with nsec 999999999.
  Time t = FromUnix(0, nsec_ + n % kNano);
  t.sec_ += sec_ + n / kNano;
  return t;
}

std::chrono::nanoseconds Time::Sub(const Time& u) const {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kNano - 1;
  std::int64_t ds = sec_ - u.sec_;  // both come from 64-bit ranges far inside the limits
  if (ds > kLimit) return std::chrono::nanoseconds::max();
  if (ds < -kLimit) return std::chrono::nanoseconds::min();
  // Both nsec_ values are normalized, so their difference is under one second and the sum cannot
  // overflow once ds is within kLimit.
  return std::chrono::nanoseconds(ds * kNano + (nsec_ - u.nsec_));
}

std::string Time::Format() const {
  // Held to the four-digit years ParseTime reads, so that every written time reads back.
  static const Time kFirst = FromUnix(base::DaysFromCivil(0, 1, 1) * 86400);
  static const Time kLast = FromUnix(base::DaysFromCivil(9999, 12, 31) * 86400 + 86399, kNano - 1);
  // The defaulted <=> compares sec_ and then nsec_, which orders correctly only because nsec_ is
  // normalized.
  if (*this < kFirst) return kFirst.Format();
  if (*this > kLast) return kLast.Format();
  base::Civil c = base::CivilFromDays(floorDiv(sec_, 86400));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(c.year), c.month, c.day,
                Hour(), Minute(), Second());
  std::string out = buf;
  if (nsec_ != 0) {
    // Trailing zeros are trimmed, so 500000000 is written as ".5". The loop stops because nsec_ is
    // nonzero.
    std::snprintf(buf, sizeof buf, ".%09d", nsec_);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  return out + "Z";
}

Result<Time> ParseTime(std::string_view text) {
  std::string s(text);
  size_t b = s.find_first_not_of(" \t\n\r\v\f");
  s = b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(" \t\n\r\v\f") - b + 1);
  // Only the first space is replaced. After trimming, a space anywhere other than position 10
  // fails the layout check below.
  if (size_t sp = s.find(' '); sp != std::string::npos) s[sp] = 'T';
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return badDate(text);
  }
  int year = digits(s, 0, 4), mon = digits(s, 5, 2), day = digits(s, 8, 2);
  int hour = digits(s, 11, 2), min = digits(s, 14, 2), sec = digits(s, 17, 2);
  // The month is checked before daysIn is called. Year 0 is accepted, and a leap second of 60 is
  // rejected.
  if (year < 0 || mon < 1 || mon > 12 || day < 1 || day > static_cast<int>(daysIn(year, mon)) || hour < 0 ||
      hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59) {
    return badDate(text);
  }
  std::int64_t unix = base::DaysFromCivil(year, mon, day) * 86400 + hour * 3600 + min * 60 + sec;
  std::string_view rest = std::string_view(s).substr(19);
  std::int64_t nanos = 0;
  if (!rest.empty() && rest[0] == '.') {
    size_t i = 1;
    std::int64_t scale = kNano;
    // Every digit of the fraction is consumed, but only the first nine count, without rounding.
    // For example, ".25" gives 2*1e8 + 5*1e7 = 250000000. A "." with no digits leaves nanos at 0.
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
      if (scale > 1) {
        scale /= 10;
        nanos += (rest[i] - '0') * scale;
      }
    }
    rest = rest.substr(i);
  }
  if (rest.empty() || rest == "Z" || rest == "z") return Time::FromUnix(unix, nanos);
  if (rest[0] == '+' || rest[0] == '-') {
    std::optional<std::int64_t> off = parseOffset(rest);
    if (!off) return errors::New("bad offset in " + base::Quote(text));
    // The offset is east of UTC, so it is subtracted: "10:00:00+02:00" gives unix - 7200.
    return Time::FromUnix(unix - *off, nanos);
  }
  return badDate(text);
}

veltrin::Error DecodeValue(const base::Json& j, Time& t) {
  if (j.is_null()) {
    t = Time();
    return {};
  }
  if (!j.is_string()) return base::TypeMismatch(j, "api.Time");
  Result<Time> r = ParseTime(j.get<std::string>());
  // When parsing fails, t is left as it was.
  if (!r) return r.error();
  t = *r;
  return {};
}

base::OrderedJson ToJSON(const Time& t) {
  if (t.IsZero()) return nullptr;
  return t.Format();
}

}  // namespace veltrin::api
