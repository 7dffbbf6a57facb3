/*
 * Encodes a WgConfig into the driver's flat configuration block and decodes a returned block into
 * a UapiDevice, all by byte offsets. Small helpers write and read little-endian integers, socket
 * addresses and allowed-IP records at given offsets; BuildDriverConfig sizes a zero-filled block
 * first, then fills the interface record and each peer with its allowed IPs in sequence.
 * ParseDriverConfig walks the same layout, checking bounds before each record. AdapterGuid and
 * FromFileTime are independent conversions.
 */
#include "tunnel/driver_config.h"

#include <cstring>

namespace veltrin::tunnel::driver {

const Error ErrBadDriverConfig = errors::New("malformed driver configuration");

namespace {

// 1601-01-01 to 1970-01-01 in 100-nanosecond units.
constexpr std::uint64_t kUnixEpochUnits = 116444736000000000ull;

template <class T>
void put(std::vector<std::uint8_t>& b, std::size_t at, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) b[at + i] = static_cast<std::uint8_t>(std::uint64_t(v) >> (8 * i));
}

template <class T>
T get(std::string_view b, std::size_t at) {
  // Assembles the value least significant byte first; bounds are the caller's to check.
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t(static_cast<std::uint8_t>(b[at + i])) << (8 * i);
  return static_cast<T>(v);
}

void putBytes(std::vector<std::uint8_t>& b, std::size_t at, const std::uint8_t* p, std::size_t n) {
  std::memcpy(b.data() + at, p, n);
}

// A Windows socket address: family, port in network order, then the IPv4 address, or the flow
// label (0), the IPv6 address and the scope (0).
void putSockaddr(std::vector<std::uint8_t>& b, std::size_t at, const WgEndpoint& ep) {
  const auto& a16 = ep.addr.As16();
  put<std::uint16_t>(b, at, ep.addr.Is4() ? kAfInet : kAfInet6);
  // The port goes most significant byte first: 51820 (0xCA6C) is written as 0xCA, then 0x6C.
  b[at + 2] = static_cast<std::uint8_t>(ep.port >> 8);
  b[at + 3] = static_cast<std::uint8_t>(ep.port);
  if (ep.addr.Is4()) {
    // An IPv4 address is the last 4 bytes of the 16-byte form; IPv6 skips the 4-byte flow label,
    // which the zero-filled buffer leaves 0, as it does the scope after the address.
    putBytes(b, at + 4, a16.data() + 12, 4);
  } else {
    putBytes(b, at + 8, a16.data(), 16);
  }
}

std::string sockaddrText(std::string_view b, std::size_t at) {
  std::uint16_t family = get<std::uint16_t>(b, at);
  std::uint16_t port =
      static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at + 2]) << 8 | static_cast<std::uint8_t>(b[at + 3]));
  std::array<std::uint8_t, 16> a{};
  if (family == kAfInet) {
    std::memcpy(a.data(), b.data() + at + 4, 4);
    return base::AddrPort{base::Addr::From4(a[0], a[1], a[2], a[3]), port}.String();
  }
  if (family == kAfInet6) {
    std::memcpy(a.data(), b.data() + at + 8, 16);
    return base::AddrPort{base::Addr::From16(a), port}.String();
  }
  return std::string();  // no endpoint known yet
}

void putAllowedIP(std::vector<std::uint8_t>& b, std::size_t at, const base::Prefix& p) {
  const base::Prefix m = p.Masked();
  const auto& a16 = m.Address().As16();
  if (m.Address().Is4()) {
    putBytes(b, at + kAipAddress, a16.data() + 12, 4);
  } else {
    putBytes(b, at + kAipAddress, a16.data(), 16);
  }
  put<std::uint16_t>(b, at + kAipFamily, m.Address().Is4() ? kAfInet : kAfInet6);
  b[at + kAipCidr] = static_cast<std::uint8_t>(m.Bits());
}

Result<std::string> allowedIPText(std::string_view b, std::size_t at) {
  std::uint16_t family = get<std::uint16_t>(b, at + kAipFamily);
  int cidr = static_cast<std::uint8_t>(b[at + kAipCidr]);
  std::array<std::uint8_t, 16> a{};
  // Only the two known families fill p; anything else reaches IsValid unset, and the error names
  // the family.
  base::Prefix p;
  if (family == kAfInet) {
    std::memcpy(a.data(), b.data() + at, 4);
    p = base::Prefix(base::Addr::From4(a[0], a[1], a[2], a[3]), cidr);
  } else if (family == kAfInet6) {
    std::memcpy(a.data(), b.data() + at, 16);
    p = base::Prefix(base::Addr::From16(a), cidr);
  }
  if (!p.IsValid()) return errors::Wrap(ErrBadDriverConfig, "allowed IP of family " + std::to_string(family));
  return p.String();
}

std::size_t blockSize(const WgConfig& cfg) {
  // Example: one peer with two allowed IPs needs 80 + 136 + 2 × 24 = 264 bytes.
  std::size_t n = kInterfaceSize;
  for (const WgPeer& p : cfg.peers) n += kPeerSize + p.allowedIPs.size() * kAllowedIPSize;
  return n;
}

}  // namespace

std::vector<std::uint8_t> BuildDriverConfig(const WgConfig& cfg) {
  // Zero-filled, so every field and flag not written below reads as 0.
  std::vector<std::uint8_t> b(blockSize(cfg), 0);
  // Peers are always replaced, so peers absent from cfg are dropped from the adapter.
  std::uint32_t ifFlags = kIfHasPrivateKey | kIfReplacePeers;
  if (cfg.iface.listenPort) {
    ifFlags |= kIfHasListenPort;
    put<std::uint16_t>(b, kIfListenPort, *cfg.iface.listenPort);
  }
  put<std::uint32_t>(b, kIfFlags, ifFlags);
  putBytes(b, kIfPrivateKey, cfg.iface.privateKey.data(), cfg.iface.privateKey.size());
  put<std::uint32_t>(b, kIfPeersCount, static_cast<std::uint32_t>(cfg.peers.size()));

  std::size_t at = kInterfaceSize;
  for (const WgPeer& p : cfg.peers) {
    // The keepalive is always given, so that 0 switches off one an earlier configuration set.
    std::uint32_t flags = kPeerHasPublicKey | kPeerHasKeepalive | kPeerReplaceAllowedIPs;
    putBytes(b, at + kPeerPublicKey, p.publicKey.data(), p.publicKey.size());
    if (p.presharedKey) {
      flags |= kPeerHasPresharedKey;
      putBytes(b, at + kPeerPresharedKey, p.presharedKey->data(), p.presharedKey->size());
    }
    put<std::uint16_t>(b, at + kPeerKeepalive, p.persistentKeepalive);
    if (p.endpoint) {
      flags |= kPeerHasEndpoint;
      putSockaddr(b, at + kPeerEndpoint, *p.endpoint);
    }
    put<std::uint32_t>(b, at + kPeerFlags, flags);
    put<std::uint32_t>(b, at + kPeerAllowedIPsCount, static_cast<std::uint32_t>(p.allowedIPs.size()));
    // Each peer record is followed directly by its allowed-IP records, the order ParseDriverConfig
    // reads them in.
    at += kPeerSize;
    for (const base::Prefix& ip : p.allowedIPs) {
      putAllowedIP(b, at, ip);
      at += kAllowedIPSize;
    }
  }
  return b;
}

UnixTime FromFileTime(std::uint64_t units) {
  // Zero, meaning no handshake, and anything up to the Unix epoch give 0/0. Example:
  // kUnixEpochUnits + 15,000,000 units gives 1 second and 5,000,000 × 100 = 500,000,000
  // nanoseconds.
  if (units <= kUnixEpochUnits) return {};
  std::uint64_t since = units - kUnixEpochUnits;
  return UnixTime{static_cast<std::int64_t>(since / 10000000), static_cast<std::int64_t>(since % 10000000) * 100};
}

Result<UapiDevice> ParseDriverConfig(std::string_view block) {
  if (block.size() < kInterfaceSize) return errors::Wrap(ErrBadDriverConfig, "short interface record");
  UapiDevice d;
  // The listen port is read only when its flag is set; otherwise it keeps its default.
  if (get<std::uint32_t>(block, kIfFlags) & kIfHasListenPort) d.listenPort = get<std::uint16_t>(block, kIfListenPort);
  std::uint32_t peers = get<std::uint32_t>(block, kIfPeersCount);
  std::size_t at = kInterfaceSize;
  for (std::uint32_t i = 0; i < peers; ++i) {
    // at never passes the block's size, so this subtraction cannot wrap; the peer count is not
    // trusted, and each record is checked as it is reached.
    if (block.size() - at < kPeerSize) return errors::Wrap(ErrBadDriverConfig, "peer record past the end");
    UapiPeer p;
    std::memcpy(p.publicKey.data(), block.data() + at + kPeerPublicKey, p.publicKey.size());
    p.txBytes = get<std::uint64_t>(block, at + kPeerTxBytes);
    p.rxBytes = get<std::uint64_t>(block, at + kPeerRxBytes);
    UnixTime hs = FromFileTime(get<std::uint64_t>(block, at + kPeerLastHandshake));
    p.lastHandshakeSec = hs.sec;
    p.lastHandshakeNsec = hs.nsec;
    p.persistentKeepalive = get<std::uint16_t>(block, at + kPeerKeepalive);
    p.endpoint = sockaddrText(block, at + kPeerEndpoint);
    std::uint32_t ips = get<std::uint32_t>(block, at + kPeerAllowedIPsCount);
    at += kPeerSize;
    // Dividing the remaining space instead of multiplying the count keeps a huge count from
    // overflowing the check.
    if (ips > (block.size() - at) / kAllowedIPSize) return errors::Wrap(ErrBadDriverConfig, "allowed IPs past the end");
    for (std::uint32_t k = 0; k < ips; ++k, at += kAllowedIPSize) {
      Result<std::string> ip = allowedIPText(block, at);
      if (!ip) return ip.error();
      p.allowedIPs.push_back(*ip);
    }
    d.peers.push_back(std::move(p));
  }
  return d;
}

std::array<std::uint8_t, 16> AdapterGuid(std::string_view tunnelName) {
  // Two FNV-1a hashes of the name under a fixed label; stable across releases by design, since a
  // changed identity would leave the old network profile behind.
  auto fnv = [&](std::uint64_t h) {
    // The fixed label is hashed before the name, so an empty name still yields a stable
    // identifier.
    for (char c : std::string_view("veltrin adapter:")) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
    for (char c : tunnelName) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
    return h;
  };
  // Two different starting values give two 64-bit halves; each is laid out least significant byte
  // first.
  std::uint64_t hi = fnv(0xcbf29ce484222325ull), lo = fnv(0x84222325cbf29ce4ull);
  std::array<std::uint8_t, 16> g{};
  for (int i = 0; i < 8; ++i) {
    g[i] = static_cast<std::uint8_t>(hi >> (8 * i));
    g[8 + i] = static_cast<std::uint8_t>(lo >> (8 * i));
  }
  g[7] = static_cast<std::uint8_t>((g[7] & 0x0f) | 0x80);  // version 8: a name-derived identifier
  g[8] = static_cast<std::uint8_t>((g[8] & 0x3f) | 0x80);  // the standard variant
  return g;
}

}  // namespace veltrin::tunnel::driver
