/*
 * Builds the kill switch's filter list as plain data: a block on every connect and receive-accept
 * layer, permits for loopback, DHCP, local ranges, the server and the tunnel interface, and blocks
 * for tunnel-only hosts. SetBuilder numbers filters from 1 in the order added, and filterGUID
 * derives each filter's key from that number, so the same inputs always give the same keys.
 * LayerKey and FieldKey map the enum values to their fixed identifiers.
 */
#include "tunnel/killswitch_filters.h"

#include <cstdio>

namespace veltrin::tunnel {

namespace {

constexpr const char* kBlockName = "Veltrin block";
constexpr const char* kLoopbackName = "Veltrin loopback";
constexpr const char* kDHCPName = "Veltrin address";
constexpr const char* kLocalName = "Veltrin local network";
constexpr const char* kServerName = "Veltrin server";
constexpr const char* kTunnelName = "Veltrin tunnel";
constexpr const char* kTunnelOnlyName = "Veltrin tunnel only";

constexpr std::uint8_t kBlockWeight = 1;
constexpr std::uint8_t kLocalWeight = 11;
constexpr std::uint8_t kDHCPWeight = 12;
// Between the tunnel permit and the local networks; never meets the DHCP permit (a resolver is
// not asked from the DHCP client port).
constexpr std::uint8_t kTunnelOnlyWeight = 12;
constexpr std::uint8_t kTunnelWeight = 13;
constexpr std::uint8_t kServerWeight = 14;
constexpr std::uint8_t kLoopbackWeight = 15;

// Each loop over a layer list adds one filter per layer, so a rule over all layers costs four
// filters and a family-only rule two.
constexpr Layer kAllLayers[] = {Layer::ConnectV4, Layer::RecvAcceptV4, Layer::ConnectV6, Layer::RecvAcceptV6};
constexpr Layer kV4Layers[] = {Layer::ConnectV4, Layer::RecvAcceptV4};
constexpr Layer kV6Layers[] = {Layer::ConnectV6, Layer::RecvAcceptV6};

Condition number(Field f, ValueType t, std::uint64_t v) {
  Condition c;
  c.field = f;
  c.type = t;
  c.number = v;
  return c;
}

Condition remoteRange(const base::Prefix& p) {
  Condition c;
  c.field = Field::IPRemoteAddress;
  c.type = p.Address().Is4() ? ValueType::V4AddrMask : ValueType::V6AddrMask;
  c.range = p;
  return c;
}

// Dereferences without checking, so it is only for the literal ranges below.
base::Prefix prefix(const char* text) { return *base::ParsePrefix(text); }

// Numbers filters as they are added.
class SetBuilder {
public:
  void Add(const char* name, Layer l, std::uint8_t weight, Action a, std::vector<Condition> conds = {}) {
    Filter f;
    // Numbers start at 1 and follow insertion order; filterGUID turns them into keys.
    f.n = int(filters_.size()) + 1;
    f.name = name;
    f.layer = l;
    f.weight = weight;
    f.action = a;
    f.conditions = std::move(conds);
    filters_.push_back(std::move(f));
  }
  std::vector<Filter> Take() { return std::move(filters_); }

private:
  std::vector<Filter> filters_;
};

}  // namespace

std::string GUID::String() const {
  char buf[40];
  // Uppercase hex in braces, 38 characters, fitting the 40-byte buffer.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(Data1), unsigned(Data2),
                unsigned(Data3), Data4[0], Data4[1], Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
  return buf;
}

GUID filterGUID(int n) {
  GUID g = kProviderKey;
  // Only Data1 varies with n, so numbers 1 to kMaxFilterNumber give distinct keys under the
  // provider key.
  g.Data1 ^= std::uint32_t(n);
  return g;
}

std::vector<GUID> filterIDs() {
  std::vector<GUID> ids;
  // Every key a filter number may have, whether or not the current set uses that number.
  for (int n = 1; n <= kMaxFilterNumber; n++) ids.push_back(filterGUID(n));
  return ids;
}

GUID LayerKey(Layer l) {
  switch (l) {
    case Layer::ConnectV4:
      return {0xC38D57D1, 0x05A7, 0x4C33, {0x90, 0x4F, 0x7F, 0xBC, 0xEE, 0xE6, 0x0E, 0x82}};
    case Layer::RecvAcceptV4:
      return {0xE1CD9FE7, 0xF4B5, 0x4273, {0x96, 0xC0, 0x59, 0x2E, 0x48, 0x7B, 0x86, 0x50}};
    case Layer::ConnectV6:
      return {0x4A72393B, 0x319F, 0x44BC, {0x84, 0xC3, 0xBA, 0x54, 0xDC, 0xB3, 0xB6, 0xB4}};
    case Layer::RecvAcceptV6:
      return {0xA3B42C97, 0x9F04, 0x4672, {0xB8, 0x7E, 0xCE, 0xE9, 0xC4, 0x83, 0x25, 0x7F}};
  }
  return {};
}

bool IsV4(Layer l) { return l == Layer::ConnectV4 || l == Layer::RecvAcceptV4; }

bool IsInbound(Layer l) { return l == Layer::RecvAcceptV4 || l == Layer::RecvAcceptV6; }

GUID FieldKey(Field f) {
  switch (f) {
    case Field::Flags:
      return {0x632CE23B, 0x5167, 0x435C, {0x86, 0xD7, 0xE9, 0x03, 0x68, 0x4A, 0xA8, 0x0C}};
    case Field::IPProtocol:
      return {0x3971EF2B, 0x623E, 0x4F9A, {0x8C, 0xB1, 0x6E, 0x79, 0xB8, 0x06, 0xB9, 0xA7}};
    case Field::IPLocalPort:
      return {0x0C1BA1AF, 0x5765, 0x453F, {0xAF, 0x22, 0xA8, 0xF7, 0x91, 0xAC, 0x77, 0x5B}};
    case Field::IPRemotePort:
      return {0xC35A604D, 0xD22B, 0x4E1A, {0x91, 0xB4, 0x68, 0xF6, 0x74, 0xEE, 0x67, 0x4B}};
    case Field::IPRemoteAddress:
      return {0xB235AE9A, 0x1D64, 0x49B8, {0xA4, 0x4C, 0x5F, 0xF3, 0xD9, 0x09, 0x50, 0x45}};
    case Field::IPLocalInterface:
      return {0x4CD62A49, 0x59C3, 0x4969, {0xB7, 0xF3, 0xBD, 0xA5, 0xD3, 0x28, 0x90, 0xA4}};
  }
  return {};
}

// Example: with an IPv4 endpoint, a nonzero LUID and one IPv4 tunnel-only address, the set has 8
// block and loopback filters, 2 DHCP, 12 local-network, 2 server, 4 tunnel and 2 tunnel-only, 30
// in all.
std::vector<Filter> KillSwitchFilters(const std::optional<base::AddrPort>& ep, std::uint64_t tunnelLUID,
                                      const std::vector<base::Addr>& tunnelOnly) {
  SetBuilder b;
  for (Layer l : kAllLayers) {
    b.Add(kBlockName, l, kBlockWeight, Action::Block);
    b.Add(kLoopbackName, l, kLoopbackWeight, Action::Permit,
          {number(Field::Flags, ValueType::Uint32, kFlagIsLoopback)});
  }
  for (Layer l : kV4Layers) {
    b.Add(kDHCPName, l, kDHCPWeight, Action::Permit,
          {number(Field::IPProtocol, ValueType::Uint8, kProtocolUDP),
           number(Field::IPLocalPort, ValueType::Uint16, kDHCPClientPort)});
  }
  for (const char* range : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16"}) {
    for (Layer l : kV4Layers) b.Add(kLocalName, l, kLocalWeight, Action::Permit, {remoteRange(prefix(range))});
  }
  for (const char* range : {"fe80::/10", "fc00::/7"}) {
    for (Layer l : kV6Layers) b.Add(kLocalName, l, kLocalWeight, Action::Permit, {remoteRange(prefix(range))});
  }
  // Only an IPv4 endpoint gets a server permit; the address is compared as one 32-bit number.
  if (ep && ep->addr.Is4()) {
    for (Layer l : kV4Layers) {
      b.Add(kServerName, l, kServerWeight, Action::Permit,
            {number(Field::IPProtocol, ValueType::Uint8, kProtocolUDP),
             number(Field::IPRemotePort, ValueType::Uint16, ep->port),
             number(Field::IPRemoteAddress, ValueType::Uint32, ep->addr.V4())});
    }
  }
  // A LUID of 0 adds no tunnel permit, leaving only loopback, DHCP, local and server traffic past
  // the block.
  if (tunnelLUID != 0) {
    for (Layer l : kAllLayers) {
      b.Add(kTunnelName, l, kTunnelWeight, Action::Permit,
            {number(Field::IPLocalInterface, ValueType::Uint64, tunnelLUID)});
    }
  }
  // The cap counts positions in tunnelOnly, so skipped entries still use up slots; each host
  // becomes a full-length prefix, /32 or /128.
  for (std::size_t i = 0; i < tunnelOnly.size() && i < kMaxTunnelOnly; i++) {
    base::Prefix host(tunnelOnly[i], tunnelOnly[i].BitLen());
    if (!host.IsValid()) continue;
    for (Layer l : kAllLayers) {
      // Each host is blocked only on the two layers of its own family.
      if (IsV4(l) == host.Address().Is4())
        b.Add(kTunnelOnlyName, l, kTunnelOnlyWeight, Action::Block, {remoteRange(host)});
    }
  }
  return b.Take();
}

}  // namespace veltrin::tunnel
