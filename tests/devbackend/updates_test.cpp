// The hosted update feeds as an updater meets them: manifests signed over their canonical
// bytes with the world's development key, packages matching the signed size and digest, and
// the control channel's switch to a manifest changed after signing or a package changed after
// publishing.
#include <gtest/gtest.h>
#include <sodium.h>

#include "api/curl_doer.h"
#include "base/codec.h"
#include "devbackend/backend_world.h"
#include "devbackend/feed.h"

namespace veltrin::testing {
namespace {

// Fetches a URL with api::CurlDoer and returns the body only on status 200. Any other status
// becomes an error naming that status.
Result<std::string> fetch(const std::string& url) {
  api::CurlDoer doer;
  api::Request req;
  req.Method = "GET";
  req.URL = url;
  Result<api::Response> r = doer.Do(req);
  if (!r) return r.error();
  if (r->Status != 200) return errors::New("status " + std::to_string(r->Status));
  return r->Body;
}

// The signed bytes, built here from the published members alone.
std::string canonical(const base::Json& m) {
  // OrderedJson keeps insertion order, so members come out as version, notes, x64, arm64,
  // min_supported. Any other member, the signature included, is left out of the signed bytes.
  base::OrderedJson c = base::OrderedJson::object();
  c["version"] = m["version"];
  if (m.contains("notes")) {
    base::OrderedJson notes = base::OrderedJson::object();
    for (const auto& [k, v] : m["notes"].items()) notes[k] = v;  // nlohmann's object keeps keys sorted
    c["notes"] = notes;
  }
  for (const char* arch : {"x64", "arm64"}) {
    if (!m.contains(arch)) continue;
    base::OrderedJson a = base::OrderedJson::object();
    a["url"] = m[arch]["url"];
    a["sha256"] = m[arch]["sha256"];
    // size is included only when it is non-zero, and min_supported only when it is non-empty. A
    // manifest that omits them therefore gives the same bytes as one with them zero or empty.
    if (m[arch].value("size", 0) != 0) a["size"] = m[arch]["size"];
    c[arch] = a;
  }
  if (m.value("min_supported", "") != "") c["min_supported"] = m["min_supported"];
  return base::Marshal(c);
}

// Checks the manifest against the update public key the world publishes. A key that is not 32
// bytes or a signature that is not 64 bytes fails before libsodium's Ed25519 check is called.
bool signatureHolds(const base::Json& m) {
  Result<base::Bytes> key = base::DecodeHex(TheWorld().facts["backend"]["update_public_key"].get<std::string>());
  Result<base::Bytes> sig = base::DecodeBase64(m["signature"].get<std::string>());
  if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
  std::string bytes = canonical(m);
  return crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                     key->data()) == 0;
}

std::string sha256(const std::string& data) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return base::EncodeHex(d, sizeof d);
}

struct Fetched {
  base::Json manifest;
  std::string package;
};

// Fetches the manifest and then the x64 package it names. A failed fetch records a test failure
// and returns whatever was already fetched.
Fetched fetchFeed(const std::string& manifestURL) {
  Fetched f;
  Result<std::string> text = fetch(manifestURL);
  EXPECT_TRUE(text.ok()) << manifestURL << ": " << text.error().Text();
  if (!text) return f;
  f.manifest = base::Json::parse(*text);
  Result<std::string> pkg = fetch(f.manifest["x64"]["url"]);
  EXPECT_TRUE(pkg.ok()) << pkg.error().Text();
  if (pkg) f.package = *pkg;
  return f;
}

// For each feed, the good manifest must verify, name NextRelease, point under the downloads path
// and match its package's digest and size. The control channel then serves a tampered manifest,
// which must fail its signature, and a tampered package, whose signature holds but whose digest
// differs.
TEST(UpdateHosting, FeedsAreSignedAndTheTamperedOnesFailTheirCheck) {
  ASSERT_TRUE(WorldReady());
  ASSERT_EQ(sodium_init() >= 0, true);
  for (const base::Json& url : TheWorld().facts["backend"]["manifests"]) {
    SCOPED_TRACE(url.get<std::string>());
    Fetched good = fetchFeed(url);
    EXPECT_TRUE(signatureHolds(good.manifest));
    EXPECT_EQ(good.manifest["version"].get<std::string>(), devbackend::NextRelease());
    std::string pkgURL = good.manifest["x64"]["url"];
    EXPECT_EQ(pkgURL.rfind("https://www.veltrin.net/downloads/", 0), 0u) << "an allowed host without a port";
    EXPECT_EQ(sha256(good.package), good.manifest["x64"]["sha256"].get<std::string>());
    EXPECT_EQ(good.package.size(), good.manifest["x64"]["size"].get<size_t>());

    ASSERT_TRUE(Ctl("update-feed", "tampered"));
    Fetched tampered = fetchFeed(url);
    EXPECT_FALSE(signatureHolds(tampered.manifest)) << "a manifest changed after signing verifies";

    ASSERT_TRUE(Ctl("update-feed", "tampered-package"));
    Fetched badPackage = fetchFeed(url);
    EXPECT_TRUE(signatureHolds(badPackage.manifest));
    EXPECT_NE(sha256(badPackage.package), badPackage.manifest["x64"]["sha256"].get<std::string>());
    // Restoring the good feed means the next manifest URL starts from an untampered feed.
    ASSERT_TRUE(Ctl("update-feed", "good"));
  }
  // A path that climbs out of the downloads directory must not serve the backend's database file.
  EXPECT_FALSE(fetch("https://www.veltrin.net/downloads/../data/backend.db").ok());
}

}  // namespace
}  // namespace veltrin::testing
