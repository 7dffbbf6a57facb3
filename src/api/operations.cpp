// The backend operations, each one call under "/api/v1/".
#include "api/client.h"

namespace veltrin::api {

using base::OrderedJson;

Result<Tokens> Client::Login(const base::Context& ctx, std::string_view email, std::string_view password,
                             std::string_view totp, std::string_view deviceLabel) {
  // Language is a callback and is called only when it is set; otherwise an empty language is
  // passed, and the body leaves it out.
  LoginRequest body = NewLoginRequest(email, password, totp, deviceLabel, Platform, Language ? Language() : "");
  TokenResponse answer;
  Output out = Into(answer, "api.TokenResponse");
  // This is the only operation here that passes false as the fourth argument to call; all the
  // others pass true. The decoded answer then goes through store, which produces the Tokens
  // returned.
  if (veltrin::Error e = call(ctx, "POST", "auth/login", {}, false, ToJSON(body), &out)) return e;
  return store(answer);
}

Result<Device> Client::RegisterDevice(const base::Context& ctx, std::string_view name, std::string_view publicKey) {
  // The name gets the same trimming and 64-code-point cut as the login label. Unlike the login
  // body, platform is sent even when it is empty.
  OrderedJson body{
      {"name", cutCodePoints(trimSpace(name), 64)}, {"platform", Platform}, {"public_key", std::string(publicKey)}};
  Device dev;
  Output out = Into(dev, "api.Device");
  if (veltrin::Error e = call(ctx, "POST", "devices", {}, true, body, &out)) return e;
  return dev;
}

veltrin::Error Client::DeleteDevice(const base::Context& ctx, std::int64_t deviceID) {
  return call(ctx, "DELETE", "devices/" + std::to_string(deviceID), {}, true, std::nullopt, nullptr);
}

Result<DeviceConfig> Client::Config(const base::Context& ctx, std::int64_t deviceID, std::int64_t serverID) {
  DeviceConfig cfg;
  Output out = Into(cfg, "api.DeviceConfig");
  // The server is chosen by a query parameter, while the device is named in the path.
  Query q{{"server_id", std::to_string(serverID)}};
  if (veltrin::Error e =
          call(ctx, "GET", "devices/" + std::to_string(deviceID) + "/config", q, true, std::nullopt, &out)) {
    return e;
  }
  return cfg;
}

veltrin::Error Client::DeleteAccount(const base::Context& ctx, std::string_view password, std::string_view totp,
                                     bool confirm) {
  OrderedJson body{{"confirm", confirm}, {"password", std::string(password)}};
  // The totp key is sent only when digits remain; otherwise it is left out, unlike the null that
  // the login body carries.
  if (std::string code = onlyDigits(totp); !code.empty()) body["totp"] = code;
  if (veltrin::Error e = call(ctx, "DELETE", "account", {}, true, body, nullptr)) return e;
  // The stored tokens are cleared only after the backend has accepted the deletion; a failed call
  // leaves them in place.
  if (Store) Store->ClearTokens();
  return {};
}

Result<Me> Client::FetchMe(const base::Context& ctx) {
  Me me;
  Output out = Into(me, "api.Me");
  if (veltrin::Error e = call(ctx, "GET", "me", {}, true, std::nullopt, &out)) return e;
  return me;
}

Result<std::vector<Server>> Client::Servers(const base::Context& ctx) {
  std::vector<Server> list;
  Output out = Into(list, "[]api.Server");
  if (veltrin::Error e = call(ctx, "GET", "servers", {}, true, std::nullopt, &out)) return e;
  return list;
}

Result<std::vector<Device>> Client::Devices(const base::Context& ctx) {
  std::vector<Device> list;
  Output out = Into(list, "[]api.Device");
  if (veltrin::Error e = call(ctx, "GET", "devices", {}, true, std::nullopt, &out)) return e;
  return list;
}

veltrin::Error Client::SetAccountLanguage(const base::Context& ctx, std::string_view code) {
  return call(ctx, "PATCH", "account", {}, true, OrderedJson{{"language", std::string(code)}}, nullptr);
}

}  // namespace veltrin::api
