/*
 * Configures the tunnel interface through rtnetlink. configureOnce brings the link up, then
 * applies the IPv4 plan and then the IPv6 plan, each covering addresses, owned routes and, for a
 * default route, the policy rules; DNS is applied last. An IPv6 failure is tolerated when IPv4
 * already has its address and a default route. removeRouting deletes the rules at the tunnel's
 * fixed priorities and every route in the tunnel table.
 */
#include "platform/linux/interface_config.h"

#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace veltrin::platform::linux {

using tunnel::Family;
using tunnel::FamilyPlan;
using tunnel::WgConfig;

namespace {

// Routes this tunnel may own: unicast routes through the interface in the tables it writes to.
bool ownedRoute(const NlRoute& r, int ifindex, const WgConfig& cfg) {
  if (r.outputInterface != ifindex || r.type != RTN_UNICAST || r.protocol == RTPROT_KERNEL) return false;
  const base::Addr& dst = r.destination.Address();
  // Matches fe80::/64 by its first ten bits, 1111111010, so the interface's own link-local route
  // is never deleted.
  if (dst.Is6() && r.destination.Bits() == 64 && dst.As16()[0] == 0xfe && (dst.As16()[1] & 0xc0) == 0x80) {
    return false;  // the link-local route
  }
  return r.table == tunnel::kMainTable || r.table == tunnel::kTunnelTable ||
         (cfg.iface.table && r.table == *cfg.iface.table);
}

std::vector<NlRule> wantedRules(const tunnel::PolicyRouting& pr, Family f) {
  // Gives two rules for the family: one at the main-suppress priority on the main table, and one
  // at the tunnel priority on the tunnel's table with its fwmark.
  NlRule suppress{f, pr.mainSuppressPriority, tunnel::kMainTable, 0, false, true};
  NlRule toTunnel{f, pr.tunnelPriority, pr.table, pr.fwmark, true, false};
  return {suppress, toTunnel};
}

// Deletes every rule at the tunnel's priorities (whoever added it) and adds the wanted ones.
Error setRules(Rtnl& rt, Family f, const std::vector<NlRule>& want, const tunnel::PolicyRouting& pr) {
  Result<std::vector<NlRule>> have = rt.Rules(f);
  if (!have) return have.error();
  for (const NlRule& r : *have) {
    // Rules are matched by priority alone, so running this again replaces the rules instead of
    // adding duplicates.
    if (r.priority == pr.mainSuppressPriority || r.priority == pr.tunnelPriority) {
      if (Error e = rt.DelRule(r)) return e;
    }
  }
  for (const NlRule& r : want) {
    if (Error e = rt.AddRule(r)) return e;
  }
  return {};
}

Error setAddresses(Rtnl& rt, int ifindex, const std::vector<base::Prefix>& want, Family f) {
  Result<std::vector<base::Prefix>> have = rt.Addresses(ifindex, f);
  if (!have) return have.error();
  // Compares the lists in order; an equal list leaves the interface untouched. Otherwise every
  // address is deleted before the wanted ones are added.
  if (*have == want) return {};
  for (const base::Prefix& p : *have) {
    if (Error e = rt.DelAddress(ifindex, p)) return e;
  }
  for (const base::Prefix& p : want) {
    if (Error e = rt.AddAddress(ifindex, p)) return e;
  }
  return {};
}

Error setRoutes(Rtnl& rt, int ifindex, const WgConfig& cfg, const FamilyPlan& plan) {
  Result<std::vector<NlRoute>> have = rt.Routes(plan.family);
  if (!have) return have.error();
  for (const NlRoute& r : *have) {
    if (ownedRoute(r, ifindex, cfg)) {
      if (Error e = rt.DelRoute(r)) return e;
    }
  }
  // plan.routes must be set; configureFamily checks it before calling. Owned routes were all
  // removed first, so the planned set replaces the old one completely.
  for (const tunnel::PlannedRoute& r : *plan.routes) {
    if (Error e = rt.AddRoute(ifindex, r.destination, tunnel::RouteTable(cfg, r))) return e;
  }
  if (!plan.defaultRoute) return {};
  // Rules are written only when the plan has a default route and PlanPolicyRouting returns a plan.
  if (auto pr = tunnel::PlanPolicyRouting(cfg)) return setRules(rt, plan.family, wantedRules(*pr, plan.family), *pr);
  return {};
}

// Packets marked by wireguard-go must pass reverse-path filtering through the main table.
void allowMarkedSources() { std::ofstream("/proc/sys/net/ipv4/conf/all/src_valid_mark") << "1\n"; }

}  // namespace

// Addresses are compared without their prefix length. A default route must be /0, without a
// gateway, through this interface and unicast. It counts when it is in the main table or in a
// table that any IPv4 rule points to.
bool hasAddressAndDefaultRoute(Rtnl& rt, int ifindex, const base::Prefix& prefix) {
  Result<std::vector<base::Prefix>> addrs = rt.Addresses(ifindex, Family::V4);
  if (!addrs) return false;
  bool hasAddr =
      std::any_of(addrs->begin(), addrs->end(), [&](const base::Prefix& p) { return p.Address() == prefix.Address(); });
  if (!hasAddr) return false;
  Result<std::vector<NlRoute>> routes = rt.Routes(Family::V4);
  Result<std::vector<NlRule>> rules = rt.Rules(Family::V4);
  if (!routes || !rules) return false;
  for (const NlRoute& r : *routes) {
    if (r.destination.Bits() != 0 || r.hasGateway || r.outputInterface != ifindex || r.type != RTN_UNICAST) continue;
    if (r.table == tunnel::kMainTable) return true;
    bool reached = std::any_of(rules->begin(), rules->end(), [&](const NlRule& rule) { return rule.table == r.table; });
    if (reached) return true;
  }
  return false;
}

bool networkReadyName(const std::string& name, const base::Prefix& prefix) {
  // Only a valid IPv4 prefix can pass; anything else is false without opening netlink.
  if (!prefix.IsValid() || !prefix.Address().Is4()) return false;
  Result<std::unique_ptr<Rtnl>> rt = Rtnl::Open();
  if (!rt) return false;
  Result<int> idx = (*rt)->LinkIndex(name);
  if (!idx) return false;
  return hasAddressAndDefaultRoute(**rt, *idx, prefix);
}

Error configureFamily(Rtnl& rt, int ifindex, const WgConfig& cfg, const FamilyPlan& plan) {
  if (plan.addresses) {
    if (Error e = setAddresses(rt, ifindex, *plan.addresses, plan.family)) return errors::Wrap(e, "set address");
  }
  if (plan.routes) {
    // The src_valid_mark write runs only for an IPv4 default route; its result is not checked.
    if (plan.defaultRoute && plan.family == Family::V4) allowMarkedSources();
    if (Error e = setRoutes(rt, ifindex, cfg, plan)) return errors::Wrap(e, "set routes");
  }
  if (Error e = rt.SetLinkUp(ifindex, plan.mtu)) return errors::Wrap(e, "interface");
  return {};
}

Error configureOnce(const WgConfig& cfg, DnsConfig* dns) {
  Result<std::unique_ptr<Rtnl>> rt = Rtnl::Open();
  if (!rt) return rt.error();
  Result<int> idx = (*rt)->LinkIndex(cfg.name);
  if (!idx) return idx.error();
  // The link goes up first: routes through a link that is down are refused.
  if (Error e = (*rt)->SetLinkUp(*idx, 0)) return errors::Wrap(e, "interface");
  FamilyPlan v4 = tunnel::PlanFamily(Family::V4, cfg);
  if (Error e = configureFamily(**rt, *idx, cfg, v4)) return e;
  FamilyPlan v6 = tunnel::PlanFamily(Family::V6, cfg);
  if (Error e = configureFamily(**rt, *idx, cfg, v6)) {
    // The IPv6 error is returned only when IPv4 lacks its address or default route. Otherwise the
    // tunnel continues with IPv4 alone.
    if (!hasAddressAndDefaultRoute(**rt, *idx, tunnel::firstIPv4(cfg))) return e;
  }
  if (dns) {
    // The servers are the IPv4 ones followed by the IPv6 ones; the search domains come from the
    // IPv4 plan only.
    std::vector<base::Addr> servers = v4.dnsServers;
    servers.insert(servers.end(), v6.dnsServers.begin(), v6.dnsServers.end());
    if (Error e = dns->Apply(cfg.name, servers, v4.dnsSearch)) return errors::Wrap(e, "set dns");
  }
  return {};
}

Error removeRouting() {
  Result<std::unique_ptr<Rtnl>> rt = Rtnl::Open();
  if (!rt) return rt.error();
  std::vector<Error> errs;
  // A family whose rules or routes cannot be listed is skipped silently. Every deletion result is
  // collected, so one failure does not stop the others.
  for (Family f : {Family::V4, Family::V6}) {
    if (Result<std::vector<NlRule>> rules = (*rt)->Rules(f)) {
      for (const NlRule& r : *rules) {
        if (r.priority == tunnel::kMainSuppressPriority || r.priority == tunnel::kTunnelRulePriority) {
          errs.push_back((*rt)->DelRule(r));
        }
      }
    }
    if (Result<std::vector<NlRoute>> routes = (*rt)->Routes(f)) {
      for (const NlRoute& r : *routes) {
        if (r.table == tunnel::kTunnelTable) errs.push_back((*rt)->DelRoute(r));
      }
    }
  }
  return errors::Join(errs);
}

}  // namespace veltrin::platform::linux
