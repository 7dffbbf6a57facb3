// The configuration block the Windows WireGuard driver's user-mode library takes and gives back:
// one interface record, then for every peer a peer record followed by its allowed-IP records,
// each record padded to 8 bytes, integers little-endian, addresses as Windows socket addresses.
// Built and read as bytes here so that the layout is tested on every OS; the Windows loader
// checks these numbers against the system's own types when it compiles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tunnel/uapi_text.h"
#include "tunnel/wg_config.h"

namespace veltrin::tunnel::driver {

// Windows address families (not the host's AF_INET6).
inline constexpr std::uint16_t kAfInet = 2;
inline constexpr std::uint16_t kAfInet6 = 23;

// Interface record: flags, listen port, private key, public key, peer count.
inline constexpr std::size_t kInterfaceSize = 80;
inline constexpr std::size_t kIfFlags = 0, kIfListenPort = 4, kIfPrivateKey = 6, kIfPublicKey = 38, kIfPeersCount = 72;
inline constexpr std::uint32_t kIfHasPrivateKey = 1u << 1;
inline constexpr std::uint32_t kIfHasListenPort = 1u << 2;
inline constexpr std::uint32_t kIfReplacePeers = 1u << 3;

// Peer record: flags, reserved, public key, preshared key, keepalive, endpoint (a 28-byte
// socket address), transmitted and received bytes, last handshake, allowed-IP count.
inline constexpr std::size_t kPeerSize = 136;
inline constexpr std::size_t kPeerFlags = 0, kPeerPublicKey = 8, kPeerPresharedKey = 40, kPeerKeepalive = 72,
                             kPeerEndpoint = 76, kPeerTxBytes = 104, kPeerRxBytes = 112, kPeerLastHandshake = 120,
                             kPeerAllowedIPsCount = 128;
inline constexpr std::size_t kSockaddrSize = 28;
inline constexpr std::uint32_t kPeerHasPublicKey = 1u << 0;
inline constexpr std::uint32_t kPeerHasPresharedKey = 1u << 1;
inline constexpr std::uint32_t kPeerHasKeepalive = 1u << 2;
inline constexpr std::uint32_t kPeerHasEndpoint = 1u << 3;
inline constexpr std::uint32_t kPeerReplaceAllowedIPs = 1u << 5;

// Allowed-IP record: the address (16 bytes, IPv4 in the first 4), its family, the prefix length.
inline constexpr std::size_t kAllowedIPSize = 24;
inline constexpr std::size_t kAipAddress = 0, kAipFamily = 16, kAipCidr = 18;

// The block that gives the adapter exactly cfg's private key, listen port and peers (with their
// keys, endpoints, keepalives and allowed IPs), replacing whatever it had. The caller wipes it
// after use: it holds the private key.
std::vector<std::uint8_t> BuildDriverConfig(const WgConfig& cfg);

// "malformed driver configuration"; ParseDriverConfig's errors wrap it.
extern const Error ErrBadDriverConfig;

// Reads a block as the library returns it: per peer its key, counters, keepalive, endpoint and
// allowed IPs. The last handshake comes as 100-nanosecond units since 1601-01-01 and is
// converted to Unix seconds and nanoseconds (0/0 when none or before 1970). Counts that run
// past the end of the block are an error.
Result<UapiDevice> ParseDriverConfig(std::string_view block);

// 100-nanosecond units since 1601-01-01 as Unix seconds and nanoseconds; 0/0 for 0 and for
// anything at or before 1970-01-01.
struct UnixTime {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
};
UnixTime FromFileTime(std::uint64_t units);

// The adapter's identity derived from the tunnel name alone, so that every start of the same
// tunnel reuses one network profile instead of creating a new one per connection.
std::array<std::uint8_t, 16> AdapterGuid(std::string_view tunnelName);

}  // namespace veltrin::tunnel::driver
