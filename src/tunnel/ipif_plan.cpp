/*
 * Computes address and route differences with one generic diff, and turns a family plan into
 * interface and resolver settings; nothing here reads or changes the system.
 */
#include "tunnel/ipif_plan.h"

#include <algorithm>

namespace veltrin::tunnel {

namespace {

bool sameRoute(const PlannedRoute& a, const PlannedRoute& b) {
  return a.destination == b.destination && a.nextHop == b.nextHop && a.metric == b.metric;
}

template <class T, class Eq>
void diff(const std::vector<T>& have, const std::vector<T>& want, Eq eq, std::vector<T>& remove, std::vector<T>& add) {
  for (const T& h : have) {
    if (std::none_of(want.begin(), want.end(), [&](const T& w) { return eq(h, w); })) remove.push_back(h);
  }
  for (const T& w : want) {
    bool present = std::any_of(have.begin(), have.end(), [&](const T& h) { return eq(h, w); });
    bool queued = std::any_of(add.begin(), add.end(), [&](const T& a) { return eq(a, w); });
    if (!present && !queued) add.push_back(w);
  }
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  // Comma-separated without spaces; an empty list gives the empty string.
  for (const std::string& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

}  // namespace

AddressChange DiffAddresses(const std::vector<base::Prefix>& have, const FamilyPlan& plan) {
  AddressChange c;
  if (!plan.addresses) return c;
  diff(have, *plan.addresses, std::equal_to<base::Prefix>(), c.remove, c.add);
  return c;
}

RouteChange DiffRoutes(const std::vector<PlannedRoute>& have, const FamilyPlan& plan) {
  RouteChange c;
  if (!plan.routes) return c;
  std::vector<PlannedRoute> remove;
  diff(have, *plan.routes, sameRoute, remove, c.add);
  for (const PlannedRoute& r : remove) {
    bool sameKey = std::any_of(c.add.begin(), c.add.end(), [&](const PlannedRoute& a) {
      return a.destination == r.destination && a.nextHop == r.nextHop;
    });
    (sameKey ? c.removeFirst : c.removeAfter).push_back(r);
  }
  return c;
}

IpInterfaceSettings PlanIpInterface(const FamilyPlan& plan) {
  IpInterfaceSettings s;
  s.mtu = plan.mtu;
  // Only the default route fixes the metric, which keeps its default of 0.
  s.fixMetric = plan.defaultRoute;
  return s;
}

DnsValues PlanDnsValues(const FamilyPlan& plan) {
  std::vector<std::string> servers;
  for (const base::Addr& a : plan.dnsServers) servers.push_back(a.String());
  return DnsValues{joined(servers), joined(plan.dnsSearch)};
}

}  // namespace veltrin::tunnel
