// The signed update manifest: its records, the parser with its limits and checks, the address
// policy every manifest, redirect and installer address must pass, release notes by language,
// and the Ed25519 signature over the manifest's canonical bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/codec.h"
#include "base/result.h"

namespace veltrin::update {

// "manifest signature"
extern const Error ErrManifestSignature;

inline constexpr size_t kMaxManifestBytes = 65536;
inline constexpr std::int64_t kMaxInstallerBytes = 268435456;  // 256 MiB

// One installer download.
struct Asset {
  std::string URL;
  std::string SHA256;     // 64 hex digits; trimmed and lower-cased by validate
  std::int64_t Size = 0;  // exact byte size; 0 means not stated

  // Checks the address, the digest and the size; normalises SHA256 in place.
  Error validate();
};

struct Manifest {
  std::string Version;
  std::map<std::string, std::string> Notes;  // language code → release notes
  std::optional<Asset> X64;
  std::optional<Asset> ARM64;
  std::string MinSupported;
  std::string Signature;  // standard base64 of the 64-byte Ed25519 signature
};

// Decodes and checks a manifest (size, versions, at least one valid installer). The signature
// is not verified here.
veltrin::Result<Manifest> ParseManifest(std::string_view data);

// True only for an https address without user information or port on one of the two update
// hosts (exact names; sub-domains do not match).
bool AllowedURL(std::string_view text);

// The trimmed notes for lang, else for "en", else for "sv"; empty when none has text.
std::string NotesFor(const Manifest& m, std::string_view lang);

// The signed bytes: compact JSON of every member but "signature", in a fixed order, empty
// members left out, notes sorted by key, strings escaped as the feed's signer escapes them.
veltrin::Result<std::string> Canonical(const Manifest& m);

// The manifest as the feed publishes it: Canonical(m) with "signature" added, compact. Nothing
// outside the signed members is written.
veltrin::Result<std::string> Encode(const Manifest& m);

// A 32-byte public key from 64 hex characters (white space around them is ignored).
veltrin::Result<base::Bytes> ParsePublicKey(std::string_view hex);

// Checks m's signature over Canonical(m) with the 32-byte key; ErrManifestSignature otherwise.
Error Verify(const base::Bytes& publicKey, const Manifest& m);

// The release key built into the program; ErrManifestSignature when the build carries none.
veltrin::Result<base::Bytes> EmbeddedPublicKey();

// The signature (standard base64) of Canonical(m) under the key made from the 32-byte seed.
veltrin::Result<std::string> Sign(const base::Bytes& seed, const Manifest& m);

// The public key (32 bytes) that belongs to the 32-byte seed.
veltrin::Result<base::Bytes> PublicKeyFromSeed(const base::Bytes& seed);

// The two update hosts of this build, and the default address of the Linux feed.
std::string_view WebHost();
std::string_view AccountHost();
std::string DefaultManifestURL();

}  // namespace veltrin::update
