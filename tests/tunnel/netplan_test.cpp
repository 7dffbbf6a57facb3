/*
 * Checks PlanFamily, firstIPv4, PlanPolicyRouting and RouteTable on configurations made of fixed
 * interface and peer headers plus test text. A family plan holds optional addresses and routes, a
 * default-route flag, an MTU and resolvers. In the cases shown, policy routing appears only for a
 * default route with no Table setting.
 */
#include "tunnel/netplan.h"

#include <gtest/gtest.h>

namespace veltrin::tunnel {
namespace {

constexpr const char* kKeys = "PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n";
constexpr const char* kPeer = "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n";

// The peer text comes after the peer header, so an empty peer string gives a peer with only a
// public key.
WgConfig parse(const std::string& iface, const std::string& peer) {
  Result<WgConfig> c = ParseWgConfig(std::string("[Interface]\n") + kKeys + iface + kPeer + peer, "Veltrin");
  EXPECT_TRUE(c.ok()) << c.error().Text();
  return *c;
}

std::vector<std::string> dests(const FamilyPlan& p) {
  std::vector<std::string> out;
  // An absent route list and an empty one both give no destinations.
  for (const PlannedRoute& r : p.routes.value_or(std::vector<PlannedRoute>{})) out.push_back(r.destination.String());
  return out;
}

TEST(NetPlan, RenderedConfigurationGivesBothFamilies) {
  WgConfig cfg = parse("Address = 10.66.12.7/32\nDNS = 10.66.0.1\nMTU = 1400\n", "AllowedIPs = 0.0.0.0/0, ::/0\n");
  FamilyPlan v4 = PlanFamily(Family::V4, cfg);
  ASSERT_TRUE(v4.addresses.has_value());
  EXPECT_EQ(v4.addresses->at(0).String(), "10.66.12.7/32");
  EXPECT_EQ(dests(v4), std::vector<std::string>{"0.0.0.0/0"});
  EXPECT_EQ(v4.routes->at(0).nextHop.String(), "0.0.0.0");
  EXPECT_TRUE(v4.defaultRoute);
  EXPECT_EQ(v4.mtu, 1400);
  ASSERT_EQ(v4.dnsServers.size(), 1u);

  // IPv6: no address, but the default route into the tunnel (so IPv6 cannot leave elsewhere),
  // and the MTU because a route exists; no IPv6 resolvers.
  FamilyPlan v6 = PlanFamily(Family::V6, cfg);
  EXPECT_FALSE(v6.addresses.has_value());
  EXPECT_EQ(dests(v6), std::vector<std::string>{"::/0"});
  EXPECT_EQ(v6.routes->at(0).nextHop.String(), "::");
  EXPECT_TRUE(v6.defaultRoute);
  EXPECT_EQ(v6.mtu, 1400);
  EXPECT_TRUE(v6.dnsServers.empty());

  EXPECT_EQ(firstIPv4(cfg).String(), "10.66.12.7/32");
  auto pr = PlanPolicyRouting(cfg);
  ASSERT_TRUE(pr.has_value());
  // Without FwMark the plan uses kTunnelMark; a later test shows a configured mark taking its
  // place.
  EXPECT_EQ(pr->fwmark, kTunnelMark);
  // The default route goes to the tunnel's own table.
  EXPECT_EQ(RouteTable(cfg, v4.routes->at(0)), kTunnelTable);
}

TEST(NetPlan, EdgeCasesOfMtuRoutesAndAddresses) {
  struct Case {
    const char* name;
    std::string iface, peer;
    std::vector<std::string> v4Routes, v6Routes;
    std::uint16_t v4Mtu, v6Mtu;
    bool policy;
  };
  // The cases show the rules. A family gets the MTU only when it has an address or a route, and
  // routes are masked and kept in order. Table = off drops the routes but not the MTU. An explicit
  // table, or no default route, means no policy routing.
  for (const Case& c : std::vector<Case>{
           {"MTU 0 leaves the MTU alone",
            "Address = 10.66.1.1/32\n",
            "AllowedIPs = 0.0.0.0/0\n",
            {"0.0.0.0/0"},
            {},
            0,
            0,
            true},
           {"a family with neither addresses nor routes keeps its MTU",
            "Address = 10.66.1.1/32\nMTU = 1300\n",
            "AllowedIPs = 10.0.0.0/8\n",
            {"10.0.0.0/8"},
            {},
            1300,
            0,
            false},
           {"routes are masked, in peer and prefix order",
            "Address = 10.66.1.1/32\n",
            "AllowedIPs = 10.1.2.3/16, 192.0.2.77/24, 2001:db8::5/32\n",
            {"10.1.0.0/16", "192.0.2.0/24"},
            {"2001:db8::/32"},
            0,
            0,
            false},
           {"routing off writes no routes",
            "Address = 10.66.1.1/32\nTable = off\nMTU = 1280\n",
            "AllowedIPs = 0.0.0.0/0\n",
            {},
            {},
            1280,
            0,
            false},
           {"an explicit table takes the routes as they are",
            "Address = 10.66.1.1/32\nTable = 1234\n",
            "AllowedIPs = 0.0.0.0/0\n",
            {"0.0.0.0/0"},
            {},
            0,
            0,
            false},
       }) {
    // SCOPED_TRACE tags every failure in this loop iteration with the case name.
    SCOPED_TRACE(c.name);
    WgConfig cfg = parse(c.iface, c.peer);
    FamilyPlan v4 = PlanFamily(Family::V4, cfg), v6 = PlanFamily(Family::V6, cfg);
    EXPECT_EQ(dests(v4), c.v4Routes);
    EXPECT_EQ(dests(v6), c.v6Routes);
    EXPECT_EQ(v4.mtu, c.v4Mtu);
    EXPECT_EQ(v6.mtu, c.v6Mtu);
    EXPECT_EQ(PlanPolicyRouting(cfg).has_value(), c.policy);
  }
}

TEST(NetPlan, FirstIPv4SkipsIPv6AndMayBeAbsent) {
  // Addresses are scanned in order, and the first IPv4 one wins even after an IPv6 entry.
  EXPECT_EQ(firstIPv4(parse("Address = fd00::1/128, 10.66.3.3/32, 10.66.4.4/32\n", "")).String(), "10.66.3.3/32");
  // With no IPv4 address the result is an invalid prefix, not an error.
  EXPECT_FALSE(firstIPv4(parse("Address = fd00::1/128\n", "")).IsValid());
}

TEST(NetPlan, ConfiguredMarkWinsAndMainTableKeepsSpecificRoutes) {
  WgConfig cfg = parse("Address = 10.66.1.1/32\nFwMark = 77\n", "AllowedIPs = 0.0.0.0/0, 10.0.0.0/8\n");
  EXPECT_EQ(PlanPolicyRouting(cfg)->fwmark, 77u);
  FamilyPlan v4 = PlanFamily(Family::V4, cfg);
  EXPECT_EQ(RouteTable(cfg, v4.routes->at(0)), kTunnelTable);
  EXPECT_EQ(RouteTable(cfg, v4.routes->at(1)), kMainTable);
}

}  // namespace
}  // namespace veltrin::tunnel
