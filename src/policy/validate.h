// Validation of the tunnel parameters an unprivileged caller sends: every field of a
// TunnelConfig is parsed into a typed value or refused with the field's JSON key and a short
// reason. Nothing the caller sent reaches the tunnel as text; only a validated Config does.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ipc/protocol.h"
#include "policy/netaddr.h"

namespace veltrin::policy {

// A WireGuard (Curve25519) private or public key.
using Key = std::array<std::uint8_t, 32>;

inline constexpr int kDefaultMTU = 1420;
inline constexpr int kMinMTU = 1280;
inline constexpr int kMaxMTU = 1500;
inline constexpr int kMaxKeepalive = 60;
inline constexpr size_t kMaxDNS = 2;

// The refusal of one field. Its text is "field: reason"; find it with errors::As<policy::Error>.
class Error : public ErrorRep {
public:
  Error(std::string field, std::string reason) : Field(std::move(field)), Reason(std::move(reason)) {}
  std::string Text() const override { return Field + ": " + Reason; }

  // The TunnelConfig JSON key of the offending field, or "config" when the record is missing.
  std::string Field;
  // A short lower-case English reason.
  std::string Reason;
};

// The validated configuration: typed values only.
struct Config {
  Key PrivateKey{};
  Key PeerKey{};
  Prefix Address;         // IPv4, always /32
  std::vector<Addr> DNS;  // one or two IPv4 resolvers inside the pool, in request order
  int MTU = 0;
  std::string EndpointHost;  // lower-case host name without trailing dot, or canonical IPv4
  std::uint16_t EndpointPort = 0;
  int Keepalive = 0;  // seconds, 0 = off
};

struct HostPort {
  std::string Host;
  std::uint16_t Port = 0;
};

// Decodes a 44-character padded standard base64 key. Refusals are policy::Error values under the
// given field name: wrong length, not a strict base64 encoding of 32 bytes, or all zero.
veltrin::Result<Key> ParseKey(std::string_view field, std::string_view text);

// Splits "host:port" (trimmed; the last colon separates; IPv6 only in brackets) into a
// lower-case host without trailing dot, or a routable IPv4 address in canonical form, and a
// port 1-65535. Refusals are policy::Error values with Field "endpoint".
veltrin::Result<HostPort> SplitEndpoint(std::string_view endpoint);

// Runs the checks in order (presence, keys, address in the pool and not reserved, DNS, MTU,
// keepalive, allowed IPs, endpoint) and returns the first refusal as a policy::Error, or a fully
// filled Config. pool is the allowlist's tunnel address pool.
veltrin::Result<Config> Validate(const ipc::TunnelConfig* cfg, const Prefix& pool);
inline veltrin::Result<Config> Validate(const std::optional<ipc::TunnelConfig>& cfg, const Prefix& pool) {
  return Validate(cfg ? &*cfg : nullptr, pool);
}

}  // namespace veltrin::policy
