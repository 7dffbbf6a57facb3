// The update feeds the backend hosts: signed manifests (Ed25519 over the canonical bytes the
// client's update module defines) and their package files for Windows and Linux, plus the
// tampered variants tests need — "tampered" (the manifest changed after signing) and
// "tampered-package" (a package whose bytes no longer match the signed digest). The Linux
// package is a real Debian package when one is given, else a stand-in like the Windows one.
#pragma once

#include <string>

#include "base/result.h"

namespace veltrin::devbackend {

// Reads the 64-byte Ed25519 secret key (hex) from keyFile, making a new one (mode 0600) when
// the file does not exist; returns the public half as hex.
Result<std::string> LoadOrMakeSigningKey(const std::string& keyFile, std::string& secretHex);

struct FeedOptions {
  std::string outDir;
  std::string keyFile;
  // The release the manifests announce; empty: the one after this build (its next patch
  // version), so that a development world always offers an update.
  std::string version;
  std::string host = "www.veltrin.net";
  // A Debian package of that release, published as the Linux installer under its own file
  // name; empty: a stand-in. It is checked (an ar archive starting with debian-binary, a name
  // the update host serves, at most the installer limit) before anything is written.
  std::string debPackage;
};

// This build's version with the patch number one higher.
std::string NextRelease();

// Writes the feeds "good", "tampered" and "tampered-package" under outDir, each holding
// downloads/windows/latest.json and downloads/linux/latest.json with their packages, the
// packages' URLs under https://<host>/downloads/. Returns the public key (hex).
Result<std::string> MakeFeeds(const FeedOptions& o);

}  // namespace veltrin::devbackend
