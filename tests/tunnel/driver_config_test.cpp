/*
 * Checks the byte layout that BuildDriverConfig makes from a parsed tunnel configuration and that
 * ParseDriverConfig reads back. The layout is an interface record, then each peer record directly
 * followed by its allowed-IP records. Offsets come from named constants, and multi-byte fields are
 * little-endian, so the helpers read, write and print raw bytes at those offsets. Tests build a
 * buffer, inspect it or damage it, and parse it again. Two further tests pin FromFileTime and the
 * name-derived AdapterGuid.
 */
#include "tunnel/driver_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace veltrin::tunnel::driver {
namespace {

// Two peers cover both address families. The first has two allowed IPs (one with host bits set),
// an IPv4 endpoint and a keepalive. The second has a preshared key, one IPv6 allowed IP, a
// bracketed IPv6 endpoint and no keepalive line.
const char* kTwoPeers =
    "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.66.1.1/32\n"
    "ListenPort = 40000\n"
    "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 0.0.0.0/0, 10.1.2.3/16\n"
    "Endpoint = 198.51.100.10:51820\nPersistentKeepalive = 25\n"
    "[Peer]\nPublicKey = TrMvSoP4jYQlY6RIzBgbssQqY3vxI2Pi+y71lOWWXX0=\n"
    "PresharedKey = FpCyhws9cxwWoV4xELtfJvjJN+zQVRPISllRWgeopVE=\nAllowedIPs = ::/0\n"
    "Endpoint = [2001:db8::7]:443\n";

// A parse failure becomes a test failure carrying the error text, and an empty WgConfig is
// returned so the test can go on.
WgConfig parse(const char* text) {
  Result<WgConfig> cfg = ParseWgConfig(text, "Veltrin");
  EXPECT_TRUE(cfg.ok()) << (cfg ? "" : cfg.error().Text());
  return cfg.value_or(WgConfig{});
}

// Reads n bytes starting at at as a little-endian integer; n must be at most 8 and at + n within
// b. Example: bytes 40 9c read with n = 2 give 0x9c40 = 40000.
std::uint64_t le(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(b[at + i]) << (8 * i);
  return v;
}

std::string hex(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  // Each byte becomes two lowercase digits, high nibble first, so the result has 2n characters.
  for (std::size_t i = at; i < at + n; ++i) s += {digits[b[i] >> 4], digits[b[i] & 15]};
  return s;
}

// Inverse of le: writes the low n bytes of v, least significant first, and drops the higher bytes
// of v.
void setLE(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ParseDriverConfig takes a string_view, so the bytes are viewed as chars without copying; the
// view holds only while b lives and is not resized.
std::string_view view(const std::vector<std::uint8_t>& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(DriverConfig, LaysOutInterfacePeersAndAllowedIPs) {
  std::vector<std::uint8_t> b = BuildDriverConfig(parse(kTwoPeers));
  // Blocks are packed back to back: peer 1 follows the interface record and is followed by its two
  // allowed IPs, then come peer 2 and its single allowed IP, so the total ends at ips2 +
  // kAllowedIPSize.
  const std::size_t peer1 = kInterfaceSize, ips1 = peer1 + kPeerSize, peer2 = ips1 + 2 * kAllowedIPSize,
                    ips2 = peer2 + kPeerSize;
  ASSERT_EQ(b.size(), ips2 + kAllowedIPSize);

  struct Field {
    const char* what;
    std::size_t at, size;
    std::uint64_t want;
  };
  // Each field is read at its own width and compared as one number, so a flag word with any extra
  // or missing bit fails with its description.
  for (const Field& f : std::vector<Field>{
           {"interface flags: private key, listen port, replace peers", kIfFlags, 4, 0b1110},
           {"listen port", kIfListenPort, 2, 40000},
           {"peer count", kIfPeersCount, 4, 2},
           {"peer 1 flags: public key, keepalive, endpoint, replace allowed IPs", peer1 + kPeerFlags, 4, 0b101101},
           {"peer 1 keepalive", peer1 + kPeerKeepalive, 2, 25},
           {"peer 1 endpoint family", peer1 + kPeerEndpoint, 2, kAfInet},
           {"peer 1 allowed IP count", peer1 + kPeerAllowedIPsCount, 4, 2},
           {"peer 1 counters start empty", peer1 + kPeerTxBytes, 8, 0},
           {"allowed IP 1 family", ips1 + kAipFamily, 2, kAfInet},
           {"allowed IP 1 length", ips1 + kAipCidr, 1, 0},
           {"allowed IP 2 length", ips1 + kAllowedIPSize + kAipCidr, 1, 16},
           {"peer 2 flags: with preshared key", peer2 + kPeerFlags, 4, 0b101111},
           {"peer 2 keepalive given as off", peer2 + kPeerKeepalive, 2, 0},
           {"peer 2 endpoint family", peer2 + kPeerEndpoint, 2, kAfInet6},
           {"peer 2 allowed IP family", ips2 + kAipFamily, 2, kAfInet6},
       }) {
    EXPECT_EQ(le(b, f.at, f.size), f.want) << f.what;
  }
  // The private key is stored as its 32 raw bytes, not as the configuration's text form.
  EXPECT_EQ(hex(b, kIfPrivateKey, 32), "c800d278b41952f33aadeef502d66a84597f67d4eb09902aaf9132a44ab1b667");
  EXPECT_EQ(hex(b, kIfPublicKey, 32), std::string(64, '0')) << "the library derives the public key itself";
  EXPECT_EQ(hex(b, peer1 + kPeerPublicKey, 32), "c53201039adba14be71f886da1d8dbe9eebded08cb111b75340078999aa9f038");
  EXPECT_EQ(hex(b, peer1 + kPeerPresharedKey, 32), std::string(64, '0'));
  EXPECT_EQ(hex(b, peer1 + kPeerEndpoint, 8), "0200ca6cc633640a") << "port in network order, then the address";
  EXPECT_EQ(hex(b, ips1 + kAllowedIPSize, 4), "0a010000") << "allowed IPs are masked";
  // The IPv6 endpoint is compared over all kSockaddrSize bytes, so no byte of the socket address
  // may differ, padding included.
  EXPECT_EQ(hex(b, peer2 + kPeerEndpoint, kSockaddrSize),
            "170001bb"
            "00000000"
            "20010db8000000000000000000000007"
            "00000000");
  // Only the first four bytes of the preshared key are checked, enough to show the key landed at
  // kPeerPresharedKey.
  EXPECT_EQ(hex(b, peer2 + kPeerPresharedKey, 4), "1690b287");
}

TEST(DriverConfig, NoListenPortAndNoPeers) {
  std::vector<std::uint8_t> b =
      BuildDriverConfig(parse("[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"));
  // With no peers, nothing follows the interface record.
  ASSERT_EQ(b.size(), kInterfaceSize);
  EXPECT_EQ(le(b, kIfFlags, 4), kIfHasPrivateKey | kIfReplacePeers) << "the port is left to the driver";
  EXPECT_EQ(le(b, kIfPeersCount, 4), 0u);
}

TEST(DriverConfig, ReadsCountersHandshakesAndPeersBack) {
  std::vector<std::uint8_t> b = BuildDriverConfig(parse(kTwoPeers));
  // Same layout as the first test: peer 2 starts after peer 1's record and its two allowed-IP
  // records.
  const std::size_t peer1 = kInterfaceSize, peer2 = peer1 + kPeerSize + 2 * kAllowedIPSize;
  setLE(b, peer1 + kPeerTxBytes, 1000, 8);
  setLE(b, peer1 + kPeerRxBytes, 5000000000ull, 8);
  // Units are 100 ns, and 116444736000000000 is the 1970 point (see
  // HandshakeTimesFromWindowsUnits). So 17656900001234567 units after it give 1765690000 s and
  // 1234567 × 100 = 123456700 ns.
  setLE(b, peer1 + kPeerLastHandshake, 116444736000000000ull + 17656900001234567ull, 8);
  // Zero means no handshake yet and must come back as second 0.
  setLE(b, peer2 + kPeerLastHandshake, 0, 8);

  // The counters are patched into the builder's output, so the values read back can only come from
  // the buffer.
  Result<UapiDevice> d = ParseDriverConfig(view(b));
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_EQ(d->listenPort, 40000);
  ASSERT_EQ(d->peers.size(), 2u);
  EXPECT_EQ(d->peers[0].txBytes, 1000u);
  EXPECT_EQ(d->peers[0].rxBytes, 5000000000ull);
  EXPECT_EQ(d->peers[0].lastHandshakeSec, 1765690000);
  EXPECT_EQ(d->peers[0].lastHandshakeNsec, 123456700);
  EXPECT_EQ(d->peers[0].endpoint, "198.51.100.10:51820");
  EXPECT_EQ(d->peers[0].allowedIPs, (std::vector<std::string>{"0.0.0.0/0", "10.1.0.0/16"}));
  EXPECT_EQ(d->peers[0].persistentKeepalive, 25);
  EXPECT_EQ(d->peers[1].lastHandshakeSec, 0);
  EXPECT_EQ(d->peers[1].endpoint, "[2001:db8::7]:443");
  EXPECT_EQ(d->peers[1].allowedIPs, (std::vector<std::string>{"::/0"}));
  EXPECT_EQ(d->peers[1].publicKey[0], 0x4e);
}

TEST(DriverConfig, RefusesBlocksThatRunPastTheirEnd) {
  const std::vector<std::uint8_t> good = BuildDriverConfig(parse(kTwoPeers));
  const std::size_t peer1 = kInterfaceSize;
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  // Every case damages its own copy of the valid buffer, and the parser must reject it with
  // ErrBadDriverConfig instead of reading past the end. The huge counts ask for far more records
  // than the buffer can hold.
  for (const Case& c : std::vector<Case>{
           {"shorter than the interface record", [](auto& b) { b.resize(kInterfaceSize - 1); }},
           {"one peer more than present", [](auto& b) { setLE(b, kIfPeersCount, 3, 4); }},
           {"a huge peer count", [](auto& b) { setLE(b, kIfPeersCount, 0xffffffff, 4); }},
           {"a huge allowed-IP count", [&](auto& b) { setLE(b, peer1 + kPeerAllowedIPsCount, 0x7fffffff, 4); }},
           {"the last allowed IP cut off", [](auto& b) { b.resize(b.size() - 1); }},
           {"an allowed IP of an unknown family", [&](auto& b) { setLE(b, peer1 + kPeerSize + kAipFamily, 7, 2); }},
           {"an IPv4 allowed IP longer than 32", [&](auto& b) { b[peer1 + kPeerSize + kAipCidr] = 33; }},
       }) {
    std::vector<std::uint8_t> b = good;
    c.damage(b);
    Result<UapiDevice> d = ParseDriverConfig(view(b));
    // !d is checked first, so d.error() is read only on a failed result.
    EXPECT_TRUE(!d && errors::Is(d.error(), ErrBadDriverConfig)) << c.what;
  }
}

TEST(DriverConfig, HandshakeTimesFromWindowsUnits) {
  struct Case {
    std::uint64_t units;
    std::int64_t sec, nsec;
  };
  // A value at or before the 1970 point maps to zero seconds and zero nanoseconds, so a missing or
  // pre-1970 handshake reads as never. One unit past that point is 100 ns.
  for (const Case& c : std::vector<Case>{
           {0, 0, 0},                          // never
           {116444736000000000ull - 1, 0, 0},  // before 1970
           {116444736000000000ull, 0, 0},      // exactly 1970: nothing to tell
           {116444736000000001ull, 0, 100},    // the smallest step after it
           {116444736000000000ull + 17656900000000000ull, 1765690000, 0},
       }) {
    UnixTime t = FromFileTime(c.units);
    EXPECT_EQ(t.sec, c.sec) << c.units;
    EXPECT_EQ(t.nsec, c.nsec) << c.units;
  }
}

TEST(DriverConfig, AdapterIdentityDependsOnTheNameAlone) {
  // AdapterGuid depends only on the exact name: equal names give equal values, and a suffix or
  // another letter case gives a different one.
  auto g = AdapterGuid("Veltrin");
  EXPECT_EQ(g, AdapterGuid("Veltrin"));
  EXPECT_NE(g, AdapterGuid("Veltrin2"));
  EXPECT_NE(g, AdapterGuid("veltrin"));
  // Byte 7's high nibble 8 marks a version-8 UUID, and byte 8's top two bits 10 mark the standard
  // variant.
  EXPECT_EQ(g[7] >> 4, 8) << "version nibble";
  EXPECT_EQ(g[8] >> 6, 2) << "variant bits";
  // A changed derivation would give existing installations a second network profile.
  std::string text;
  // Same hex encoding as hex() above, written inline over the 16 bytes.
  for (std::uint8_t x : g) text += "0123456789abcdef"[x >> 4], text += "0123456789abcdef"[x & 15];
  EXPECT_EQ(text, "d2c165ce0f7e4f8f8d585e306a7ff79e");
}

}  // namespace
}  // namespace veltrin::tunnel::driver
