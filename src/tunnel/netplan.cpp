/*
 * Turns a parsed WgConfig into per-family interface plans and a Linux policy-routing decision,
 * reading only the configuration. PlanFamily filters addresses, allowed IPs and DNS servers by
 * family. PlanPolicyRouting and RouteTable both look for a length-0 allowed IP across all peers
 * and both families, and RouteTable calls PlanPolicyRouting again for each default route.
 */
#include "tunnel/netplan.h"

namespace veltrin::tunnel {

namespace {

bool hasDefaultRoute(const WgConfig& cfg) {
  for (const WgPeer& p : cfg.peers) {
    for (const base::Prefix& ip : p.allowedIPs) {
      // A length-0 prefix of either family counts, so a ::/0 alone is enough to turn policy
      // routing on.
      if (ip.Bits() == 0) return true;
    }
  }
  return false;
}

}  // namespace

FamilyPlan PlanFamily(Family family, const WgConfig& cfg) {
  FamilyPlan plan;
  plan.family = family;
  std::vector<base::Prefix> addrs;
  for (const base::Prefix& a : cfg.iface.addresses) {
    if (InFamily(a.Address(), family)) addrs.push_back(a);
  }
  // An empty vector would mean "remove every address", so a family with no configured address
  // keeps the field absent.
  if (!addrs.empty()) plan.addresses = std::move(addrs);

  std::vector<PlannedRoute> routes;
  const base::Addr unspecified = family == Family::V4 ? base::Addr::From4(0) : base::Addr::From16({});
  for (const WgPeer& p : cfg.peers) {
    for (const base::Prefix& ip : p.allowedIPs) {
      if (!InFamily(ip.Address(), family)) continue;
      routes.push_back(PlannedRoute{ip.Masked(), unspecified, 0});
      if (ip.Bits() == 0) plan.defaultRoute = true;
    }
  }
  bool anyRoute = !routes.empty();
  // With Table = off the routes stay absent, but defaultRoute is still set when a length-0 prefix
  // was seen.
  if (!cfg.iface.tableOff && anyRoute) plan.routes = std::move(routes);

  // The MTU is set only when the plan touches this family at all.
  if (cfg.iface.mtu != 0 && (plan.addresses || anyRoute)) plan.mtu = cfg.iface.mtu;
  for (const base::Addr& d : cfg.iface.dns) {
    if (InFamily(d, family)) plan.dnsServers.push_back(d);
  }
  // Search domains are not per family, so both plans get the same list.
  plan.dnsSearch = cfg.iface.dnsSearch;
  return plan;
}

base::Prefix firstIPv4(const WgConfig& cfg) {
  for (const base::Prefix& a : cfg.iface.addresses) {
    if (a.Address().Is4()) return a;
  }
  return base::Prefix{};
}

std::optional<PolicyRouting> PlanPolicyRouting(const WgConfig& cfg) {
  if (cfg.iface.tableOff || cfg.iface.table || !hasDefaultRoute(cfg)) return std::nullopt;
  PolicyRouting r;
  r.table = kTunnelTable;
  // An FwMark of 0 counts as unset.
  r.fwmark = cfg.iface.fwMark != 0 ? cfg.iface.fwMark : kTunnelMark;
  r.mainSuppressPriority = kMainSuppressPriority;
  r.tunnelPriority = kTunnelRulePriority;
  return r;
}

std::uint32_t RouteTable(const WgConfig& cfg, const PlannedRoute& route) {
  if (cfg.iface.table) return *cfg.iface.table;
  if (route.destination.Bits() == 0 && PlanPolicyRouting(cfg)) return kTunnelTable;
  return kMainTable;
}

}  // namespace veltrin::tunnel
