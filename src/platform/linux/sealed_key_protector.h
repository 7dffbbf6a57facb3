// Protection of data at rest on Linux: XChaCha20-Poly1305 under a random 32-byte key kept in a
// private key file (0600, owned by the process's user). The machine scope (the service's data)
// and the user scope (the credential vault) differ only in their names, associated data, errors
// and what they do with a key file that exists but cannot be used.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/protector.h"

namespace veltrin::platform::linux {

// A key file that exists but is not a usable key: a symbolic link, not a regular file, the
// wrong size, owned by another user or readable by group or others.
enum class DamagedKey {
  // An error for both calls, never replaced: sealed data may depend on it, and only an
  // administrator who removes the file may give that data up.
  Keep,
  // Protect replaces it with a fresh key (what it sealed cannot be opened anyway); Unprotect
  // fails with the scope's Unprotect error.
  Replace,
};

struct KeyScope {
  std::string name;        // "machine key": the start of every message about the key
  std::string associated;  // bound to every sealed item; changing it loses all sealed data
  Error unprotect;         // anything that does not authenticate
  Error missing;           // Unprotect without a key file
  Error damaged;           // a damaged key under DamagedKey::Keep
  DamagedKey onDamaged = DamagedKey::Keep;
  bool createFolder = false;  // Protect creates the key's folder (owner-only) when missing
};

class SealedKeyProtector : public Protector {
public:
  // keyPath is read on first use. Protect creates the key when the file does not exist; of
  // several processes doing so at once exactly one key wins and all of them use it.
  SealedKeyProtector(std::filesystem::path keyPath, KeyScope scope);
  ~SealedKeyProtector() override;
  SealedKeyProtector(const SealedKeyProtector&) = delete;
  SealedKeyProtector& operator=(const SealedKeyProtector&) = delete;

  Result<std::string> Protect(std::string_view plain) override;
  // scope.missing when the key file does not exist; scope.unprotect for anything that does not
  // authenticate.
  Result<std::string> Unprotect(std::string_view sealed) override;

private:
  Error loadKeyLocked(bool create);
  std::mutex mu_;
  std::filesystem::path keyPath_;
  KeyScope scope_;
  unsigned char key_[32];
  bool haveKey_ = false;
};

}  // namespace veltrin::platform::linux
