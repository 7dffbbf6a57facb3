// Device enrolment: this computer's WireGuard key pair registered once per backend session,
// re-used while the backend still lists it and replaced when the backend has forgotten or
// refused it; the device's tunnel configuration for a server; and the sign-out and
// account-deletion steps that clear the device record together with the tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "account/wgkey.h"
#include "api/client.h"
#include "base/context.h"
#include "ipc/protocol.h"
#include "vault/vault.h"

namespace veltrin::account {

class Service {
public:
  // All three are borrowed and must outlive the service.
  Service(api::Client& api, vault::CredentialVault& vault, Generator& keys) : API(api), Vault(vault), Keys(keys) {}

  api::Client& API;
  vault::CredentialVault& Vault;
  Generator& Keys;

  // The stored device record when it decodes and holds a private key.
  std::optional<vault::DeviceRecord> CurrentDevice();

  // The device record for the current session: the stored one while the backend lists it with
  // the same key, else a freshly registered key pair (one retry with a new pair when the
  // backend refuses the key). KindNotLoggedIn without tokens; backend errors as they came.
  Result<vault::DeviceRecord> EnsureDevice(const base::Context& ctx, std::string_view deviceName);

  // The tunnel configuration of this device for the server, enrolling first; a configuration
  // answered "not_found" enrols once more and asks again.
  Result<ipc::TunnelConfig> TunnelConfig(const base::Context& ctx, std::int64_t serverID, std::string_view deviceName);

  // Logs out (the backend removes the device) and deletes the local items. Never fails.
  void SignOut(const base::Context& ctx);
  // Deletes the tokens and the device record without asking the backend.
  void ForgetLocalSession();
  // Deletes the account (confirmed); on success forgets the local session.
  Error DeleteAccount(const base::Context& ctx, std::string_view password, std::string_view totp);

private:
  Result<vault::DeviceRecord> registerNew(const base::Context& ctx, std::string_view deviceName,
                                          std::int64_t sessionID);
  Result<bool> stillListed(const base::Context& ctx, const vault::DeviceRecord& rec);
};

}  // namespace veltrin::account
