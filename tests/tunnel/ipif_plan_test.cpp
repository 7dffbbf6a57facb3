/*
 * Checks how a per-family interface plan becomes changes against what the system already has.
 * DiffAddresses and DiffRoutes compare lists of current entries with PlanFamily's result, while
 * PlanIpInterface and PlanDnsValues derive interface settings and resolver values. Each test
 * parses a configuration behind a fixed [Interface] header, plans one family and compares the
 * results as text, so order counts in every expectation.
 */
#include "tunnel/ipif_plan.h"

#include <gtest/gtest.h>

namespace veltrin::tunnel {
namespace {

// An unparsable prefix becomes a default Prefix instead of failing, so a typo shows up as a
// mismatched expectation.
base::Prefix P(const char* s) { return base::ParsePrefix(s).value_or(base::Prefix{}); }

PlannedRoute R(const char* dest, const char* hop = "0.0.0.0", std::uint32_t metric = 0) {
  return PlannedRoute{P(dest), base::ParseAddr(hop).value_or(base::Addr{}), metric};
}

std::vector<std::string> texts(const std::vector<base::Prefix>& ps) {
  std::vector<std::string> out;
  for (const base::Prefix& p : ps) out.push_back(p.String());
  return out;
}

std::vector<std::string> texts(const std::vector<PlannedRoute>& rs) {
  std::vector<std::string> out;
  for (const PlannedRoute& r : rs) {
    // One line per route, so a difference in next hop or metric shows in the failure message.
    out.push_back(r.destination.String() + " via " + r.nextHop.String() + " metric " + std::to_string(r.metric));
  }
  return out;
}

WgConfig parse(const std::string& text) {
  // Every configuration gets the same interface header; the text passed in adds interface keys and
  // any peers.
  Result<WgConfig> c =
      ParseWgConfig("[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n" + text, "Veltrin");
  EXPECT_TRUE(c.ok()) << c.error().Text();
  return c.value_or(WgConfig{});
}

// A peer without AllowedIPs; each test appends the AllowedIPs line it needs.
const char* kPeer = "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n";

TEST(IpInterfacePlan, AddressesKeepWhatMatches) {
  FamilyPlan plan = PlanFamily(Family::V4, parse("Address = 10.66.1.7/32, 10.66.1.8/32\n"));
  struct Case {
    const char* what;
    std::vector<base::Prefix> have;
    std::vector<std::string> remove, add;
  };
  // The order of have does not matter ("already right" lists it reversed). Removals follow have,
  // and additions follow the configuration's order.
  for (const Case& c : std::vector<Case>{
           {"fresh interface", {}, {}, {"10.66.1.7/32", "10.66.1.8/32"}},
           {"already right", {P("10.66.1.8/32"), P("10.66.1.7/32")}, {}, {}},
           {"a stale address goes, the kept one stays",
            {P("10.66.9.9/32"), P("10.66.1.7/32")},
            {"10.66.9.9/32"},
            {"10.66.1.8/32"}},
           {"same address, other length", {P("10.66.1.7/24")}, {"10.66.1.7/24"}, {"10.66.1.7/32", "10.66.1.8/32"}},
       }) {
    AddressChange ch = DiffAddresses(c.have, plan);
    EXPECT_EQ(texts(ch.remove), c.remove) << c.what;
    EXPECT_EQ(texts(ch.add), c.add) << c.what;
  }
  // A family without addresses in the configuration is left as it is.
  FamilyPlan v6 = PlanFamily(Family::V6, parse("Address = 10.66.1.7/32\n"));
  AddressChange none = DiffAddresses({P("fd00::1/64")}, v6);
  EXPECT_TRUE(none.remove.empty() && none.add.empty());
}

TEST(IpInterfacePlan, RoutesFollowThePlan) {
  FamilyPlan plan = PlanFamily(
      Family::V4, parse(std::string("Address = 10.66.1.7/32\n") + kPeer +
                        "AllowedIPs = 0.0.0.0/0, 10.1.2.3/16\n[Peer]\n"
                        "PublicKey = TrMvSoP4jYQlY6RIzBgbssQqY3vxI2Pi+y71lOWWXX0=\nAllowedIPs = 10.1.0.0/16\n"));
  struct Case {
    const char* what;
    std::vector<PlannedRoute> have;
    std::vector<std::string> removeFirst, add, removeAfter;
  };
  // Changes come in three steps. A route that would clash with a new one goes in removeFirst,
  // before the add. An old route that merely becomes stale goes in removeAfter, once its
  // replacement stands.
  for (const Case& c : std::vector<Case>{
           {"fresh interface: each prefix once, masked",
            {},
            {},
            {"0.0.0.0/0 via 0.0.0.0 metric 0", "10.1.0.0/16 via 0.0.0.0 metric 0"},
            {}},
           {"already right", {R("10.1.0.0/16"), R("0.0.0.0/0")}, {}, {}, {}},
           {"a default route through a gateway goes once the new one stands",
            {R("0.0.0.0/0", "10.66.0.1"), R("10.1.0.0/16")},
            {},
            {"0.0.0.0/0 via 0.0.0.0 metric 0"},
            {"0.0.0.0/0 via 10.66.0.1 metric 0"}},
           {"a route with another metric goes first: the system knows it by destination and next hop",
            {R("0.0.0.0/0"), R("10.1.0.0/16", "0.0.0.0", 5)},
            {"10.1.0.0/16 via 0.0.0.0 metric 5"},
            {"10.1.0.0/16 via 0.0.0.0 metric 0"},
            {}},
           {"a stale split route goes",
            {R("0.0.0.0/1"), R("0.0.0.0/0")},
            {},
            {"10.1.0.0/16 via 0.0.0.0 metric 0"},
            {"0.0.0.0/1 via 0.0.0.0 metric 0"}},
       }) {
    RouteChange ch = DiffRoutes(c.have, plan);
    EXPECT_EQ(texts(ch.removeFirst), c.removeFirst) << c.what;
    EXPECT_EQ(texts(ch.add), c.add) << c.what;
    EXPECT_EQ(texts(ch.removeAfter), c.removeAfter) << c.what;
  }
  // Routing switched off: whatever is there stays.
  FamilyPlan off = PlanFamily(Family::V4, parse(std::string("Table = off\n") + kPeer + "AllowedIPs = 0.0.0.0/0\n"));
  RouteChange none = DiffRoutes({R("192.0.2.0/24")}, off);
  EXPECT_TRUE(none.removeFirst.empty() && none.add.empty() && none.removeAfter.empty());
}

TEST(IpInterfacePlan, InterfaceSettingsPerFamily) {
  // Only IPv4 has an address and an allowed IP here.
  WgConfig cfg = parse(std::string("Address = 10.66.1.7/32\nMTU = 1380\n") + kPeer + "AllowedIPs = 0.0.0.0/0\n");
  IpInterfaceSettings v4 = PlanIpInterface(PlanFamily(Family::V4, cfg));
  EXPECT_FALSE(v4.routerDiscovery);
  EXPECT_EQ(v4.dadTransmits, 0u);
  EXPECT_FALSE(v4.managedAddressConfiguration || v4.otherStatefulConfiguration);
  EXPECT_EQ(v4.mtu, 1380);
  // With a default route in the family, the metric is pinned, here at 0.
  EXPECT_TRUE(v4.fixMetric);
  EXPECT_EQ(v4.metric, 0u);
  // IPv6 has neither address nor route here: its MTU and metric are left alone.
  IpInterfaceSettings v6 = PlanIpInterface(PlanFamily(Family::V6, cfg));
  EXPECT_EQ(v6.mtu, 0);
  EXPECT_FALSE(v6.fixMetric);
  // A split tunnel has no default route: the automatic metric stays.
  WgConfig split = parse(std::string("Address = 10.66.1.7/32\n") + kPeer + "AllowedIPs = 10.0.0.0/8\n");
  EXPECT_FALSE(PlanIpInterface(PlanFamily(Family::V4, split)).fixMetric);
}

TEST(IpInterfacePlan, ResolverValuesPerFamily) {
  // The DNS list mixes both families and two names. Addresses are sorted by family and anything
  // else becomes a search domain; each value keeps its order, joined with commas and no spaces.
  WgConfig cfg = parse("Address = 10.66.1.7/32\nDNS = 10.66.0.1, 2001:db8::53, 10.66.0.2, corp.example, lan\n");
  DnsValues v4 = PlanDnsValues(PlanFamily(Family::V4, cfg));
  EXPECT_EQ(v4.nameServer, "10.66.0.1,10.66.0.2");
  EXPECT_EQ(v4.searchList, "corp.example,lan");
  DnsValues v6 = PlanDnsValues(PlanFamily(Family::V6, cfg));
  EXPECT_EQ(v6.nameServer, "2001:db8::53");
  DnsValues none = PlanDnsValues(PlanFamily(Family::V6, parse("Address = 10.66.1.7/32\nDNS = 10.66.0.1\n")));
  EXPECT_EQ(none.nameServer, "") << "an empty value clears servers an earlier tunnel left";
  EXPECT_EQ(none.searchList, "");
}

}  // namespace
}  // namespace veltrin::tunnel
