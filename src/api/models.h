// The backend's records: account, subscription, servers, devices, tunnel configuration, token
// answers and the login body. Decoders ignore members they do not know and leave absent ones
// at their zero value; encoders write the members in table order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/timefmt.h"
#include "base/json.h"

namespace veltrin::api {

struct SubscriptionInfo {
  bool Active = false;
  std::string State;
  std::optional<std::string> Plan;
  std::optional<std::string> PlanName;
  std::optional<Time> ExpiresAt;
  int DaysLeft = 0;
  int MaxDevices = 0;
  int DevicesUsed = 0;
};

struct Me {
  std::string Email;
  bool TwoFactor = false;
  std::string Language;  // left out of the encoding when empty
  SubscriptionInfo Subscription;
};

struct Server {
  std::int64_t ID = 0;
  std::string Name;
  std::string CountryCode;
  std::string City;
  std::string Endpoint;
  std::string PublicKey;
  bool Online = false;
  std::optional<int> LoadPeers;

  // City, or Name when City is blank.
  std::string DisplayCity() const;
  // Endpoint up to its last ":" (the whole text when there is none).
  std::string EndpointHost() const;
};

struct Device {
  std::int64_t ID = 0;
  std::string Name;
  std::string PublicKey;
  std::string Address;
  std::optional<std::string> Platform;
  std::string CreatedVia;
  Time CreatedAt;
  bool ConnectedNow = false;
};

struct InterfaceConfig {
  std::string Address;
  std::vector<std::string> DNS;
  int MTU = 0;
};

struct PeerConfig {
  std::string PublicKey;
  std::string Endpoint;
  std::vector<std::string> AllowedIPs;
  int PersistentKeepalive = 0;
};

struct DeviceConfig {
  std::int64_t ServerID = 0;
  InterfaceConfig Interface;
  PeerConfig Peer;
  std::string WgQuick;
};

struct TokenResponse {
  std::string AccessToken;
  std::string TokenType;
  Time ExpiresAt;
  std::int64_t ExpiresIn = 0;
  std::string RefreshToken;
  Time RefreshExpiresAt;
  std::int64_t SessionID = 0;
};

struct LoginRequest {
  std::string Email;
  std::string Password;
  std::optional<std::string> TOTP;  // written as null when absent
  std::string DeviceLabel;          // left out when empty
  std::string Platform;             // left out when empty
  std::string Language;             // left out when empty
};

// The login body from what the user typed: e-mail trimmed, the code reduced to ASCII digits
// (absent when none are left), the device label trimmed and cut to 64 code points.
LoginRequest NewLoginRequest(std::string_view email, std::string_view password, std::string_view totp,
                             std::string_view deviceLabel, std::string_view platform, std::string_view language);

// Keeps "0" to "9" in order and drops everything else, non-ASCII digits too.
std::string onlyDigits(std::string_view s);
// Unicode white space removed from both ends.
std::string trimSpace(std::string_view s);
// At most n code points; a byte that is not UTF-8 counts as one.
std::string cutCodePoints(std::string_view s, size_t n);

veltrin::Error DecodeValue(const base::Json& j, SubscriptionInfo& r);
veltrin::Error DecodeValue(const base::Json& j, Me& r);
veltrin::Error DecodeValue(const base::Json& j, Server& r);
veltrin::Error DecodeValue(const base::Json& j, Device& r);
veltrin::Error DecodeValue(const base::Json& j, InterfaceConfig& r);
veltrin::Error DecodeValue(const base::Json& j, PeerConfig& r);
veltrin::Error DecodeValue(const base::Json& j, DeviceConfig& r);
veltrin::Error DecodeValue(const base::Json& j, TokenResponse& r);
veltrin::Error DecodeValue(const base::Json& j, LoginRequest& r);

base::OrderedJson ToJSON(const SubscriptionInfo& r);
base::OrderedJson ToJSON(const Me& r);
base::OrderedJson ToJSON(const Server& r);
base::OrderedJson ToJSON(const Device& r);
base::OrderedJson ToJSON(const DeviceConfig& r);
base::OrderedJson ToJSON(const TokenResponse& r);
base::OrderedJson ToJSON(const LoginRequest& r);

}  // namespace veltrin::api
