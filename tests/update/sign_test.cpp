/*
 * Tests the signed manifest path: Canonical fixes the exact bytes that are signed, and Verify
 * checks a base64 Ed25519 signature over those bytes against a public key. Manifests come from the
 * fixtures' SignedJSON and are read back through ParseManifest, the same route the client takes.
 * Forged signatures are made directly with libsodium to show that only the canonical text counts.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "update/fixtures.h"
#include "update/manifest.h"

namespace veltrin::update {
namespace {

using testing::SampleManifest;
using testing::SignedJSON;
using testing::TestPublicKey;
using testing::TestSeed;

// Records a test failure on a parse error but returns an empty Manifest, so the calling test
// carries on.
Manifest parsed(const std::string& json) {
  veltrin::Result<Manifest> m = ParseManifest(json);
  EXPECT_TRUE(m.ok()) << m.error().Text();
  return m.value_or(Manifest{});
}

TEST(Canonical, FixedOrderEscapesAndOmissions) {
  Manifest m;
  m.Version = "1.0.0";
  m.Notes = {{"sv", "a"}, {"en", "<b>&\xE2\x80\xA8"}, {"de", "c"}};
  m.ARM64 = Asset{"https://www.veltrin.net/a", testing::kDigestA, 0};
  m.X64 = Asset{"https://www.veltrin.net/x", testing::kDigestA, 5};
  m.Signature = "ignored";
  EXPECT_EQ(Canonical(m).value(), R"({"version":"1.0.0","notes":{"de":"c","en":"\u003cb\u003e\u0026\u2028","sv":"a"},)"
                                  R"("x64":{"url":"https://www.veltrin.net/x","sha256":")" +
                                      std::string(testing::kDigestA) +
                                      R"(","size":5},"arm64":{"url":"https://www.veltrin.net/a","sha256":")" +
                                      testing::kDigestA + R"("}})");
  Manifest bare;
  bare.Version = "1.0.0";
  EXPECT_EQ(Canonical(bare).value(), R"({"version":"1.0.0"})");
}

TEST(Verify, AcceptsTheSignedManifestAndMembersOutsideTheSignedPart) {
  std::string json = SignedJSON(SampleManifest());
  // Verify returns an empty error on success, hence EXPECT_FALSE.
  EXPECT_FALSE(Verify(TestPublicKey(), parsed(json)));
  // Unsigned members may change freely: they are never used.
  std::string extra =
      R"({"version":"0.4.0","notes":{"en":"Faster connects","sv":"Snabbare anslutning"},"channel":"x",)" +
      json.substr(json.find(R"("x64")"));
  // The copy keeps the signed text from "x64" on, signature included, and only adds "channel"
  // before it.
  EXPECT_FALSE(Verify(TestPublicKey(), parsed(extra)));
}

TEST(Verify, AnyChangedSignedByteFails) {
  const Manifest good = parsed(SignedJSON(SampleManifest()));
  using Edit = void (*)(Manifest&);
  // Each edit changes one signed member; moving the asset to arm64 and emptying min_supported
  // change the canonical text by position and by omission.
  const std::pair<const char*, Edit> edits[] = {
      {"version", [](Manifest& m) { m.Version = "0.4.1"; }},
      {"notes text", [](Manifest& m) { m.Notes["en"] += "!"; }},
      {"notes added", [](Manifest& m) { m.Notes["de"] = "Neu"; }},
      {"notes removed", [](Manifest& m) { m.Notes.clear(); }},
      {"url", [](Manifest& m) { m.X64->URL += "x"; }},
      {"sha256", [](Manifest& m) { m.X64->SHA256[0] = 'b'; }},
      {"size", [](Manifest& m) { m.X64->Size += 1; }},
      {"asset moved", [](Manifest& m) { std::swap(m.X64, m.ARM64); }},
      {"min_supported", [](Manifest& m) { m.MinSupported = "0.3.1"; }},
      {"min_supported dropped", [](Manifest& m) { m.MinSupported.clear(); }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    Manifest m = good;
    edit(m);
    EXPECT_TRUE(errors::Is(Verify(TestPublicKey(), m), ErrManifestSignature));
  }
}

TEST(Verify, SignaturesOverOtherEncodingsFail) {
  // The same content signed as other bytes: another member order, white space, an upper-case
  // digest. Each signature is valid for the text it was made over, but not for the canonical form.
  Manifest m = parsed(SignedJSON(SampleManifest()));
  std::string canonical = Canonical(m).value();
  std::string upper = canonical;
  upper.replace(upper.find(testing::kDigestA), 64, std::string(64, 'A'));
  // Variant one puts x64 before version and also leaves out notes and min_supported; the second
  // adds a leading space; the third upper-cases the digest.
  const std::string variants[] = {
      R"({"x64":)" +
          canonical.substr(canonical.find(R"({"url")"),
                           canonical.find(R"(,"min_supported")") - canonical.find(R"({"url")")) +
          R"(,"version":"0.4.0"})",
      " " + canonical,
      upper,
  };
  for (const std::string& text : variants) {
    SCOPED_TRACE(text);
    ASSERT_NE(text, canonical);
    unsigned char sig[64];
    base::Bytes seed = TestSeed();
    unsigned char pk[32], sk[64];
    // The key pair is derived from the same seed as the test key, so each signature is genuine for
    // its text and only the choice of signed bytes differs.
    crypto_sign_seed_keypair(pk, sk, seed.data());
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), sk);
    Manifest forged = m;
    // Signatures are carried as base64 of the 64 raw bytes.
    forged.Signature = base::EncodeBase64(sig, sizeof sig);
    EXPECT_TRUE(errors::Is(Verify(TestPublicKey(), forged), ErrManifestSignature));
  }
}

TEST(Verify, RefusesBadKeysAndSignatureEncodings) {
  Manifest m = parsed(SignedJSON(SampleManifest()));
  base::Bytes otherKey = PublicKeyFromSeed(base::Bytes(32, 8)).value();
  // Another key and a 31-byte key both fail with ErrManifestSignature rather than a separate key
  // error.
  EXPECT_TRUE(errors::Is(Verify(otherKey, m), ErrManifestSignature));
  EXPECT_TRUE(errors::Is(Verify(base::Bytes(31, 1), m), ErrManifestSignature));
  const std::string good = m.Signature;
  // Empty, truncated, lengthened, padding-stripped and space-prefixed encodings all yield the same
  // plain text, so a bad encoding reads the same as a wrong signature.
  for (const std::string& sig : {std::string(), good.substr(0, good.size() - 4), good + "AAAA",
                                 good.substr(0, good.size() - 2), std::string(" ") + good}) {
    SCOPED_TRACE(sig);
    Manifest bad = m;
    bad.Signature = sig;
    Error e = Verify(TestPublicKey(), bad);
    EXPECT_TRUE(errors::Is(e, ErrManifestSignature));
    EXPECT_EQ(e.Text(), "manifest signature");
  }
}

}  // namespace
}  // namespace veltrin::update
