/*
 * Finds the per-user data folder from XDG_DATA_HOME, then HOME, then the password entry of the
 * effective user. It derives the vault's item folder and key file inside that folder. It also
 * configures the shared sealed-key protector for the user's vault key.
 */
#include "platform/linux/user_protector.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace veltrin::platform::linux {

const Error ErrUserUnprotect = errors::New("unprotect: damaged or sealed under another user's key");
const Error ErrNoUserKey = errors::New("vault key missing");

namespace fs = std::filesystem;

Result<fs::path> UserDataDir() {
  // Only absolute values count. An empty or relative XDG_DATA_HOME falls through to HOME, and a
  // relative HOME falls through to the password database.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg) / "veltrin";
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return fs::path(home) / ".local" / "share" / "veltrin";
  }
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // A lookup failure, a missing entry or an empty home field gives an error instead of a path.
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

// The associated data is the application entropy: it never changes between versions, or every
// vault item is lost. The key's folder is created when missing.
UserProtector::UserProtector(fs::path keyPath)
    : SealedKeyProtector(std::move(keyPath), {"vault key", "Veltrin.CredentialVault.v001", ErrUserUnprotect,
                                              ErrNoUserKey, ErrUserUnprotect, DamagedKey::Replace, true}) {}

}  // namespace veltrin::platform::linux
