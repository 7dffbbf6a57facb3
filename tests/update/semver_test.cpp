/*
 * Tests ParseVersion's accepted and refused forms and its single error, and Compare's ordering of
 * parsed versions, including how pre-release identifiers rank.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

namespace veltrin::update {
namespace {

TEST(ParseVersion, AcceptsAndRefuses) {
  struct Case {
    const char* text;
    const char* want;  // String() of the parse; null when the text is invalid
  };
  // A leading v and surrounding white space are stripped and build metadata is dropped from
  // String(). Numeric parts may not have leading zeros and are limited to nine digits, and an
  // over-long pre-release is refused.
  const Case cases[] = {
      {"v1.2.3", "1.2.3"},
      {"  1.2.3\t\n", "1.2.3"},
      {"1.2.3+build.7", "1.2.3"},
      {"v2.0.0-rc.1+abc", "2.0.0-rc.1"},
      {"1.2.3-0", "1.2.3-0"},
      {"1.2.3-rc.1", "1.2.3-rc.1"},
      {"1.2.3-x-y", "1.2.3-x-y"},
      {"0.0.0", "0.0.0"},
      {"999999999.0.1", "999999999.0.1"},
      {"1.2.3+001", "1.2.3"},  // leading zeros are fine in build metadata
      {"1.2", nullptr},
      {"1.2.3.4", nullptr},
      {"01.2.3", nullptr},
      {"1.2.3-01", nullptr},
      {"1.2.3-", nullptr},
      {"1.2.3+", nullptr},
      {"1.2.3-a..b", nullptr},
      {"1.2.3-a_b", nullptr},
      {"1.2.3+a+b", nullptr},
      {"1000000000.0.0", nullptr},  // ten digits
      {"vv1.2.3", nullptr},
      {"-1.2.3", nullptr},
      {"1.2.3-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", nullptr},  // 65 bytes
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    veltrin::Result<Version> v = ParseVersion(c.text);
    if (!c.want) {
      ASSERT_FALSE(v.ok());
      // Every refusal wraps ErrInvalidVersion with the bare text "invalid version"; callers such
      // as the manifest parser add which field failed.
      EXPECT_TRUE(errors::Is(v.error(), ErrInvalidVersion));
      EXPECT_EQ(v.error().Text(), "invalid version");
      continue;
    }
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->String(), c.want);
  }
}

TEST(Compare, FollowsPrecedence) {
  auto v = [](const char* s) { return ParseVersion(s).value(); };
  // Each is lower than the next.
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                         "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                         "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                         "1.1.0",       "2.0.0"};
  // Each adjacent pair is checked both ways, so Compare must return exactly -1 or 1, not just any
  // sign.
  for (size_t i = 0; i + 1 < std::size(chain); ++i) {
    SCOPED_TRACE(std::string(chain[i]) + " < " + chain[i + 1]);
    EXPECT_EQ(Compare(v(chain[i]), v(chain[i + 1])), -1);
    EXPECT_EQ(Compare(v(chain[i + 1]), v(chain[i])), 1);
  }
  // Numeric parts compare as numbers, so 10 is above 9; build metadata is ignored, so +a and +b
  // compare equal.
  EXPECT_EQ(Compare(v("0.3.10"), v("0.3.9")), 1);
  EXPECT_EQ(Compare(v("v1.2.3+a"), v("1.2.3+b")), 0);
  // Digit runs longer than nine characters are not numbers and compare as text.
  EXPECT_EQ(Compare(v("1.0.0-1000000000"), v("1.0.0-999")), 1);
  // The ten-digit run above outranks the numeric 999 because text sorts above numbers; here both
  // runs are text and compare byte-wise, so "1" < "9" puts the larger number lower.
  EXPECT_EQ(Compare(v("1.0.0-10000000000"), v("1.0.0-9000000000")), -1);
}

}  // namespace
}  // namespace veltrin::update
