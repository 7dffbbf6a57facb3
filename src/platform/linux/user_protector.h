// User-scope protection of the credential vault on Linux: XChaCha20-Poly1305 under a random
// per-user key ("vault.key", 0600, in the user's data folder), with the fixed application
// entropy as associated data. Another user's files, damage or a changed entropy fail to open.
#pragma once

#include <filesystem>

#include "platform/linux/sealed_key_protector.h"

namespace veltrin::platform::linux {

inline constexpr const char* kUserKeyFile = "vault.key";

// "unprotect: damaged or sealed under another user's key"
extern const Error ErrUserUnprotect;
// "vault key missing": nothing was ever sealed by this user here.
extern const Error ErrNoUserKey;

// The user's data folder for the application: $XDG_DATA_HOME/veltrin when XDG_DATA_HOME is an
// absolute path, else ~/.local/share/veltrin. Not created here.
Result<std::filesystem::path> UserDataDir();

// Where the credential vault lives: its item folder ("vault") and the key of the user's
// protector ("vault.key"), both in UserDataDir().
struct VaultPaths {
  std::filesystem::path Dir;
  std::filesystem::path Key;
};
Result<VaultPaths> DefaultVaultPaths();

// Protect creates the key (and its folder, owner-only) when the file does not exist. A damaged
// key file is replaced by Protect: what it sealed cannot be opened anyway, and the vault's items
// are only a sign-in away. Unprotect gives ErrNoUserKey without a key file and ErrUserUnprotect
// for anything that does not authenticate.
class UserProtector : public SealedKeyProtector {
public:
  explicit UserProtector(std::filesystem::path keyPath);
};

}  // namespace veltrin::platform::linux
