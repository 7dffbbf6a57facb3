#include "tunnel/netplan.h"

namespace veltrin::tunnel {

namespace {

bool inFamily(const IPAddr& a, Family f) { return a.family == f; }

bool hasDefaultRoute(const WgConfig& cfg) {
  for (const WgPeer& p : cfg.peers) {
    for (const IPPrefix& ip : p.allowedIPs) {
      if (ip.bits == 0) return true;
    }
  }
  return false;
}

}  // namespace

FamilyPlan PlanFamily(Family family, const WgConfig& cfg) {
  FamilyPlan plan;
  plan.family = family;
  std::vector<IPPrefix> addrs;
  for (const IPPrefix& a : cfg.iface.addresses) {
    if (inFamily(a.addr, family)) addrs.push_back(a);
  }
  if (!addrs.empty()) plan.addresses = std::move(addrs);

  std::vector<PlannedRoute> routes;
  IPAddr unspecified;
  unspecified.family = family;
  for (const WgPeer& p : cfg.peers) {
    for (const IPPrefix& ip : p.allowedIPs) {
      if (!inFamily(ip.addr, family)) continue;
      routes.push_back(PlannedRoute{ip.Masked(), unspecified, 0});
      if (ip.bits == 0) plan.defaultRoute = true;
    }
  }
  bool anyRoute = !routes.empty();
  if (!cfg.iface.tableOff && anyRoute) plan.routes = std::move(routes);

  if (cfg.iface.mtu != 0 && (plan.addresses || anyRoute)) plan.mtu = cfg.iface.mtu;
  for (const IPAddr& d : cfg.iface.dns) {
    if (inFamily(d, family)) plan.dnsServers.push_back(d);
  }
  plan.dnsSearch = cfg.iface.dnsSearch;
  return plan;
}

IPPrefix firstIPv4(const WgConfig& cfg) {
  for (const IPPrefix& a : cfg.iface.addresses) {
    if (a.addr.Is4()) return a;
  }
  return IPPrefix{};
}

std::optional<PolicyRouting> PlanPolicyRouting(const WgConfig& cfg) {
  if (cfg.iface.tableOff || cfg.iface.table || !hasDefaultRoute(cfg)) return std::nullopt;
  PolicyRouting r;
  r.table = kTunnelTable;
  r.fwmark = cfg.iface.fwMark != 0 ? cfg.iface.fwMark : kTunnelMark;
  r.mainSuppressPriority = kMainSuppressPriority;
  r.tunnelPriority = kTunnelRulePriority;
  return r;
}

std::uint32_t RouteTable(const WgConfig& cfg, const PlannedRoute& route) {
  if (cfg.iface.table) return *cfg.iface.table;
  if (route.destination.bits == 0 && PlanPolicyRouting(cfg)) return kTunnelTable;
  return kMainTable;
}

}  // namespace veltrin::tunnel
