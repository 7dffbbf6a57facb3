// Machine-scope protection on Linux: XChaCha20-Poly1305 under a random 32-byte key kept in the
// root-only data directory ("machine.key", 0600). Data sealed here opens only with this
// machine's key; random bytes, damage or another machine's key fail to unprotect.
#pragma once

#include <filesystem>

#include "platform/linux/sealed_key_protector.h"

namespace veltrin::platform::linux {

inline constexpr const char* kMachineKeyFile = "machine.key";

// "unprotect: data is damaged or was sealed under another machine key"
extern const Error ErrUnprotect;
// "machine key missing": there is nothing to open sealed data with.
extern const Error ErrNoMachineKey;
// "machine key damaged": the key file exists but is not a key, or is not private (another owner,
// or readable by group or others); it is left for an administrator.
extern const Error ErrMachineKeyDamaged;

// A key file that exists but is damaged is an error for both calls and is never replaced:
// sealed data may depend on it, and only an administrator who removes it may give that data up.
// Unprotect gives ErrNoMachineKey when the key file does not exist and ErrUnprotect for anything
// that does not authenticate.
class MachineProtector : public SealedKeyProtector {
public:
  explicit MachineProtector(std::filesystem::path keyPath);
};

}  // namespace veltrin::platform::linux
