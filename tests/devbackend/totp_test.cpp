/*
 * Checks the one-time-password code against published reference values and against its acceptance
 * window. Hotp is called directly with fixed counters. TotpStep turns a Unix time into such a
 * counter, so the same vectors cover each hash. CheckTotp is then given a base32 secret and must
 * accept codes one step either side of now and refuse codes further out, short codes and secrets
 * that do not decode.
 */
#include "devbackend/totp.h"

#include <gtest/gtest.h>

namespace veltrin::devbackend {
namespace {

// The reference secrets are ASCII text used directly as key bytes, so each character becomes one
// byte.
std::vector<std::uint8_t> ascii(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Hotp, MatchesTheReferenceValues) {
  // The HOTP reference values for the 20-byte secret "12345678901234567890", counters 0-9.
  const char* want[] = {"755224", "287082", "359152", "969429", "338314",
                        "254676", "287922", "162583", "399871", "520489"};
  for (std::uint64_t c = 0; c < 10; ++c) EXPECT_EQ(Hotp(ascii("12345678901234567890"), c, 6), want[c]) << c;
}

// Each hash gets a secret of its own length: 20 bytes for SHA1, 32 for SHA256 and 64 for SHA512.
// Every time is checked with 8-digit codes.
TEST(Totp, MatchesTheReferenceValuesForEveryHash) {
  struct Case {
    std::int64_t time;
    const char* sha1;
    const char* sha256;
    const char* sha512;
  };
  const Case cases[] = {
      {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
  };
  auto k1 = ascii("12345678901234567890");
  auto k256 = ascii("12345678901234567890123456789012");
  auto k512 = ascii("1234567890123456789012345678901234567890123456789012345678901234");
  for (const Case& c : cases) {
    EXPECT_EQ(Hotp(k1, TotpStep(c.time), 8, HotpHash::SHA1), c.sha1) << c.time;
    EXPECT_EQ(Hotp(k256, TotpStep(c.time), 8, HotpHash::SHA256), c.sha256) << c.time;
    EXPECT_EQ(Hotp(k512, TotpStep(c.time), 8, HotpHash::SHA512), c.sha512) << c.time;
  }
}

TEST(Totp, AcceptsOneStepEitherSideOnly) {
  const std::string secret = "JBFHX9CSUMMI2IFV";
  auto key = DecodeBase32(secret);
  ASSERT_TRUE(key);
  EXPECT_EQ(std::string(key->begin(), key->end()), "Hello!\xde\xad\xbe\xef");
  const std::int64_t now = 1'700'000'015;  // the middle of a step
  // d is cast to uint64, so -1 wraps around and the addition still yields the step before now.
  for (int d : {-1, 0, 1}) {
    EXPECT_TRUE(CheckTotp(secret, Hotp(*key, TotpStep(now) + static_cast<std::uint64_t>(d), 6), now)) << d;
  }
  for (int d : {-2, 2}) {
    EXPECT_FALSE(CheckTotp(secret, Hotp(*key, TotpStep(now) + static_cast<std::uint64_t>(d), 6), now)) << d;
  }
  std::string code = Hotp(*key, TotpStep(now), 6);
  // A code one digit short is refused, even though its five digits match the real code.
  EXPECT_FALSE(CheckTotp(secret, code.substr(0, 5), now));
  // A secret that does not decode as base32 refuses even a code that is otherwise right.
  EXPECT_FALSE(CheckTotp("not base32!", code, now));
  EXPECT_TRUE(CheckTotp("jbsw y3dp ehpk 3pxp", code, now)) << "letter case and spaces are ignored";
}

}  // namespace
}  // namespace veltrin::devbackend
