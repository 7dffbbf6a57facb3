/*
 * Keeps the device record in the vault in step with the backend and turns it into a tunnel
 * configuration. EnsureDevice reuses the stored device only while it belongs to the current
 * session and the backend still lists it with the same public key. Otherwise it drops the record
 * and registers a fresh key pair. TunnelConfig calls EnsureDevice and asks for the server's
 * configuration; on "not_found" it registers again once before asking a second time. Sign-out and
 * account deletion both end by clearing the tokens and the device from the vault.
 */
#include "account/service.h"

namespace veltrin::account {
namespace {

// The backend's code when err is one of its refusals (or a session end carrying a code).
bool hasCode(const Error& err, std::initializer_list<std::string_view> codes) {
  // Compares against the code that api::CodeOf takes from err; an error without any of the listed
  // codes gives false.
  std::string code = api::CodeOf(err);
  for (std::string_view c : codes) {
    if (code == c) return true;
  }
  return false;
}

}  // namespace

// A record without a private key counts as no device.
std::optional<vault::DeviceRecord> Service::CurrentDevice() {
  std::optional<vault::DeviceRecord> rec = Vault.Device();
  if (!rec || rec->PrivateKey.empty()) return std::nullopt;
  return rec;
}

// A device matches only when both its ID and its public key agree. An error from the listing is
// passed up and not taken as "not listed".
Result<bool> Service::stillListed(const base::Context& ctx, const vault::DeviceRecord& rec) {
  Result<std::vector<api::Device>> devices = API.Devices(ctx);
  if (!devices) return devices.error();
  for (const api::Device& d : *devices) {
    if (d.ID == rec.DeviceID && d.PublicKey == rec.PublicKey) return true;
  }
  return false;
}

Result<vault::DeviceRecord> Service::EnsureDevice(const base::Context& ctx, std::string_view deviceName) {
  std::optional<api::Tokens> tokens = Vault.Tokens();
  if (!tokens) return api::MakeError(api::KindNotLoggedIn, 0, "", "");
  if (std::optional<vault::DeviceRecord> rec = CurrentDevice()) {
    // A record from another session is cleared without asking the backend.
    if (rec->SessionID == tokens->SessionID) {
      Result<bool> listed = stillListed(ctx, *rec);
      // When the listing fails, the error is returned and the record is kept; nothing is
      // registered.
      if (!listed) return listed.error();
      if (*listed) return *rec;
    }
    Vault.ClearDevice();
  }
  return registerNew(ctx, deviceName, tokens->SessionID);
}

Result<vault::DeviceRecord> Service::registerNew(const base::Context& ctx, std::string_view deviceName,
                                                 std::int64_t sessionID) {
  Result<KeyPair> pair = Keys.Generate();
  if (!pair) return pair.error();
  Result<api::Device> dev = API.RegisterDevice(ctx, deviceName, pair->PublicKey);
  // A key already in use or a rejected key gets exactly one retry with a new pair. Any other
  // error, or a second failure, is returned.
  if (!dev && hasCode(dev.error(), {"public_key_in_use", "invalid_public_key"})) {
    pair = Keys.Generate();
    if (!pair) return pair.error();
    dev = API.RegisterDevice(ctx, deviceName, pair->PublicKey);
  }
  if (!dev) return dev.error();
  vault::DeviceRecord rec{.DeviceID = dev->ID,
                          .SessionID = sessionID,
                          .PrivateKey = pair->PrivateKey,
                          .PublicKey = pair->PublicKey,
                          .Address = dev->Address,
                          .Name = dev->Name};
  // The record is returned only after it is saved. If saving fails, the error is returned even
  // though the backend has already registered the device.
  if (Error e = Vault.SaveDevice(rec)) return e;
  return rec;
}

Result<ipc::TunnelConfig> Service::TunnelConfig(const base::Context& ctx, std::int64_t serverID,
                                                std::string_view deviceName) {
  Result<vault::DeviceRecord> rec = EnsureDevice(ctx, deviceName);
  if (!rec) return rec.error();
  Result<api::DeviceConfig> cfg = API.Config(ctx, rec->DeviceID, serverID);
  // On not_found the record is cleared, so EnsureDevice finds no current device and registers a
  // new one. The configuration is then asked for once more, and a second failure is returned.
  if (!cfg && hasCode(cfg.error(), {"not_found"})) {
    Vault.ClearDevice();
    rec = EnsureDevice(ctx, deviceName);
    if (!rec) return rec.error();
    cfg = API.Config(ctx, rec->DeviceID, serverID);
  }
  if (!cfg) return cfg.error();
  return ipc::TunnelConfig{.PrivateKey = rec->PrivateKey,
                           .Address = cfg->Interface.Address,
                           .DNS = cfg->Interface.DNS,
                           .MTU = cfg->Interface.MTU,
                           .PeerPublicKey = cfg->Peer.PublicKey,
                           .Endpoint = cfg->Peer.Endpoint,
                           .AllowedIPs = cfg->Peer.AllowedIPs,
                           .PersistentKeepalive = cfg->Peer.PersistentKeepalive};
}

void Service::SignOut(const base::Context& ctx) {
  // The result of the logout call is not checked; the local session is forgotten either way.
  API.Logout(ctx, true);
  ForgetLocalSession();
}

void Service::ForgetLocalSession() {
  Vault.ClearTokens();
  Vault.ClearDevice();
}

Error Service::DeleteAccount(const base::Context& ctx, std::string_view password, std::string_view totp) {
  // If the backend refuses the deletion, the local session is kept.
  if (Error e = API.DeleteAccount(ctx, password, totp, true)) return e;
  ForgetLocalSession();
  return {};
}

}  // namespace veltrin::account
