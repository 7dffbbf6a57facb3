#include "platform/linux/machine_protector.h"

#include "platform/linux/fd.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veltrin::platform::linux {

const Error ErrUnprotect = errors::New("unprotect: data is damaged or was sealed under another machine key");
const Error ErrNoMachineKey = errors::New("machine key missing");
const Error ErrMachineKeyDamaged = errors::New("machine key damaged");

namespace {

constexpr unsigned char kFormat = 1;
constexpr size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// Binds sealed data to this use, so nothing sealed under the same key for another purpose opens.
constexpr std::string_view kAssociated = "veltrin machine data v1";

static_assert(kKeySize == 32);

Error sysError(const std::string& op, const std::string& path, int err) {
  return errors::New(op + " " + path + ": " + std::strerror(err));
}

Error sodiumReady() {
  static const int rc = sodium_init();
  if (rc < 0) return errors::New("machine key: crypto library failed to start");
  return {};
}

std::string octal(unsigned mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", mode);
  return buf;
}


Error writeAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return errors::New(std::string("write: ") + std::strerror(w < 0 ? errno : EIO));
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// Reads the key file into key. ENOENT is reported through missing, not as an error.
Error readKey(const std::string& path, unsigned char* key, bool& missing) {
  missing = false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) {
      missing = true;
      return {};
    }
    if (errno == ELOOP) return errors::WithText(ErrMachineKeyDamaged, "machine key " + path + " is a symbolic link");
    return sysError("open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sysError("stat", path, errno);
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize)) {
    return errors::WithText(ErrMachineKeyDamaged,
                            "machine key " + path + " is damaged (" + std::to_string(st.st_size) +
                                " bytes, want 32); remove it to start afresh, which gives up the data sealed under it");
  }
  // A key someone else owns or can read protects nothing (a planted folder taken over by
  // EnsureDataDir keeps its files' owners).
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return errors::WithText(ErrMachineKeyDamaged, "machine key " + path + " is not private (owner uid " +
                                                      std::to_string(st.st_uid) + ", mode " + octal(st.st_mode & 0777) +
                                                      ")");
  }
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(fd.get(), key + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read", path, errno);
    if (n == 0) return errors::WithText(ErrMachineKeyDamaged, "machine key " + path + " is damaged (short read)");
    got += static_cast<size_t>(n);
  }
  return {};
}

// Publishes a fresh key at path unless one is there already. The key is written to a private
// temporary file and hard-linked into place: link fails when path exists, so of several
// processes creating the key at once exactly one wins and the others read its key.
Error createKey(const std::string& path, bool& lost) {
  lost = false;
  unsigned char key[kKeySize];
  randombytes_buf(key, sizeof key);
  unsigned char tag[8];
  randombytes_buf(tag, sizeof tag);
  char hex[2 * sizeof tag + 1];
  sodium_bin2hex(hex, sizeof hex, tag, sizeof tag);
  std::string tmp = path + ".tmp." + hex;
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
  if (!err && ::link(tmp.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) {
      lost = true;
    } else {
      err = sysError("link", path, errno);
    }
  }
  ::unlink(tmp.c_str());
  return err;
}

}  // namespace

MachineProtector::MachineProtector(std::filesystem::path keyPath) : keyPath_(std::move(keyPath)) {}

MachineProtector::~MachineProtector() { sodium_memzero(key_, sizeof key_); }

Error MachineProtector::loadKeyLocked(bool create) {
  if (haveKey_) return {};
  if (Error e = sodiumReady()) return e;
  const std::string path = keyPath_.string();
  bool missing = false;
  if (Error e = readKey(path, key_, missing)) return e;
  if (missing) {
    if (!create) return errors::WithText(ErrNoMachineKey, "machine key missing: " + path);
    bool lost = false;
    if (Error e = createKey(path, lost)) return errors::Wrap(e, "machine key");
    if (Error e = readKey(path, key_, missing)) return e;
    if (missing) return errors::WithText(ErrNoMachineKey, "machine key vanished: " + path);
  }
  haveKey_ = true;
  return {};
}

Result<std::string> MachineProtector::Protect(std::string_view plain) {
  std::lock_guard lk(mu_);
  if (Error e = loadKeyLocked(true)) return e;
  std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  p[0] = kFormat;
  unsigned char* nonce = p + 1;
  randombytes_buf(nonce, kNonceSize);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + kNonceSize, &written, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(kAssociated.data()), kAssociated.size(), nullptr, nonce, key_);
  out.resize(1 + kNonceSize + static_cast<size_t>(written));
  return out;
}

Result<std::string> MachineProtector::Unprotect(std::string_view sealed) {
  std::lock_guard lk(mu_);
  if (Error e = loadKeyLocked(false)) return e;
  if (sealed.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(sealed[0]) != kFormat) {
    return ErrUnprotect;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(sealed.data());
  const unsigned char* nonce = p + 1;
  size_t cipherLen = sealed.size() - 1 - kNonceSize;
  std::string out(cipherLen - kTagSize, '\0');
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out.data()), &written, nullptr,
                                                 nonce + kNonceSize, cipherLen,
                                                 reinterpret_cast<const unsigned char*>(kAssociated.data()),
                                                 kAssociated.size(), nonce, key_) != 0) {
    return ErrUnprotect;
  }
  out.resize(static_cast<size_t>(written));
  return out;
}

}  // namespace veltrin::platform::linux
