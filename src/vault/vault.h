// The signed-in user's secrets as typed items on a SecretStore: the session tokens (the API
// client's token store) and this computer's device record with its WireGuard key pair. Item
// keys end with the backend host, so each backend has its own items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/tokens.h"
#include "base/json.h"
#include "vault/store.h"

namespace veltrin::vault {

struct DeviceRecord {
  std::int64_t DeviceID = 0;
  std::int64_t SessionID = 0;
  std::string PrivateKey;  // standard base64 of 32 bytes
  std::string PublicKey;
  std::string Address;
  std::string Name;
};

Error DecodeValue(const base::Json& j, DeviceRecord& r);
base::OrderedJson ToJSON(const DeviceRecord& r);

class CredentialVault : public api::TokenStore {
public:
  // Not owned; must outlive the vault.
  SecretStore* Store = nullptr;
  // The backend host, with its port when it has one.
  std::string Namespace;

  CredentialVault() = default;
  CredentialVault(SecretStore* store, std::string ns) : Store(store), Namespace(std::move(ns)) {}

  // Nothing when the item is missing, unreadable, undecodable or has no refresh token.
  std::optional<api::Tokens> Tokens() override;
  Error SaveTokens(const api::Tokens& t) override;
  void ClearTokens() override;
  // The store's lock on the tokens item.
  Result<std::shared_ptr<void>> LockRefresh(const base::Context& ctx) override;

  // The device record; nothing when missing, unreadable or undecodable.
  std::optional<DeviceRecord> Device();
  Error SaveDevice(const DeviceRecord& r);
  void ClearDevice();

private:
  std::string key(std::string_view name) const;
  template <class T>
  bool load(std::string_view name, T& rec);
  template <class T>
  Error save(std::string_view name, const T& rec);
  void remove(std::string_view name);
};

}  // namespace veltrin::vault
