// The update feeds the backend hosts: signed manifests (Ed25519 over the canonical bytes the
// client's update module defines) and their package files for Windows and Linux, plus the tampered variants tests need
// — "tampered" (the manifest changed after signing) and "tampered-package" (a package whose
// bytes no longer match the signed digest).
#pragma once

#include <string>

#include "base/result.h"

namespace veltrin::devbackend {

// Reads the 64-byte Ed25519 secret key (hex) from keyFile, making a new one (mode 0600) when
// the file does not exist; returns the public half as hex.
Result<std::string> LoadOrMakeSigningKey(const std::string& keyFile, std::string& secretHex);

// Writes the feeds "good", "tampered" and "tampered-package" under outDir, each holding
// downloads/windows/latest.json and downloads/linux/latest.json with their packages, the
// packages' URLs under https://<host>/downloads/. Returns the public key (hex).
Result<std::string> MakeFeeds(const std::string& outDir, const std::string& keyFile, const std::string& version,
                              const std::string& host);

}  // namespace veltrin::devbackend
