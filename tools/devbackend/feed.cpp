/*
 * MakeFeeds resolves the release version and the Linux package, then loads or creates the Ed25519
 * key. It calls writeFeed once per variant. For each platform, writeFeed builds a manifest, signs
 * its canonical bytes, spoils the manifest or package for the tampered variants, and writes the
 * package and then latest.json atomically. The secret key travels as hex only within MakeFeeds and
 * is zeroed afterwards, also when a write fails. The Windows package is always generated text; the
 * Linux one is generated unless a .deb is given.
 */
#include "devbackend/feed.h"

#include <sodium.h>

#include <array>
#include <cctype>
#include <filesystem>

#include "base/codec.h"
#include "base/files.h"
#include "base/json.h"
#include "base/version.h"
#include "update/manifest.h"
#include "update/semver.h"

namespace veltrin::devbackend {
namespace {

namespace fs = std::filesystem;

// This is mode 0644: owner read and write, read for everyone else, so whatever serves the files
// can read them.
constexpr fs::perms kPublic =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

std::string sha256Hex(const std::string& data) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return base::EncodeHex(d.data(), d.size());
}

// The hex key is decoded on every call, and the detached signature is returned as base64.
std::string sign(const std::string& secretHex, const std::string& bytes) {
  Result<base::Bytes> sk = base::DecodeHex(secretHex);
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       sk->data());
  return base::EncodeBase64(sig.data(), sig.size());
}

// A package stand-in: recognisable text, 64 KiB, different per platform and version.
std::string packageBytes(const std::string& platform, const std::string& version) {
  // The line repeats until the size reaches 64 KiB, so the size is the first multiple of the line
  // length at or above 65536, and it differs with the version's length.
  std::string line = "Veltrin " + version + " development update package for " + platform + "\n";
  std::string out;
  while (out.size() < 64 * 1024) out += line;
  return out;
}

// A name the update host serves as one path segment.
bool servableName(std::string_view s) {
  // "." and ".." are rejected separately because they consist only of allowed characters.
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

struct Platform {
  std::string dir, file, package;
};

// The Debian package to publish, read and checked: an ar archive whose first member is
// debian-binary, as every .deb is.
Result<Platform> debPlatform(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  if (!servableName(name) || !name.ends_with(".deb")) {
    return errors::New(path + ": a package name of letters, digits, '.', '-' and '_' ending in .deb is needed");
  }
  // Reading one byte past the limit lets a file of exactly the limit pass while a larger one is
  // caught without reading all of it.
  Result<std::string> data = base::ReadFile(path, static_cast<size_t>(update::kMaxInstallerBytes) + 1);
  if (!data) return data.error();
  if (data->size() > static_cast<size_t>(update::kMaxInstallerBytes))
    return errors::New(path + ": larger than 256 MiB");
  // "!<arch>\n" is the ar magic, and a .deb's first member header begins with the name
  // debian-binary right after it.
  if (!data->starts_with("!<arch>\ndebian-binary")) return errors::New(path + ": not a Debian package");
  return Platform{"linux", name, std::move(*data)};
}

Error writeFeed(const fs::path& root, const std::string& secretHex, const FeedOptions& o, const Platform& linuxPkg,
                const std::string& variant) {
  // The Windows package is regenerated on each writeFeed call and so is identical across variants.
  Platform windows{"windows", "Veltrin-Setup-" + o.version + ".exe", packageBytes("windows", o.version)};
  for (const Platform& p : {windows, linuxPkg}) {
    fs::path dir = root / variant / "downloads" / p.dir;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return errors::New("create " + dir.string() + ": " + ec.message());
    // A local copy, so flipping a byte for one variant leaves linuxPkg intact for the others.
    std::string package = p.package;
    update::Manifest m;
    m.Version = o.version;
    m.Notes = {{"en", "Faster connections and fixes."}, {"sv", "Snabbare anslutningar och rättningar."}};
    m.X64 = update::Asset{"https://" + o.host + "/downloads/" + p.dir + "/" + p.file, sha256Hex(package),
                          static_cast<std::int64_t>(package.size())};
    m.MinSupported = "0.3.0";
    Result<std::string> canonical = update::Canonical(m);
    if (!canonical) return canonical.error();
    // The signature covers the untampered manifest: the version change for "tampered" happens only
    // afterwards, so the signature no longer matches.
    m.Signature = sign(secretHex, *canonical);
    if (variant == "tampered") m.Version = "9.9.9";  // changed after signing
    // This flips the lowest bit of the middle byte after the digest and size were taken at m.X64.
    // The size still matches, but the SHA-256 does not.
    if (variant == "tampered-package") package[package.size() / 2] ^= 0x01;
    Result<std::string> published = update::Encode(m);
    if (!published) return published.error();
    // Reparsing into OrderedJson keeps the key order of the encoded manifest while indenting it.
    std::string text = base::MarshalIndent(base::OrderedJson::parse(*published)) + "\n";
    // The package first: a feed republished into a running world never names a missing file.
    if (Error e = base::WriteFileAtomic(dir / p.file, package, kPublic)) return e;
    if (Error e = base::WriteFileAtomic(dir / "latest.json", text, kPublic)) return e;
  }
  return {};
}

}  // namespace

Result<std::string> LoadOrMakeSigningKey(const std::string& keyFile, std::string& secretHex) {
  if (sodium_init() < 0) return errors::New("libsodium did not start");
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  Result<std::string> text = base::ReadFile(keyFile, 1024);
  if (text) {
    std::string t = *text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    Result<base::Bytes> raw = base::DecodeHex(t);
    if (!raw || raw->size() != sk.size()) return errors::New(keyFile + ": not a hex Ed25519 secret key");
    std::copy(raw->begin(), raw->end(), sk.begin());
    // An Ed25519 secret key of 64 bytes carries its public half, so it is derived rather than
    // stored.
    crypto_sign_ed25519_sk_to_pk(pk.data(), sk.data());
  } else if (errors::Is(text.error(), errors::ErrNotExist)) {
    crypto_sign_keypair(pk.data(), sk.data());
    if (Error e = base::WriteFileAtomic(keyFile, base::EncodeHex(sk.data(), sk.size()) + "\n")) return e;
  } else {
    return text.error();
  }
  secretHex = base::EncodeHex(sk.data(), sk.size());
  // Only the local copy is wiped; the caller's secretHex still holds the key.
  sodium_memzero(sk.data(), sk.size());
  return base::EncodeHex(pk.data(), pk.size());
}

// A build 1.4.2 yields 1.4.3, with any pre-release tag dropped. A version that does not parse is
// returned unchanged.
std::string NextRelease() {
  Result<update::Version> v = update::ParseVersion(base::kVersion);
  if (!v) return base::kVersion;
  v->Patch++;
  v->Pre.clear();
  return v->String();
}

Result<std::string> MakeFeeds(const FeedOptions& given) {
  FeedOptions o = given;
  if (o.version.empty()) o.version = NextRelease();
  // Validated before any key or file is touched.
  if (!update::ParseVersion(o.version)) return errors::New("version " + o.version + " is not MAJOR.MINOR.PATCH");
  Platform linuxPkg{"linux", "veltrin_" + o.version + "_amd64.deb", packageBytes("linux", o.version)};
  if (!o.debPackage.empty()) {
    Result<Platform> deb = debPlatform(o.debPackage);
    if (!deb) return deb.error();
    linuxPkg = std::move(*deb);
  }
  std::string secretHex;
  Result<std::string> pub = LoadOrMakeSigningKey(o.keyFile, secretHex);
  if (!pub) return pub.error();
  Error err;
  for (const char* variant : {"good", "tampered", "tampered-package"}) {
    // Stops at the first failing variant; feeds written by earlier variants stay on disk.
    if ((err = writeFeed(o.outDir, secretHex, o, linuxPkg, variant))) break;
  }
  // Zeroed on both the success and the failure path, before err is examined.
  sodium_memzero(secretHex.data(), secretHex.size());
  if (err) return err;
  return *pub;
}

}  // namespace veltrin::devbackend
