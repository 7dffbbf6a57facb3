// The kill switch as data: the provider, sublayer and numbered filters that allow only loopback,
// DHCP, local networks, the VPN server and the tunnel, and block the rest. Each platform applies
// this set with its own firewall; nothing here touches the system.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/netaddr.h"

namespace veltrin::tunnel {

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
  std::string String() const;
  friend bool operator==(const GUID&, const GUID&) = default;
};

// Display name and description of the provider, the sublayer and every filter's description.
inline constexpr const char* kKillSwitchName = "Veltrin";
inline constexpr GUID kProviderKey{0x7C1E5B2A, 0x4D8F, 0x4E1A, {0x9B, 0x33, 0x6A, 0x0C, 0x2D, 0x8E, 0x51, 0xF4}};
inline constexpr GUID kSublayerKey{0x91A0C4D2, 0x18E6, 0x4B77, {0x8F, 0x21, 0x55, 0x0A, 0xC3, 0x77, 0xDE, 0x10}};
// The highest sublayer weight, so these decisions come before other sublayers'.
inline constexpr std::uint16_t kSublayerWeight = 0xFFFF;
// Removal tries every key up to this number, whether or not so many filters exist.
inline constexpr int kMaxFilterNumber = 48;
// The alias of the tunnel adapter whose traffic is allowed.
inline constexpr const char* kTunnelAdapter = "Veltrin";

// The key of the n-th filter: the provider key with Data1 XORed with n.
GUID filterGUID(int n);
// The keys for n = 1..kMaxFilterNumber, in that order.
std::vector<GUID> filterIDs();

// The application-layer authorization layers: outgoing connections and accepted incoming ones.
enum class Layer { ConnectV4, RecvAcceptV4, ConnectV6, RecvAcceptV6 };
GUID LayerKey(Layer l);
bool IsV4(Layer l);
// True for the layers that see traffic arriving at this machine.
bool IsInbound(Layer l);

enum class Action { Block, Permit };

// Condition fields; every condition matches by equality.
enum class Field { Flags, IPProtocol, IPLocalPort, IPRemotePort, IPRemoteAddress, IPLocalInterface };
GUID FieldKey(Field f);

enum class ValueType { Uint8, Uint16, Uint32, Uint64, V4AddrMask, V6AddrMask };

// The loopback flag of the Flags field.
inline constexpr std::uint32_t kFlagIsLoopback = 1;
inline constexpr std::uint8_t kProtocolUDP = 17;
inline constexpr std::uint16_t kDHCPClientPort = 68;

struct Condition {
  Field field = Field::Flags;
  ValueType type = ValueType::Uint8;
  // The value for the integer types; a Uint32 remote address is the host-order IPv4 number.
  std::uint64_t number = 0;
  // The range for V4AddrMask and V6AddrMask.
  base::Prefix range;
  friend bool operator==(const Condition&, const Condition&) = default;
};

struct Filter {
  int n = 0;  // running number in the order of adding; the key is filterGUID(n)
  std::string name;
  Layer layer = Layer::ConnectV4;
  std::uint8_t weight = 0;
  Action action = Action::Block;
  std::vector<Condition> conditions;

  GUID Key() const { return filterGUID(n); }
  friend bool operator==(const Filter&, const Filter&) = default;
};

// The tunnel's own resolvers live in the tunnel's private range, which the local-network permits
// cover: without a block of their own, a name lookup made while the tunnel is down would leave
// in the clear over the physical link. At most this many are taken.
inline constexpr std::size_t kMaxTunnelOnly = 4;

// The filter set in the order of adding. Server filters only for an IPv4 server endpoint; tunnel filters only for a
// non-zero tunnel adapter identifier (the LUID, or the interface index where the platform has no LUID); then for each
// of the first kMaxTunnelOnly tunnelOnly addresses a block on its family's layers, below the tunnel permit and above
// the local networks, so it is reached only through the tunnel. 22 to 36 filters.
std::vector<Filter> KillSwitchFilters(const std::optional<base::AddrPort>& endpoint, std::uint64_t tunnelLUID,
                                      const std::vector<base::Addr>& tunnelOnly = {});

}  // namespace veltrin::tunnel
