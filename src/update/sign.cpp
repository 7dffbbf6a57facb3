/*
 * Signs and verifies update manifests with libsodium's detached Ed25519 signatures. Canonical
 * turns a manifest into fixed-order JSON without its signature, and those exact bytes are what
 * Sign signs and what Verify checks again. Encode adds the base64 signature after the canonical
 * members to give the published text. Public keys come from hex (ParsePublicKey), from the build
 * (EmbeddedPublicKey) or from a 32-byte seed (PublicKeyFromSeed), the same seed that Sign takes.
 */
#include <sodium.h>

#include "base/json.h"
#include "update/build_config.h"
#include "update/manifest.h"
#include "update/text.h"

namespace veltrin::update {

const Error ErrManifestSignature = errors::New("manifest signature");

namespace {

// Members are added as url, sha256, then size only when non-zero, so a zero size is absent from
// the signed text rather than written as 0.
base::OrderedJson assetJSON(const Asset& a) {
  base::OrderedJson j;
  j["url"] = a.URL;
  j["sha256"] = a.SHA256;
  if (a.Size != 0) j["size"] = a.Size;
  return j;
}

// sodium_init may be called again and again; it returns 1 once already set up and -1 only on
// failure, so each crypto entry point calls it first.
bool sodiumReady() { return sodium_init() >= 0; }

}  // namespace

// Signer and verifier must produce the same bytes: members follow insertion order, and empty
// optional members are left out entirely, never written empty. The signature is never part of the
// signed text.
veltrin::Result<std::string> Canonical(const Manifest& m) {
  base::OrderedJson j = base::OrderedJson::object();
  j["version"] = m.Version;
  if (!m.Notes.empty()) {
    base::OrderedJson notes = base::OrderedJson::object();
    for (const auto& [lang, text] : m.Notes) notes[lang] = text;  // std::map: ascending byte order
    j["notes"] = std::move(notes);
  }
  if (m.X64) j["x64"] = assetJSON(*m.X64);
  if (m.ARM64) j["arm64"] = assetJSON(*m.ARM64);
  if (!m.MinSupported.empty()) j["min_supported"] = m.MinSupported;
  return base::Marshal(j);
}

veltrin::Result<std::string> Encode(const Manifest& m) {
  veltrin::Result<std::string> canonical = Canonical(m);
  if (!canonical) return canonical.error();
  // Parsing the canonical text back and appending keeps the signed members exactly as Canonical
  // wrote them, with the signature added after them.
  base::OrderedJson j = base::OrderedJson::parse(*canonical);
  j["signature"] = m.Signature;
  return base::Marshal(j);
}

veltrin::Result<base::Bytes> ParsePublicKey(std::string_view hex) {
  veltrin::Result<base::Bytes> key = base::DecodeHex(TrimSpace(hex));
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) return errors::New("public key must be 64 hex characters");
  return key;
}

Error Verify(const base::Bytes& publicKey, const Manifest& m) {
  // Wrong key length and unsigned manifests fail before any decoding. Every signature problem maps
  // to ErrManifestSignature; only a Canonical failure returns its own error.
  if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || m.Signature.empty()) return ErrManifestSignature;
  veltrin::Result<base::Bytes> sig = base::DecodeBase64(m.Signature);
  if (!sig || sig->size() != crypto_sign_BYTES) return ErrManifestSignature;
  veltrin::Result<std::string> msg = Canonical(m);
  if (!msg) return msg.error();
  if (!sodiumReady()) return ErrManifestSignature;
  // The message is rebuilt from the parsed manifest, so changing any signed member, such as an
  // asset URL or the notes, makes verification fail.
  if (crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(msg->data()), msg->size(),
                                  publicKey.data()) != 0) {
    return ErrManifestSignature;
  }
  return {};
}

veltrin::Result<base::Bytes> EmbeddedPublicKey() {
  // A bad build constant reports as a signature failure, because no manifest can be trusted
  // without this key.
  veltrin::Result<base::Bytes> key = base::DecodeHex(build::kPublicKeyHex);
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) return ErrManifestSignature;
  return key;
}

veltrin::Result<base::Bytes> PublicKeyFromSeed(const base::Bytes& seed) {
  if (seed.size() != crypto_sign_SEEDBYTES) return errors::New("key seed must be 32 bytes");
  if (!sodiumReady()) return errors::New("crypto library unavailable");
  base::Bytes pk(crypto_sign_PUBLICKEYBYTES);
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk.data(), sk, seed.data());
  // Only the public half is needed; the secret key is wiped before returning.
  sodium_memzero(sk, sizeof sk);
  return pk;
}

veltrin::Result<std::string> Sign(const base::Bytes& seed, const Manifest& m) {
  if (seed.size() != crypto_sign_SEEDBYTES) return errors::New("key seed must be 32 bytes");
  if (!sodiumReady()) return errors::New("crypto library unavailable");
  veltrin::Result<std::string> msg = Canonical(m);
  if (!msg) return msg.error();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed.data());
  unsigned char sig[crypto_sign_BYTES];
  // Ed25519 is deterministic, so the same seed and manifest always give the same 64-byte signature
  // and the same base64 text.
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg->data()), msg->size(), sk);
  sodium_memzero(sk, sizeof sk);
  return base::EncodeBase64(sig, sizeof sig);
}

}  // namespace veltrin::update
