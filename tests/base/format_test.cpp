/*
 * Table-driven tests for Format: each row gives a format string, the arguments and the exact text
 * expected, and check runs every row through Format, naming the failing format without stopping
 * the others.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace veltrin::base {
namespace {

struct Case {
  const char* format;
  std::vector<Arg> args;
  const char* want;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Format(c.format, c.args), c.want) << "format " << c.format;
  }
}

TEST(Format, VerbsOfEachType) {
  check({
      {"%d of %d", {3, 5}, "3 of 5"},
      {"Version %s", {"1.2.0"}, "Version 1.2.0"},
      {"%v|%v|%v|%v", {"s", -3, std::uint64_t{7}, 2.5}, "s|-3|7|2.5"},
      {"%x %X %#x %o %#o %b", {255, 255, 255, 8, 8, 5}, "ff FF 0xff 10 010 101"},
      {"%c%c", {0x41, 0x00E4}, "Aä"},
      {"%c", {-1}, "\xEF\xBF\xBD"},
      {"%x|%X", {"hi", "\xff"}, "6869|FF"},
      {"%d", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {"%d", {std::numeric_limits<std::uint64_t>::max()}, "18446744073709551615"},
      {"%q",
       {"a\"b\\\n\x01\xff"
        "ä"},
       "\"a\\\"b\\\\\\n\\x01\\xffä\""},
      {"100%% sure", {}, "100% sure"},
  });
}

// Width counts characters, not bytes: Köln is five bytes but four letters, so %6s pads with two
// spaces. A negative * width such as -3 left-aligns, and %.0d of zero prints nothing.
TEST(Format, FlagsWidthAndPrecision) {
  check({
      {"[%5d|%-5d|%05d|%+d|% d]", {42, 42, -42, 5, 5}, "[   42|42   |-0042|+5| 5]"},
      {"[%.3d|%.0d]", {7, 0}, "[007|]"},
      {"[%5s|%-5s|%.2s]", {"ab", "ab", "äöü"}, "[   ab|ab   |äö]"},
      {"[%6s]", {"Köln"}, "[  Köln]"},
      {"[%*d|%-*d|%*d]", {4, 1, 3, 2, -3, 3}, "[   1|2  |3  ]"},
      {"%.*f", {2, 3.14159}, "3.14"},
      {"[%08.3f|%+.1f|% .1f|%-6.1f]", {-3.14159, 2.0, 2.0, 1.25}, "[-003.142|+2.0| 2.0|1.2   ]"},
  });
}

// Ties round to even on the double's exact value: 2.5 gives 2, 3.5 gives 4, 0.25 gives 0.2, and
// 0.35, stored just below, gives 0.3. Infinities and NaN ignore the 0 flag.
TEST(Format, FloatsRoundHalfToEvenOnTheExactValue) {
  check({
      {"%.0f %.0f %.0f", {0.5, 2.5, 3.5}, "0 2 4"},
      {"%.1f %.1f %.1f", {1.46484375, 0.25, 0.35}, "1.5 0.2 0.3"},
      {"%.2f", {1.0}, "1.00"},
      {"%f|%e|%E", {1.0 / 3, 123456.0, 0.000125}, "0.333333|1.234560e+05|1.250000E-04"},
      {"%g|%g|%g|%.3g|%G", {1e6, 100000.0, 0.0001, 3.14159, 1e-5}, "1e+06|100000|0.0001|3.14|1E-05"},
      {"%f|%v|%5.1f|%+v|%05f", {INFINITY, NAN, -INFINITY, NAN, INFINITY}, "+Inf|NaN| -Inf|+NaN| +Inf"},
  });
}

// Whatever the format asks for, only the given arguments are read and every mismatch shows up
// in the text instead of failing.
TEST(Format, MismatchesAreWrittenIntoTheText) {
  // A directive with a missing argument, the wrong type or a bad verb is written into the text as
  // %!..., unused arguments are listed once at the end, and a refused width or precision is
  // dropped, so %.1001f of 1.0 still prints 1.000000.
  check({
      {"%s", {}, "%!s(MISSING)"},
      {"%d and %d", {1}, "1 and %!d(MISSING)"},
      {"plain", {1, "x", 2.5}, "plain%!(EXTRA int=1, string=x, float64=2.5)"},
      {"%d", {"x"}, "%!d(string=x)"},
      {"%s|%f", {5, std::uint64_t{6}}, "%!s(int=5)|%!f(uint=6)"},
      {"%z", {1.5}, "%!z(float64=1.5)"},
      {"%\xc3\xa9", {1}, "%!\xc3\xa9(int=1)"},
      {"%\xff", {1}, "%!\xef\xbf\xbd(int=1)"},
      {"100%", {}, "100%!(NOVERB)"},
      {"%", {1}, "%!(NOVERB)%!(EXTRA int=1)"},
      {"%*d", {"x", 42}, "%!(BADWIDTH)42"},
      {"%*d", {}, "%!(BADWIDTH)%!d(MISSING)"},
      {"%.*d", {-1, 7}, "%!(BADPREC)7"},
      {"%99999999999d", {1}, "%!(BADWIDTH)1"},
      {"%.1001f", {1.0}, "%!(BADPREC)1.000000"},
      {"%*d", {1001, 1}, "%!(BADWIDTH)1"},
  });
}

}  // namespace
}  // namespace veltrin::base
