// Time: the backend's timestamp type. Seconds and nanoseconds since the Unix epoch, so that
// dates far outside the range of a nanosecond clock (year 9999 for a lifetime plan) still read;
// the zero value is 0001-01-01T00:00:00Z. JSON form: null for zero, else RFC 3339 in UTC.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/timefmt.h"

namespace veltrin::api {

class Time {
public:
  // The zero time.
  Time() = default;
  static Time FromUnix(std::int64_t sec, std::int64_t nsec = 0);
  static Time FromSystem(base::SystemTime t);

  bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  std::int64_t Unix() const { return sec_; }
  int Nanosecond() const { return nsec_; }
  // The same instant on the system clock, held at the clock's limits when out of its range.
  base::SystemTime System() const;

  // Calendar fields in UTC.
  int Year() const;
  int Month() const;
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;

  Time Add(std::chrono::nanoseconds d) const;
  // t - u, held at the limits of nanoseconds when the distance does not fit.
  std::chrono::nanoseconds Sub(const Time& u) const;
  bool Before(const Time& u) const { return *this < u; }
  bool After(const Time& u) const { return *this > u; }

  // RFC 3339 in UTC with "Z" and the fraction only as far as needed (up to nine digits). Times
  // outside the years 0000 to 9999 are written as the nearest end of that range.
  std::string Format() const;

  friend auto operator<=>(const Time&, const Time&) = default;

private:
  static constexpr std::int64_t kZeroSec = -62135596800;  // 0001-01-01T00:00:00Z
  std::int64_t sec_ = kZeroSec;
  int nsec_ = 0;
};

// Reads "YYYY-MM-DD hh:mm:ss" or "YYYY-MM-DDThh:mm:ss", an optional fraction, then nothing,
// "Z"/"z" or an offset "+hh:mm"/"-hhmm". Errors: "bad date %q", "bad offset in %q".
Result<Time> ParseTime(std::string_view text);

// null gives the zero time; otherwise a string read with ParseTime.
veltrin::Error DecodeValue(const base::Json& j, Time& t);
// null for the zero time; otherwise Format().
base::OrderedJson ToJSON(const Time& t);

}  // namespace veltrin::api
