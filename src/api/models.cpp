/*
 * Conversions between the backend's JSON and the records of models.h, plus the input clean-up used
 * to build request bodies. Each DecodeValue runs an ObjectDecoder that accepts unknown members.
 * Each ToJSON writes members in a fixed order: absent optionals become null, and a few empty
 * strings are left out. The text helpers also serve the operations for device names and one-time
 * codes.
 */
#include "api/models.h"

#include "base/text.h"
#include "base/utf8.h"

namespace veltrin::api {
namespace {

using base::ObjectDecoder;
using base::OrderedJson;

// An empty optional still produces its key, with null as the value, rather than being left out.
template <class T>
OrderedJson optionalJSON(const std::optional<T>& v) {
  if (!v) return nullptr;
  return OrderedJson(*v);
}

OrderedJson optionalTime(const std::optional<Time>& t) { return t ? ToJSON(*t) : OrderedJson(nullptr); }

OrderedJson listJSON(const std::vector<std::string>& v) { return base::ListOrNull(v); }

}  // namespace

// Only the single bytes '0' to '9' match, and every byte of a multibyte character is 0x80 or
// above, so non-ASCII digits never pass. For example, " 12 34-56" gives "123456".
std::string onlyDigits(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

std::string trimSpace(std::string_view s) { return std::string(base::TrimSpace(s)); }

// The cut lands at the byte count PrefixBytes gives for n code points, so a multibyte character is
// never split in half.
std::string cutCodePoints(std::string_view s, size_t n) {
  return std::string(s.substr(0, base::utf8::PrefixBytes(s, n)));
}

// A City of only spaces counts as blank, so "  " gives Name.
std::string Server::DisplayCity() const { return trimSpace(City).empty() ? Name : City; }

std::string Server::EndpointHost() const {
  size_t colon = Endpoint.rfind(':');
  return colon == std::string::npos ? Endpoint : Endpoint.substr(0, colon);
}

// The password is passed on exactly as typed, with no trimming. The label is trimmed before it is
// cut, so surrounding spaces do not use up its 64 code points. A code of " 123 456 " becomes
// "123456", while "abc" leaves TOTP empty.
LoginRequest NewLoginRequest(std::string_view email, std::string_view password, std::string_view totp,
                             std::string_view deviceLabel, std::string_view platform, std::string_view language) {
  LoginRequest r;
  r.Email = trimSpace(email);
  r.Password = std::string(password);
  if (std::string code = onlyDigits(totp); !code.empty()) r.TOTP = code;
  r.DeviceLabel = cutCodePoints(trimSpace(deviceLabel), 64);
  r.Platform = std::string(platform);
  r.Language = std::string(language);
  return r;
}

// AllowUnknown lets the backend add members without breaking decoding. Members that are missing
// keep the record's defaults.
veltrin::Error DecodeValue(const base::Json& j, SubscriptionInfo& r) {
  return ObjectDecoder("SubscriptionInfo")
      .AllowUnknown()
      .Member("active", r.Active)
      .Member("state", r.State)
      .Member("plan", r.Plan)
      .Member("plan_name", r.PlanName)
      .Member("expires_at", r.ExpiresAt)
      .Member("days_left", r.DaysLeft)
      .Member("max_devices", r.MaxDevices)
      .Member("devices_used", r.DevicesUsed)
      .Decode(j);
}

veltrin::Error DecodeValue(const base::Json& j, Me& r) {
  return ObjectDecoder("Me")
      .AllowUnknown()
      .Member("email", r.Email)
      .Member("two_factor", r.TwoFactor)
      .Member("language", r.Language)
      .Member("subscription", r.Subscription)
      .Decode(j);
}

veltrin::Error DecodeValue(const base::Json& j, Server& r) {
  return ObjectDecoder("Server")
      .AllowUnknown()
      .Member("id", r.ID)
      .Member("name", r.Name)
      .Member("country_code", r.CountryCode)
      .Member("city", r.City)
      .Member("endpoint", r.Endpoint)
      .Member("public_key", r.PublicKey)
      .Member("online", r.Online)
      .Member("load_peers", r.LoadPeers)
      .Decode(j);
}

veltrin::Error DecodeValue(const base::Json& j, Device& r) {
  return ObjectDecoder("Device")
      .AllowUnknown()
      .Member("id", r.ID)
      .Member("name", r.Name)
      .Member("public_key", r.PublicKey)
      .Member("address", r.Address)
      .Member("platform", r.Platform)
      .Member("created_via", r.CreatedVia)
      .Member("created_at", r.CreatedAt)
      .Member("connected_now", r.ConnectedNow)
      .Decode(j);
}

veltrin::Error DecodeValue(const base::Json& j, InterfaceConfig& r) {
  return ObjectDecoder("InterfaceConfig")
      .AllowUnknown()
      .Member("address", r.Address)
      .Member("dns", r.DNS)
      .Member("mtu", r.MTU)
      .Decode(j);
}

veltrin::Error DecodeValue(const base::Json& j, PeerConfig& r) {
  return ObjectDecoder("PeerConfig")
      .AllowUnknown()
      .Member("public_key", r.PublicKey)
      .Member("endpoint", r.Endpoint)
      .Member("allowed_ips", r.AllowedIPs)
      .Member("persistent_keepalive", r.PersistentKeepalive)
      .Decode(j);
}

veltrin::Error DecodeValue(const base::Json& j, DeviceConfig& r) {
  return ObjectDecoder("DeviceConfig")
      .AllowUnknown()
      .Member("server_id", r.ServerID)
      .Member("interface", r.Interface)
      .Member("peer", r.Peer)
      .Member("wg_quick", r.WgQuick)
      .Decode(j);
}

veltrin::Error DecodeValue(const base::Json& j, TokenResponse& r) {
  return ObjectDecoder("TokenResponse")
      .AllowUnknown()
      .Member("access_token", r.AccessToken)
      .Member("token_type", r.TokenType)
      .Member("expires_at", r.ExpiresAt)
      .Member("expires_in", r.ExpiresIn)
      .Member("refresh_token", r.RefreshToken)
      .Member("refresh_expires_at", r.RefreshExpiresAt)
      .Member("session_id", r.SessionID)
      .Decode(j);
}

veltrin::Error DecodeValue(const base::Json& j, LoginRequest& r) {
  return ObjectDecoder("LoginRequest")
      .AllowUnknown()
      .Member("email", r.Email)
      .Member("password", r.Password)
      .Member("totp", r.TOTP)
      .Member("device_label", r.DeviceLabel)
      .Member("platform", r.Platform)
      .Member("language", r.Language)
      .Decode(j);
}

// Plan, PlanName and ExpiresAt are written as null when absent, so every key is always present.
OrderedJson ToJSON(const SubscriptionInfo& r) {
  return OrderedJson{{"active", r.Active},
                     {"state", r.State},
                     {"plan", optionalJSON(r.Plan)},
                     {"plan_name", optionalJSON(r.PlanName)},
                     {"expires_at", optionalTime(r.ExpiresAt)},
                     {"days_left", r.DaysLeft},
                     {"max_devices", r.MaxDevices},
                     {"devices_used", r.DevicesUsed}};
}

OrderedJson ToJSON(const Me& r) {
  OrderedJson j = OrderedJson::object();
  j["email"] = r.Email;
  j["two_factor"] = r.TwoFactor;
  base::PutOmitEmpty(j, "language", r.Language);
  j["subscription"] = ToJSON(r.Subscription);
  return j;
}

OrderedJson ToJSON(const Server& r) {
  return OrderedJson{{"id", r.ID},
                     {"name", r.Name},
                     {"country_code", r.CountryCode},
                     {"city", r.City},
                     {"endpoint", r.Endpoint},
                     {"public_key", r.PublicKey},
                     {"online", r.Online},
                     {"load_peers", optionalJSON(r.LoadPeers)}};
}

OrderedJson ToJSON(const Device& r) {
  return OrderedJson{{"id", r.ID},
                     {"name", r.Name},
                     {"public_key", r.PublicKey},
                     {"address", r.Address},
                     {"platform", optionalJSON(r.Platform)},
                     {"created_via", r.CreatedVia},
                     {"created_at", ToJSON(r.CreatedAt)},
                     {"connected_now", r.ConnectedNow}};
}

OrderedJson ToJSON(const DeviceConfig& r) {
  // MTU and PersistentKeepalive are written even when they are 0, and the two nested objects are
  // built first, then placed under their keys.
  OrderedJson iface{{"address", r.Interface.Address}, {"dns", listJSON(r.Interface.DNS)}, {"mtu", r.Interface.MTU}};
  OrderedJson peer{{"public_key", r.Peer.PublicKey},
                   {"endpoint", r.Peer.Endpoint},
                   {"allowed_ips", listJSON(r.Peer.AllowedIPs)},
                   {"persistent_keepalive", r.Peer.PersistentKeepalive}};
  return OrderedJson{{"server_id", r.ServerID}, {"interface", iface}, {"peer", peer}, {"wg_quick", r.WgQuick}};
}

OrderedJson ToJSON(const TokenResponse& r) {
  // Both times are always written, because neither is optional in TokenResponse.
  return OrderedJson{{"access_token", r.AccessToken},     {"token_type", r.TokenType},
                     {"expires_at", ToJSON(r.ExpiresAt)}, {"expires_in", r.ExpiresIn},
                     {"refresh_token", r.RefreshToken},   {"refresh_expires_at", ToJSON(r.RefreshExpiresAt)},
                     {"session_id", r.SessionID}};
}

OrderedJson ToJSON(const LoginRequest& r) {
  OrderedJson j = OrderedJson::object();
  j["email"] = r.Email;
  j["password"] = r.Password;
  j["totp"] = optionalJSON(r.TOTP);
  base::PutOmitEmpty(j, "device_label", r.DeviceLabel);
  base::PutOmitEmpty(j, "platform", r.Platform);
  base::PutOmitEmpty(j, "language", r.Language);
  return j;
}

}  // namespace veltrin::api
