// Data protection on Windows through DPAPI. Machine scope (the service's files): any process of
// this machine may open what it seals, and the data directory's access list keeps the files
// private. User scope (the credential vault): only the same Windows user opens it again. Data
// sealed on another machine, by another user, under other entropy, or damaged, does not open.
#pragma once

#include <string>

#include "platform/protector.h"

namespace veltrin::platform::windows {

// The vault's application entropy: it never changes between versions, or every vault item the
// user has is lost.
inline constexpr const char* kVaultEntropy = "Veltrin.CredentialVault.v001";

struct DpapiOptions {
  bool machine = true;       // false: the current user's scope
  std::string entropy;       // mixed into the key; the same bytes are needed to unprotect
  std::wstring description;  // stored in the blob for the system's own tools
};

class DpapiProtector : public Protector {
public:
  explicit DpapiProtector(DpapiOptions opts = {});
  Result<std::string> Protect(std::string_view plain) override;
  Result<std::string> Unprotect(std::string_view sealed) override;

private:
  DpapiOptions opts_;
};

// The credential vault's protector: user scope, the description "Veltrin", kVaultEntropy.
DpapiOptions UserVaultScope();

}  // namespace veltrin::platform::windows
