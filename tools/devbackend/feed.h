// The update feeds the backend hosts: signed manifests (Ed25519 over the manifest's canonical
// bytes) and their package files for Windows and Linux, plus the tampered variants tests need
// — "tampered" (the manifest changed after signing) and "tampered-package" (a package whose
// bytes no longer match the signed digest).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace veltrin::devbackend {

struct FeedAsset {
  std::string url;
  std::string sha256;  // lower-case hex
  std::int64_t size = 0;
};

struct FeedManifest {
  std::string version;
  std::map<std::string, std::string> notes;  // ordered by key, as the canonical form wants
  std::optional<FeedAsset> x64, arm64;
  std::string minSupported;
};

// The signed bytes: compact JSON of version, notes, x64, arm64, min_supported in that order,
// each left out when empty, escaped like Go's encoder.
std::string CanonicalManifest(const FeedManifest& m);
// The manifest as published: the canonical members and "signature".
base::OrderedJson SignedManifest(const FeedManifest& m, const std::string& signatureBase64);

// Reads the 64-byte Ed25519 secret key (hex) from keyFile, making a new one (mode 0600) when
// the file does not exist; returns the public half as hex.
Result<std::string> LoadOrMakeSigningKey(const std::string& keyFile, std::string& secretHex);

// Writes the feeds "good", "tampered" and "tampered-package" under outDir, each holding
// downloads/windows/latest.json and downloads/linux/latest.json with their packages, the
// packages' URLs under https://<host>/downloads/. Returns the public key (hex).
Result<std::string> MakeFeeds(const std::string& outDir, const std::string& keyFile, const std::string& version,
                              const std::string& host);

}  // namespace veltrin::devbackend
