/*
 * Tests ParseManifest's size limit, refusals and normalisation, AllowedURL's scheme and host rule,
 * and NotesFor's language fallback. Manifest JSON is built by string concatenation so each case
 * can break one member at a time while the rest stays valid. Refusals are checked by the leading
 * part of the error text, which names the failing member before the reason.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include "update/fixtures.h"
#include "update/semver.h"

namespace veltrin::update {
namespace {

using testing::kDigestA;

const std::string kURL = "https://www.veltrin.net/dl/veltrin.deb";

// Builds a manifest with version 0.4.0 around the given x64 asset text; extra goes before "x64",
// so it must end with a comma.
std::string manifestWith(const std::string& x64, const std::string& extra = "") {
  return R"({"version":"0.4.0",)" + extra + R"("x64":)" + x64 + "}";
}

// size is pasted in as raw JSON, so cases can pass negative, fractional or out-of-range numbers as
// text.
std::string asset(const std::string& url, const std::string& sha, const std::string& size = "1") {
  return R"({"url":")" + url + R"(","sha256":")" + sha + R"(","size":)" + size + "}";
}

TEST(ParseManifest, SizeLimitIsInclusive) {
  std::string base = manifestWith(asset(kURL, kDigestA));
  // Drops the closing brace, pads with spaces and adds the brace back, so the text is exactly
  // kMaxManifestBytes long and still valid JSON; one leading space then makes it one byte over.
  std::string exact = base.substr(0, base.size() - 1) + std::string(kMaxManifestBytes - base.size(), ' ') + "}";
  ASSERT_EQ(exact.size(), kMaxManifestBytes);
  EXPECT_TRUE(ParseManifest(exact).ok()) << ParseManifest(exact).error().Text();
  veltrin::Result<Manifest> over = ParseManifest(" " + exact);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Text(), "manifest too large");
}

TEST(ParseManifest, RefusesWithTheReason) {
  const std::string sha = kDigestA;
  struct Case {
    std::string json, want;
  };
  // The size cases bracket kMaxInstallerBytes: 268435457 is one over, while 268435456 is accepted
  // in the next test. The arm64 case shows the error names whichever asset failed.
  const std::vector<Case> cases = {
      {"{", "manifest: "},
      {R"({"version":1})", "manifest: json: cannot unmarshal number"},
      {R"({"version":"1.2","x64":)" + asset(kURL, sha) + "}", R"(manifest version "1.2": invalid version)"},
      {R"({"version":"1.2.3","min_supported":"x","x64":)" + asset(kURL, sha) + "}",
       R"(manifest min_supported "x": invalid version)"},
      {R"({"version":"1.2.3"})", "manifest has no installers"},
      {R"({"version":"1.2.3","x64":null})", "manifest has no installers"},
      {manifestWith(asset("http://www.veltrin.net/a.deb", sha)),
       R"(manifest x64: url not allowed: "http://www.veltrin.net/a.deb")"},
      {R"({"version":"1.2.3","arm64":)" + asset(kURL, sha.substr(1)) + "}",
       "manifest arm64: sha256 must be 64 hex characters"},
      {manifestWith(asset(kURL, sha + "a")), "manifest x64: sha256 must be 64 hex characters"},
      {manifestWith(asset(kURL, std::string(64, 'g'))), "manifest x64: sha256 must be 64 hex characters"},
      {manifestWith(asset(kURL, sha, "-1")), "manifest x64: bad size"},
      {manifestWith(asset(kURL, sha, "268435457")), "manifest x64: bad size"},
      {manifestWith(asset(kURL, sha, "1.5")), "manifest: json: cannot unmarshal number 1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    veltrin::Result<Manifest> m = ParseManifest(c.json);
    ASSERT_FALSE(m.ok());
    // Only the first want.size() characters are compared, so parser detail after the prefix may
    // differ.
    EXPECT_EQ(m.error().Text().substr(0, c.want.size()), c.want) << m.error().Text();
  }
  // The version error stays testable through the wrapping.
  EXPECT_TRUE(errors::Is(ParseManifest(R"({"version":"x"})").error(), ErrInvalidVersion));
}

TEST(ParseManifest, NormalisesDigestsAndAcceptsSizeBounds) {
  // An upper-case digest padded with two spaces and a JSON tab escape; parsing trims it and
  // lower-cases it. Sizes 0 and 268435456 show both ends of the size range are inclusive.
  const std::string upper = "  " + std::string(64, 'A') + "\\t";
  veltrin::Result<Manifest> m =
      ParseManifest(manifestWith(asset(kURL, upper, "0"), R"("arm64":)" + asset(kURL, kDigestA, "268435456") + ","));
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(m->X64->SHA256, std::string(64, 'a'));
  EXPECT_EQ(m->X64->Size, 0);
  EXPECT_EQ(m->ARM64->Size, kMaxInstallerBytes);
}

// Unknown members are dropped at the top level and inside an asset, so the foreign "mirror" does
// not replace the asset's URL.
TEST(ParseManifest, IgnoresMembersItDoesNotKnow) {
  veltrin::Result<Manifest> m =
      ParseManifest(R"({"version":"0.4.0","channel":"beta","x64":{"url":")" + kURL + R"(","sha256":")" + kDigestA +
                    R"(","mirror":"https://evil.example/x"}})");
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(m->X64->URL, kURL);
  EXPECT_FALSE(m->ARM64);
}

// Scheme and host compare case-insensitively and a query or fragment is fine, but any written port
// (even 443 or empty), user info, other subdomain, missing slashes, backslash before @, space or
// other scheme is refused.
TEST(AllowedURL, OnlyHTTPSOnTheTwoHosts) {
  struct Case {
    const char* url;
    bool want;
  };
  const Case cases[] = {
      {"https://www.veltrin.net/dl/a.deb", true},
      {"https://account.veltrin.net/downloads/linux/latest.json", true},
      {"HTTPS://Account.Veltrin.NET/x?y=1#z", true},
      {"https://www.veltrin.net", true},
      {"http://www.veltrin.net/a", false},
      {"https://www.veltrin.net:443/a", false},
      {"https://www.veltrin.net:/a", false},
      {"https://user@www.veltrin.net/a", false},
      {"https://user:pw@www.veltrin.net/a", false},
      {"https://cdn.www.veltrin.net/a", false},
      {"https://veltrin.net/a", false},
      {"https://www.veltrin.net.evil.example/a", false},
      {"https://evil.example/www.veltrin.net", false},
      {"https:www.veltrin.net/a", false},
      {"https:/www.veltrin.net/a", false},
      {"https://www.veltrin.net\\@evil.example/a", false},
      {"https://www.veltrin.net/a b", false},
      {"ftp://www.veltrin.net/a", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AllowedURL(c.url), c.want) << c.url;
  }
}

// Texts are trimmed; a language whose text is only white space falls back to en, then sv, and with
// no usable entry the result is empty.
TEST(NotesFor, FallsBackToEnglishThenSwedish) {
  Manifest m;
  m.Notes = {{"en", " English "}, {"sv", "Svenska"}, {"fr", "   "}};
  EXPECT_EQ(NotesFor(m, "de"), "English");
  EXPECT_EQ(NotesFor(m, "fr"), "English");
  EXPECT_EQ(NotesFor(m, "sv"), "Svenska");
  m.Notes.erase("en");
  EXPECT_EQ(NotesFor(m, "de"), "Svenska");
  m.Notes = {{"de", "\n"}};
  EXPECT_EQ(NotesFor(m, "de"), "");
}

}  // namespace
}  // namespace veltrin::update
