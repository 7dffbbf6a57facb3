// The WireGuard configuration text the tunnel host runs: what the policy renderer writes, plus
// the keys hand-written files commonly hold. Parsing is strict: anything not understood refuses
// the start, and no error text ever carries key material.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/netaddr.h"
#include "base/result.h"

namespace veltrin::tunnel {

using WgKey = std::array<std::uint8_t, 32>;

// "invalid configuration"; every parse error wraps it and names the line.
extern const Error ErrBadConfig;

// The peer's address and port ("192.0.2.1:51820" or "[2001:db8::1]:51820").
using WgEndpoint = base::AddrPort;

struct WgPeer {
  WgKey publicKey{};
  std::optional<WgKey> presharedKey;
  std::vector<base::Prefix> allowedIPs;
  std::optional<WgEndpoint> endpoint;
  std::uint16_t persistentKeepalive = 0;  // seconds; 0 = off
};

struct WgInterface {
  WgKey privateKey{};
  std::vector<base::Prefix> addresses;
  std::optional<std::uint16_t> listenPort;
  std::uint16_t mtu = 0;  // 0 = leave the interface's MTU alone
  std::vector<base::Addr> dns;
  std::vector<std::string> dnsSearch;
  std::uint32_t fwMark = 0;            // 0 = none given
  bool tableOff = false;               // "Table = off": no routes are written
  std::optional<std::uint32_t> table;  // "Table = N": routes go to that table as they are
};

struct WgConfig {
  std::string name;  // the tunnel (and interface) name
  WgInterface iface;
  std::vector<WgPeer> peers;
};

// Parses text under the tunnel name. Sections "[Interface]" (exactly one) and "[Peer]" (any
// number); keys and section names are matched without regard to case; "#" starts a comment;
// list values are comma-separated and may repeat over several lines. Endpoints must be IP
// addresses (the tunnel never resolves names). Hook scripts (PreUp, PostUp, PreDown, PostDown)
// are refused: this tunnel never runs commands from its configuration.
Result<WgConfig> ParseWgConfig(std::string_view text, std::string_view name);

// A valid interface name: 1-15 characters of letters, digits, "_", "=", "+", ".", "-".
bool ValidTunnelName(std::string_view name);

}  // namespace veltrin::tunnel
