/*
 * Seals and opens byte strings with XChaCha20-Poly1305 under a 32-byte key kept in a private file.
 * Protect and Unprotect both take mu_ and call loadKeyLocked, which reads the key into key_ once
 * per object. Protect may create a missing key, and may replace a damaged one if the scope allows
 * it; Unprotect never creates a key. readKey sorts the file into ok, missing or damaged, and
 * publishKey writes a fresh key through a temporary file. A sealed value is one format byte, a
 * 24-byte nonce, and then the ciphertext with its 16-byte tag.
 */
#include "platform/linux/sealed_key_protector.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/fd.h"

namespace veltrin::platform::linux {
namespace {

namespace fs = std::filesystem;

// The first byte of every sealed value; Unprotect rejects any other value.
constexpr unsigned char kFormat = 1;
constexpr size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

static_assert(kKeySize == 32);

Error sysError(const std::string& op, const std::string& path, int err) {
  return errors::New(op + " " + path + ": " + std::strerror(err));
}

// For example, mode 0640 gives "0640".
std::string octal(unsigned mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", mode);
  return buf;
}

Error writeAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // A write that returns 0 is reported as EIO so the loop cannot spin forever.
    if (w <= 0) return errors::New(std::string("write: ") + std::strerror(w < 0 ? errno : EIO));
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

enum class KeyState { ok, missing, damaged };

// What reading the key file found; why says what is wrong with a damaged one.
struct KeyRead {
  KeyState state = KeyState::ok;
  std::string why;
};

KeyRead damaged(std::string why) { return KeyRead{KeyState::damaged, std::move(why)}; }

// Reads the key file into key.
Result<KeyRead> readKey(const std::string& path, unsigned char* key) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing key is no error here; loadKeyLocked decides whether to create it.
    if (errno == ENOENT) return KeyRead{KeyState::missing, {}};
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link.
    if (errno == ELOOP) return damaged("is a symbolic link");
    return sysError("open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sysError("stat", path, errno);
  // Only a regular file of exactly 32 bytes passes; a 31-byte file is reported as "(31 bytes, want
  // 32)".
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize)) {
    return damaged("is damaged (" + std::to_string(st.st_size) +
                   " bytes, want 32); remove it to start afresh, which gives up the data sealed under it");
  }
  // A key someone else owns or can read protects nothing (a planted folder taken over keeps its
  // files' owners).
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return damaged("is not private (owner uid " + std::to_string(st.st_uid) + ", mode " + octal(st.st_mode & 0777) +
                   ")");
  }
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(fd.get(), key + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read", path, errno);
    // End of file before 32 bytes means the file shrank after fstat.
    if (n == 0) return damaged("is damaged (short read)");
    got += static_cast<size_t>(n);
  }
  return KeyRead{};
}

Error makeDirs(const fs::path& dir) {
  fs::path built;
  // The components are built up one at a time from the first, so every missing folder is created
  // with mode 0700; folders that already exist are accepted.
  for (const fs::path& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return sysError("create", built.string(), errno);
  }
  return {};
}

// Writes a fresh key to a private temporary file and moves it into place: hard-linked when no
// key exists (link fails when another process won the race, whose key is then used) or renamed
// over a damaged one.
Error publishKey(const std::string& path, bool replace) {
  unsigned char key[kKeySize];
  randombytes_buf(key, sizeof key);
  unsigned char tag[8];
  // 8 random bytes give a 16-digit hex suffix, and O_EXCL refuses a name that is already taken.
  randombytes_buf(tag, sizeof tag);
  char hex[2 * sizeof tag + 1];
  sodium_bin2hex(hex, sizeof hex, tag, sizeof tag);
  const std::string tmp = path + ".tmp." + hex;
  Error err;
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      sodium_memzero(key, sizeof key);
      return sysError("create", tmp, errno);
    }
    err = writeAll(fd.get(), key, sizeof key);
    if (!err && ::fsync(fd.get()) != 0) err = sysError("sync", tmp, errno);
  }
  sodium_memzero(key, sizeof key);
  if (!err && replace && ::rename(tmp.c_str(), path.c_str()) != 0) err = sysError("rename", tmp, errno);
  // EEXIST means another process published its key first; that counts as success, and the re-read
  // in loadKeyLocked then loads the other process's key. The temporary name is unlinked in every
  // case; after a link, path still holds the data.
  if (!err && !replace && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST)
    err = sysError("link", path, errno);
  ::unlink(tmp.c_str());
  return err;
}

}  // namespace

SealedKeyProtector::SealedKeyProtector(fs::path keyPath, KeyScope scope)
    : keyPath_(std::move(keyPath)), scope_(std::move(scope)) {}

// Clears the key bytes from memory when the object is destroyed.
SealedKeyProtector::~SealedKeyProtector() { sodium_memzero(key_, sizeof key_); }

Error SealedKeyProtector::loadKeyLocked(bool create) {
  // haveKey_ is set only after a key has been read and checked, so a failed load is retried on the
  // next call.
  if (haveKey_) return {};
  // The static local runs sodium_init once per process; it returns -1 only when it fails.
  static const int sodiumReady = sodium_init();
  if (sodiumReady < 0) return errors::New(scope_.name + ": crypto library failed to start");
  const std::string path = keyPath_.string();
  auto damagedError = [&](const KeyRead& r) {
    return errors::WithText(scope_.damaged, scope_.name + " " + path + " " + r.why);
  };
  Result<KeyRead> got = readKey(path, key_);
  if (!got) return got.error();
  // A damaged key is replaced only when the scope says so; otherwise it is reported as damaged and
  // left alone.
  const bool replace = got->state == KeyState::damaged && scope_.onDamaged == DamagedKey::Replace;
  if (got->state == KeyState::damaged && !replace) return damagedError(*got);
  if (got->state != KeyState::ok) {
    // Without create, nothing is written: a replaceable damaged key gives scope_.unprotect,
    // because nothing sealed under it can be opened, and a missing key gives scope_.missing.
    if (!create && replace) return errors::WithText(scope_.unprotect, scope_.name + " damaged: " + path);
    if (!create) return errors::WithText(scope_.missing, scope_.name + " missing: " + path);
    if (scope_.createFolder) {
      if (Error e = makeDirs(keyPath_.parent_path())) return errors::Wrap(e, scope_.name);
    }
    if (Error e = publishKey(path, replace)) return errors::Wrap(e, scope_.name);
    // The key is read again because the link may have lost the race, and this repeats the
    // ownership and mode checks on whatever is now in place.
    got = readKey(path, key_);
    if (!got) return got.error();
    if (got->state == KeyState::missing) return errors::WithText(scope_.missing, scope_.name + " vanished: " + path);
    if (got->state == KeyState::damaged) return damagedError(*got);
  }
  haveKey_ = true;
  return {};
}

Result<std::string> SealedKeyProtector::Protect(std::string_view plain) {
  std::lock_guard lk(mu_);
  if (Error e = loadKeyLocked(true)) return e;
  // For example, a 10-byte plain text needs 1 + 24 + 10 + 16 = 51 bytes.
  std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  p[0] = kFormat;
  unsigned char* nonce = p + 1;
  randombytes_buf(nonce, kNonceSize);
  unsigned long long written = 0;
  // The ciphertext goes right after the nonce, and scope_.associated is authenticated with it, so
  // a value sealed under one scope fails to open under another.
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + kNonceSize, &written, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(scope_.associated.data()), scope_.associated.size(), nullptr, nonce, key_);
  out.resize(1 + kNonceSize + static_cast<size_t>(written));
  return out;
}

Result<std::string> SealedKeyProtector::Unprotect(std::string_view sealed) {
  std::lock_guard lk(mu_);
  if (Error e = loadKeyLocked(false)) return e;
  // The minimum is 1 + 24 + 16 = 41 bytes; anything shorter, or with another format byte, fails
  // without decrypting.
  if (sealed.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(sealed[0]) != kFormat) {
    return scope_.unprotect;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(sealed.data());
  const unsigned char* nonce = p + 1;
  const size_t cipherLen = sealed.size() - 1 - kNonceSize;
  // The size check above ensures cipherLen is at least kTagSize, so this subtraction cannot wrap.
  std::string out(cipherLen - kTagSize, '\0');
  unsigned long long written = 0;
  // This fails for a wrong key, altered bytes, or different associated data, and all three give
  // the same scope_.unprotect error.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out.data()), &written, nullptr,
                                                 nonce + kNonceSize, cipherLen,
                                                 reinterpret_cast<const unsigned char*>(scope_.associated.data()),
                                                 scope_.associated.size(), nonce, key_) != 0) {
    return scope_.unprotect;
  }
  out.resize(static_cast<size_t>(written));
  return out;
}

}  // namespace veltrin::platform::linux
