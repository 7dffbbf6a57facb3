// Manifests for the update tests: a fixed test signing key, a typical manifest, and its JSON as
// the release signer writes it.
#pragma once

#include <string>

#include "base/codec.h"
#include "base/json.h"
#include "update/manifest.h"

namespace veltrin::testing {

inline base::Bytes TestSeed() { return base::Bytes(32, 7); }
inline base::Bytes TestPublicKey() { return update::PublicKeyFromSeed(TestSeed()).value(); }

inline constexpr char kDigestA[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

inline update::Manifest SampleManifest(const std::string& version = "0.4.0") {
  update::Manifest m;
  m.Version = version;
  m.Notes = {{"en", "Faster connects"}, {"sv", "Snabbare anslutning"}};
  m.X64 =
      update::Asset{"https://account.veltrin.net/downloads/linux/veltrin_" + version + "_amd64.deb", kDigestA, 1234};
  m.MinSupported = "0.3.0";
  return m;
}

// m signed with the test key (or the given seed), as JSON.
inline std::string SignedJSON(update::Manifest m, const base::Bytes& seed = TestSeed()) {
  m.Signature = update::Sign(seed, m).value();
  base::OrderedJson j = base::OrderedJson::parse(update::Canonical(m).value());
  j["signature"] = m.Signature;
  return base::Marshal(j);
}

}  // namespace veltrin::testing
