/*
 * Stores the signed-in user's tokens and device record as JSON items on a SecretStore. Each item
 * key is "<name>.<Namespace>", for example "tokens.127.0.0.1". load decodes strictly into a
 * temporary, so a bad item reads as absent and leaves the caller's value untouched. save encodes
 * through ToJSON. Without a Store, reads return nothing, removals do nothing and saves fail.
 */
#include "vault/vault.h"

namespace veltrin::vault {
namespace {

constexpr std::string_view kTokens = "tokens";
constexpr std::string_view kDevice = "device";

}  // namespace

Error DecodeValue(const base::Json& j, DeviceRecord& r) {
  // Unknown members are accepted, so a record with extra fields still decodes.
  return base::ObjectDecoder("DeviceRecord")
      .AllowUnknown()
      .Member("device_id", r.DeviceID)
      .Member("session_id", r.SessionID)
      .Member("private_key", r.PrivateKey)
      .Member("public_key", r.PublicKey)
      .Member("address", r.Address)
      .Member("name", r.Name)
      .Decode(j);
}

base::OrderedJson ToJSON(const DeviceRecord& r) {
  return base::OrderedJson{{"device_id", r.DeviceID},   {"session_id", r.SessionID}, {"private_key", r.PrivateKey},
                           {"public_key", r.PublicKey}, {"address", r.Address},      {"name", r.Name}};
}

Result<std::shared_ptr<void>> CredentialVault::LockRefresh(const base::Context& ctx) {
  if (!Store) return std::shared_ptr<void>();
  // The lock uses the tokens item's key, so token refreshes for the same backend take turns across
  // every program sharing the store.
  return Store->Lock(key(kTokens), ctx);
}

std::string CredentialVault::key(std::string_view name) const { return std::string(name) + "." + Namespace; }

template <class T>
bool CredentialVault::load(std::string_view name, T& rec) {
  if (!Store) return false;
  Result<std::optional<std::string>> bytes = Store->Get(key(name));
  if (!bytes || !*bytes) return false;
  T tmp{};
  // A non-empty Error means decoding failed; the item then counts as missing.
  if (base::DecodeStrictJSON(**bytes, tmp)) return false;
  rec = std::move(tmp);
  return true;
}

template <class T>
Error CredentialVault::save(std::string_view name, const T& rec) {
  if (!Store) return errors::New("vault: no store");
  return Store->Set(key(name), base::Marshal(ToJSON(rec)));
}

void CredentialVault::remove(std::string_view name) {
  // Delete's error is dropped, so clearing never fails from the caller's view.
  if (Store) (void)Store->Delete(key(name));
}

std::optional<api::Tokens> CredentialVault::Tokens() {
  api::Tokens t;
  // Tokens without a refresh token count as signed out, the same as no item at all.
  if (!load(kTokens, t) || t.Refresh.empty()) return std::nullopt;
  return t;
}

Error CredentialVault::SaveTokens(const api::Tokens& t) { return save(kTokens, t); }

void CredentialVault::ClearTokens() { remove(kTokens); }

std::optional<DeviceRecord> CredentialVault::Device() {
  DeviceRecord r;
  if (!load(kDevice, r)) return std::nullopt;
  return r;
}

Error CredentialVault::SaveDevice(const DeviceRecord& r) { return save(kDevice, r); }

void CredentialVault::ClearDevice() { remove(kDevice); }

}  // namespace veltrin::vault
