// The kill-switch filter set as data: keys, numbering, layers, weights, actions and conditions,
// and the service's own endpoint splitter.
#include "tunnel/killswitch_filters.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace veltrin::tunnel {
namespace {

// Dereferences the ParseAddr result, so it is only used with literal addresses that parse.
std::optional<base::AddrPort> server(const char* addr, std::uint16_t port) {
  return base::AddrPort{*base::ParseAddr(addr), port};
}

const char* layerName(Layer l) {
  switch (l) {
    case Layer::ConnectV4:
      return "connect4";
    case Layer::RecvAcceptV4:
      return "accept4";
    case Layer::ConnectV6:
      return "connect6";
    case Layer::RecvAcceptV6:
      return "accept6";
  }
  return "?";
}

// Indexes the two name tables by the enum's integer value, so each table's order must follow the
// enum's order. Address masks print as a range string, and every other value prints as a decimal
// number.
std::string describe(const Condition& c) {
  static const char* fields[] = {"flags", "proto", "lport", "rport", "raddr", "lif"};
  static const char* types[] = {"u8", "u16", "u32", "u64", "v4mask", "v6mask"};
  std::string s = std::string(fields[int(c.field)]) + " " + types[int(c.type)] + " ";
  if (c.type == ValueType::V4AddrMask || c.type == ValueType::V6AddrMask) return s + c.range.String();
  return s + std::to_string(c.number);
}

// One line per filter: "n name layer weight action conditions".
std::string describe(const Filter& f) {
  std::string s = std::to_string(f.n) + " " + f.name + " " + layerName(f.layer) + " " + std::to_string(f.weight) +
                  (f.action == Action::Permit ? " permit" : " block");
  for (const Condition& c : f.conditions) s += " | " + describe(c);
  return s;
}

std::vector<std::string> describeAll(const std::vector<Filter>& set) {
  std::vector<std::string> out;
  for (const Filter& f : set) out.push_back(describe(f));
  return out;
}

// Pins each key's text form, so any change to a key shows up here, along with the sublayer weight
// of 0xFFFF.
TEST(KillSwitchKeys, ProviderSublayerLayersAndFields) {
  EXPECT_EQ(kProviderKey.String(), "{7C1E5B2A-4D8F-4E1A-9B33-6A0C2D8E51F4}");
  EXPECT_EQ(kSublayerKey.String(), "{91A0C4D2-18E6-4B77-8F21-550AC377DE10}");
  EXPECT_EQ(LayerKey(Layer::ConnectV4).String(), "{C38D57D1-05A7-4C33-904F-7FBCEEE60E82}");
  EXPECT_EQ(LayerKey(Layer::RecvAcceptV4).String(), "{E1CD9FE7-F4B5-4273-96C0-592E487B8650}");
  EXPECT_EQ(LayerKey(Layer::ConnectV6).String(), "{4A72393B-319F-44BC-84C3-BA54DCB3B6B4}");
  EXPECT_EQ(LayerKey(Layer::RecvAcceptV6).String(), "{A3B42C97-9F04-4672-B87E-CEE9C483257F}");
  EXPECT_EQ(FieldKey(Field::Flags).String(), "{632CE23B-5167-435C-86D7-E903684AA80C}");
  EXPECT_EQ(FieldKey(Field::IPProtocol).String(), "{3971EF2B-623E-4F9A-8CB1-6E79B806B9A7}");
  EXPECT_EQ(FieldKey(Field::IPLocalPort).String(), "{0C1BA1AF-5765-453F-AF22-A8F791AC775B}");
  EXPECT_EQ(FieldKey(Field::IPRemotePort).String(), "{C35A604D-D22B-4E1A-91B4-68F674EE674B}");
  EXPECT_EQ(FieldKey(Field::IPRemoteAddress).String(), "{B235AE9A-1D64-49B8-A44C-5FF3D9095045}");
  EXPECT_EQ(FieldKey(Field::IPLocalInterface).String(), "{4CD62A49-59C3-4969-B7F3-BDA5D32890A4}");
  EXPECT_EQ(kSublayerWeight, 0xFFFF);
}

// Filter n's key is the provider key with its first group XORed with n. For example, n=1 gives
// 7C1E5B2A^1 = 7C1E5B2B, and n=48 (0x30) gives 2A^30 = 1A, so the result is 7C1E5B1A.
TEST(KillSwitchKeys, FilterKeysXorTheProviderData1) {
  struct Case {
    int n;
    const char* key;
  };
  for (const Case& c : std::vector<Case>{{1, "{7C1E5B2B-4D8F-4E1A-9B33-6A0C2D8E51F4}"},
                                         {2, "{7C1E5B28-4D8F-4E1A-9B33-6A0C2D8E51F4}"},
                                         {28, "{7C1E5B36-4D8F-4E1A-9B33-6A0C2D8E51F4}"},
                                         {48, "{7C1E5B1A-4D8F-4E1A-9B33-6A0C2D8E51F4}"}}) {
    EXPECT_EQ(filterGUID(c.n).String(), c.key) << c.n;
  }
  // filterIDs must list the 48 keys in number order. None may equal the provider or sublayer key,
  // and all must be distinct.
  std::vector<GUID> ids = filterIDs();
  ASSERT_EQ(ids.size(), 48u);
  std::set<std::string> distinct;
  for (size_t i = 0; i < ids.size(); i++) {
    EXPECT_EQ(ids[i], filterGUID(int(i) + 1));
    EXPECT_NE(ids[i], kProviderKey);
    EXPECT_NE(ids[i], kSublayerKey);
    distinct.insert(ids[i].String());
  }
  EXPECT_EQ(distinct.size(), 48u);
}

// The weights order the permits above the block at 1: loopback 15, server 14, tunnel 13, DHCP on
// UDP (protocol 17) local port 68 at 12, and local networks 11. Each permit appears on both the
// connect and accept layers of its family.
TEST(KillSwitchFilterSet, FullSetWithServerAndTunnel) {
  // 192.0.2.1 as a host-order number is 0xC0000201.
  const std::vector<std::string> want = {
      "1 Veltrin block connect4 1 block",
      "2 Veltrin loopback connect4 15 permit | flags u32 1",
      "3 Veltrin block accept4 1 block",
      "4 Veltrin loopback accept4 15 permit | flags u32 1",
      "5 Veltrin block connect6 1 block",
      "6 Veltrin loopback connect6 15 permit | flags u32 1",
      "7 Veltrin block accept6 1 block",
      "8 Veltrin loopback accept6 15 permit | flags u32 1",
      "9 Veltrin address connect4 12 permit | proto u8 17 | lport u16 68",
      "10 Veltrin address accept4 12 permit | proto u8 17 | lport u16 68",
      "11 Veltrin local network connect4 11 permit | raddr v4mask 10.0.0.0/8",
      "12 Veltrin local network accept4 11 permit | raddr v4mask 10.0.0.0/8",
      "13 Veltrin local network connect4 11 permit | raddr v4mask 172.16.0.0/12",
      "14 Veltrin local network accept4 11 permit | raddr v4mask 172.16.0.0/12",
      "15 Veltrin local network connect4 11 permit | raddr v4mask 192.168.0.0/16",
      "16 Veltrin local network accept4 11 permit | raddr v4mask 192.168.0.0/16",
      "17 Veltrin local network connect4 11 permit | raddr v4mask 169.254.0.0/16",
      "18 Veltrin local network accept4 11 permit | raddr v4mask 169.254.0.0/16",
      "19 Veltrin local network connect6 11 permit | raddr v6mask fe80::/10",
      "20 Veltrin local network accept6 11 permit | raddr v6mask fe80::/10",
      "21 Veltrin local network connect6 11 permit | raddr v6mask fc00::/7",
      "22 Veltrin local network accept6 11 permit | raddr v6mask fc00::/7",
      "23 Veltrin server connect4 14 permit | proto u8 17 | rport u16 51820 | raddr u32 3221225985",
      "24 Veltrin server accept4 14 permit | proto u8 17 | rport u16 51820 | raddr u32 3221225985",
      "25 Veltrin tunnel connect4 13 permit | lif u64 1234605616436508552",
      "26 Veltrin tunnel accept4 13 permit | lif u64 1234605616436508552",
      "27 Veltrin tunnel connect6 13 permit | lif u64 1234605616436508552",
      "28 Veltrin tunnel accept6 13 permit | lif u64 1234605616436508552",
  };
  // The interface number 0x1122334455667788 shows up in the lif conditions as the decimal
  // 1234605616436508552.
  std::vector<Filter> set = KillSwitchFilters(server("192.0.2.1", 51820), 0x1122334455667788);
  EXPECT_EQ(describeAll(set), want);
  // Each filter's Key() is derived from its own number, so renumbering a filter changes its key.
  for (const Filter& f : set) EXPECT_EQ(f.Key(), filterGUID(f.n));
}

TEST(KillSwitchFilterSet, TheTunnelsResolversAreBlockedOutsideIt) {
  // After the fixed set, numbered on; each address on its own family's layers, as a host range,
  // below the tunnel permit (13) and above the local networks (11) that would let it out.
  std::vector<base::Addr> resolvers = {*base::ParseAddr("10.66.0.1"), base::Addr(),
                                       *base::ParseAddr("fd00::53"),  *base::ParseAddr("fe80::1%eth0"),
                                       *base::ParseAddr("10.66.0.2"), *base::ParseAddr("10.66.0.3")};
  std::vector<std::string> got = describeAll(KillSwitchFilters(server("192.0.2.1", 51820), 7, resolvers));
  // The first 28 entries are the fixed set with server and tunnel, as in the test above.
  std::vector<std::string> tail(got.begin() + 28, got.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "29 Veltrin tunnel only connect4 12 block | raddr v4mask 10.66.0.1/32",
                      "30 Veltrin tunnel only accept4 12 block | raddr v4mask 10.66.0.1/32",
                      "31 Veltrin tunnel only connect6 12 block | raddr v6mask fd00::53/128",
                      "32 Veltrin tunnel only accept6 12 block | raddr v6mask fd00::53/128",
                  }))
      << "invalid and zoned addresses are passed over; only the first four are taken";
  // Without a tunnel or a server the resolvers are still blocked: that is when they would leak.
  std::vector<Filter> bare = KillSwitchFilters(std::nullopt, 0, {*base::ParseAddr("10.66.0.1")});
  // With neither server nor tunnel, the 22 fixed filters come first, and then the resolver's two
  // filters follow directly as 23 and 24.
  ASSERT_EQ(bare.size(), 24u);
  EXPECT_EQ(bare[22].n, 23);
  EXPECT_EQ(bare[22].name, "Veltrin tunnel only");
  // Nine resolvers must not push the set past the highest filter number.
  EXPECT_LE(KillSwitchFilters(server("192.0.2.1", 51820), 7, std::vector<base::Addr>(9, *base::ParseAddr("10.66.0.1")))
                .size(),
            size_t(kMaxFilterNumber));
}

// A LUID of 0 means no tunnel filters. The expected sizes follow from 22 fixed filters, plus 2 for
// an IPv4 server, plus 4 for a tunnel: 28, 24, 26 and 22. IPv6 and IPv4-mapped servers add
// nothing.
TEST(KillSwitchFilterSet, NumberingWithoutServerOrTunnel) {
  struct Case {
    std::optional<base::AddrPort> endpoint;
    std::uint64_t luid;
    size_t count;
    int firstServer;  // 0: no server filters
    int firstTunnel;  // 0: no tunnel filters
  };
  for (const Case& c : std::vector<Case>{
           {server("192.0.2.1", 51820), 7, 28, 23, 25},
           {server("192.0.2.1", 51820), 0, 24, 23, 0},
           {std::nullopt, 7, 26, 0, 23},
           {server("2001:db8::1", 51820), 7, 26, 0, 23},  // only an IPv4 server gets a permit
           {server("::ffff:192.0.2.1", 51820), 7, 26, 0, 23},
           {std::nullopt, 0, 22, 0, 0},
       }) {
    SCOPED_TRACE(c.endpoint ? c.endpoint->String() : "none");
    std::vector<Filter> set = KillSwitchFilters(c.endpoint, c.luid);
    ASSERT_EQ(set.size(), c.count);
    // Numbers run densely from 1 in vector order, with no gaps where a group is missing.
    for (size_t i = 0; i < set.size(); i++) EXPECT_EQ(set[i].n, int(i) + 1);
    for (const Filter& f : set) {
      bool server = f.name == "Veltrin server";
      bool tunnel = f.name == "Veltrin tunnel";
      if (server) {
        // Server filters take two consecutive numbers from firstServer, and tunnel filters take
        // four from firstTunnel. When a group is absent its first number is 0, so a filter with
        // that name would fail these checks.
        EXPECT_TRUE(f.n >= c.firstServer && f.n < c.firstServer + 2) << f.n;
      } else if (tunnel) {
        EXPECT_TRUE(f.n >= c.firstTunnel && f.n < c.firstTunnel + 4) << f.n;
      } else {
        // Every other filter belongs to the fixed part, numbered 1 to 22.
        EXPECT_LE(f.n, 22);
      }
    }
    if (c.firstTunnel) {
      // The tunnel group starts on the IPv4 connect layer.
      EXPECT_EQ(set[size_t(c.firstTunnel) - 1].layer, Layer::ConnectV4);
    }
  }
}

}  // namespace
}  // namespace veltrin::tunnel
