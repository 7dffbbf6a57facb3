#include "platform/linux/user_protector.h"

#include "platform/linux/fd.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace veltrin::platform::linux {

const Error ErrUserUnprotect = errors::New("unprotect: damaged or sealed under another user's key");
const Error ErrNoUserKey = errors::New("vault key missing");

namespace {

namespace fs = std::filesystem;

constexpr unsigned char kFormat = 1;
constexpr size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The application entropy: it never changes between versions, or every vault item is lost.
constexpr std::string_view kEntropy = "Veltrin.CredentialVault.v001";

static_assert(kKeySize == 32);
static_assert(kEntropy.size() == 28);

Error sysError(const std::string& op, const std::string& path, int err) {
  return errors::New(op + " " + path + ": " + std::strerror(err));
}


enum class KeyState { ok, missing, damaged };

// Reads the key file. A symbolic link, a file of the wrong size or another user's file is
// damaged: none of them can be a key this user made.
Result<KeyState> readKey(const std::string& path, unsigned char* key) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return KeyState::missing;
    if (errno == ELOOP) return KeyState::damaged;
    return sysError("open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sysError("stat", path, errno);
  if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize) || st.st_uid != ::geteuid()) {
    return KeyState::damaged;
  }
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(fd.get(), key + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read", path, errno);
    if (n == 0) return KeyState::damaged;
    got += static_cast<size_t>(n);
  }
  return KeyState::ok;
}

Error makeDirs(const fs::path& dir) {
  fs::path built;
  for (const fs::path& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return sysError("create", built.string(), errno);
  }
  return {};
}

// Writes a fresh key to a private temporary file and moves it into place: linked when no key
// exists (link fails if another process won the race, whose key is then used) or renamed over a
// damaged one.
Error publishKey(const std::string& path, bool replace) {
  unsigned char key[kKeySize];
  randombytes_buf(key, sizeof key);
  unsigned char tag[8];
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
    if (::write(fd.get(), key, sizeof key) != static_cast<ssize_t>(sizeof key)) err = sysError("write", tmp, errno ? errno : EIO);
    if (!err && ::fsync(fd.get()) != 0) err = sysError("sync", tmp, errno);
  }
  sodium_memzero(key, sizeof key);
  if (!err && replace && ::rename(tmp.c_str(), path.c_str()) != 0) err = sysError("rename", tmp, errno);
  if (!err && !replace && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) err = sysError("link", path, errno);
  ::unlink(tmp.c_str());
  return err;
}

}  // namespace

Result<fs::path> UserDataDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg) / "veltrin";
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return fs::path(home) / ".local" / "share" / "veltrin";
  }
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) {
    return errors::New("user data folder: no home folder");
  }
  return fs::path(pw.pw_dir) / ".local" / "share" / "veltrin";
}

Result<VaultPaths> DefaultVaultPaths() {
  Result<fs::path> data = UserDataDir();
  if (!data) return data.error();
  return VaultPaths{*data / "vault", *data / kUserKeyFile};
}

UserProtector::UserProtector(fs::path keyPath) : keyPath_(std::move(keyPath)) {}

UserProtector::~UserProtector() { sodium_memzero(key_, sizeof key_); }

Error UserProtector::loadKeyLocked(bool create) {
  if (haveKey_) return {};
  if (sodium_init() < 0) return errors::New("vault key: crypto library failed to start");
  const std::string path = keyPath_.string();
  Result<KeyState> state = readKey(path, key_);
  if (!state) return state.error();
  if (*state != KeyState::ok) {
    if (!create) {
      if (*state == KeyState::missing) return errors::WithText(ErrNoUserKey, "vault key missing: " + path);
      return errors::WithText(ErrUserUnprotect, "vault key damaged: " + path);
    }
    if (Error e = makeDirs(keyPath_.parent_path())) return errors::Wrap(e, "vault key");
    if (Error e = publishKey(path, *state == KeyState::damaged)) return errors::Wrap(e, "vault key");
    state = readKey(path, key_);
    if (!state) return state.error();
    if (*state != KeyState::ok) return errors::New("vault key: cannot be created at " + path);
  }
  haveKey_ = true;
  return {};
}

Result<std::string> UserProtector::Protect(std::string_view plain) {
  std::lock_guard lk(mu_);
  if (Error e = loadKeyLocked(true)) return e;
  std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  p[0] = kFormat;
  unsigned char* nonce = p + 1;
  randombytes_buf(nonce, kNonceSize);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceSize, &written,
                                             reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                             reinterpret_cast<const unsigned char*>(kEntropy.data()), kEntropy.size(),
                                             nullptr, nonce, key_);
  out.resize(1 + kNonceSize + static_cast<size_t>(written));
  return out;
}

Result<std::string> UserProtector::Unprotect(std::string_view sealed) {
  std::lock_guard lk(mu_);
  if (Error e = loadKeyLocked(false)) return e;
  if (sealed.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(sealed[0]) != kFormat) {
    return ErrUserUnprotect;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(sealed.data());
  const unsigned char* nonce = p + 1;
  const size_t cipherLen = sealed.size() - 1 - kNonceSize;
  std::string out(cipherLen - kTagSize, '\0');
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out.data()), &written, nullptr,
                                                 nonce + kNonceSize, cipherLen,
                                                 reinterpret_cast<const unsigned char*>(kEntropy.data()),
                                                 kEntropy.size(), nonce, key_) != 0) {
    return ErrUserUnprotect;
  }
  out.resize(static_cast<size_t>(written));
  return out;
}

}  // namespace veltrin::platform::linux
