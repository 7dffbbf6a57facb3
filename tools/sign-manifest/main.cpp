// veltrin-sign-manifest: the release side of the update feed.
//   keygen KEYFILE             new Ed25519 key; KEYFILE (created 0600, never replaced) gets the
//                              32-byte seed as hex, the public key is printed as hex
//   sign KEYFILE MANIFEST      checks MANIFEST and prints it with "signature" set
//   verify PUBKEY-HEX MANIFEST exit 0 when it parses and its signature holds, else 1
// Exit status 2 is a usage error.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/codec.h"
#include "base/files.h"
#include "base/json.h"
#include "update/manifest.h"
#include "update/text.h"

namespace {

using namespace veltrin;
namespace fs = std::filesystem;

int usage() {
  std::cerr << "usage: veltrin-sign-manifest keygen KEYFILE\n"
               "       veltrin-sign-manifest sign KEYFILE MANIFEST\n"
               "       veltrin-sign-manifest verify PUBKEY-HEX MANIFEST\n";
  return 2;
}

int fail(const std::string& text) {
  std::cerr << "veltrin-sign-manifest: " << text << "\n";
  return 1;
}

// Seeds are wiped from memory when they go.
struct Seed {
  base::Bytes bytes;
  ~Seed() {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  }
};

// The key file is created with owner-only access in the call that makes it, so there is no moment
// at which another user could open it; an existing file or link is never replaced.
Error writeNewKey(const fs::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errors::New("create " + path.string() + ": " + std::strerror(errno));
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(path.c_str());
    return errors::New("write " + path.string() + ": failed");
  }
  return {};
}

int keygen(const fs::path& keyFile) {
  Seed seed{base::Bytes(crypto_sign_SEEDBYTES)};
  randombytes_buf(seed.bytes.data(), seed.bytes.size());
  Result<base::Bytes> pub = update::PublicKeyFromSeed(seed.bytes);
  if (!pub) return fail(pub.error().Text());
  std::string hex = base::EncodeHex(seed.bytes) + "\n";
  Error err = writeNewKey(keyFile, hex);
  sodium_memzero(hex.data(), hex.size());
  if (err) return fail(err.Text());
  std::cout << base::EncodeHex(*pub) << "\n";
  return 0;
}

Result<update::Manifest> readManifest(const fs::path& path) {
  Result<std::string> data = base::ReadFile(path, update::kMaxManifestBytes + 1);
  if (!data) return data.error();
  return update::ParseManifest(*data);
}

int sign(const fs::path& keyFile, const fs::path& manifestFile) {
  Result<std::string> text = base::ReadFile(keyFile, 1024);
  if (!text) return fail(text.error().Text());
  Result<base::Bytes> decoded = base::DecodeHex(update::TrimSpace(*text));
  sodium_memzero(text->data(), text->size());
  if (!decoded || decoded->size() != crypto_sign_SEEDBYTES) return fail(keyFile.string() + ": not a key file");
  Seed seed{std::move(*decoded)};
  Result<update::Manifest> m = readManifest(manifestFile);
  if (!m) return fail(m.error().Text());
  Result<std::string> sig = update::Sign(seed.bytes, *m);
  if (!sig) return fail(sig.error().Text());
  Result<std::string> canonical = update::Canonical(*m);
  if (!canonical) return fail(canonical.error().Text());
  // Only the signed members are written out, so nothing unsigned travels with the feed.
  base::OrderedJson out = base::OrderedJson::parse(*canonical);
  out["signature"] = *sig;
  std::cout << base::MarshalIndent(out) << "\n";
  return 0;
}

int verify(const std::string& pubHex, const fs::path& manifestFile) {
  // A mistyped key must not read as a forged manifest.
  Result<base::Bytes> key = base::DecodeHex(pubHex);
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES) {
    return fail("public key: not an Ed25519 public key (" + std::to_string(2 * crypto_sign_PUBLICKEYBYTES) +
                " hex digits)");
  }
  Result<update::Manifest> m = readManifest(manifestFile);
  if (!m) return fail(m.error().Text());
  if (Error e = update::Verify(*key, *m)) return fail(e.Text());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return fail("crypto library unavailable");
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "keygen" && argc == 3) return keygen(argv[2]);
  if (cmd == "sign" && argc == 4) return sign(argv[2], argv[3]);
  if (cmd == "verify" && argc == 4) return verify(argv[2], argv[3]);
  return usage();
}
