// The changes an interface needs to carry one family's plan, decided without touching the system:
// which addresses and routes to remove and add given what the interface has now, the interface
// settings to write, and the resolver settings as the per-interface registry values hold them.
// The Windows IP Helper applier only carries these out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tunnel/netplan.h"

namespace veltrin::tunnel {

struct AddressChange {
  std::vector<base::Prefix> remove;  // present and not wanted
  std::vector<base::Prefix> add;     // wanted and missing, in plan order
};

// Keeps what already matches, so that a repair never takes a working address away even for a
// moment. Absent plan addresses leave the interface alone.
AddressChange DiffAddresses(const std::vector<base::Prefix>& have, const FamilyPlan& plan);

// Applied in this order. The system keys a route by destination and next hop, so a route that
// only changes its metric must go before its replacement can be written; every other stale route
// goes after the new ones stand, so that traffic never finds no route in between.
struct RouteChange {
  std::vector<PlannedRoute> removeFirst;
  std::vector<PlannedRoute> add;
  std::vector<PlannedRoute> removeAfter;
};

// have: the routes of the family on the interface that an administrator (or this program) wrote;
// those the system derives from addresses are not passed in and never touched. A route matches
// when destination, next hop and metric are equal. Absent plan routes leave them alone.
RouteChange DiffRoutes(const std::vector<PlannedRoute>& have, const FamilyPlan& plan);

// The interface row of one family as the tunnel wants it: no router discovery, no duplicate
// address detection, no DHCP-style configuration; the MTU when the plan sets one; with the
// family's default route, a fixed metric of 0 so that the tunnel wins over every other interface.
struct IpInterfaceSettings {
  bool routerDiscovery = false;
  std::uint32_t dadTransmits = 0;
  bool managedAddressConfiguration = false;
  bool otherStatefulConfiguration = false;
  std::uint16_t mtu = 0;  // 0: leave it
  bool fixMetric = false;
  std::uint32_t metric = 0;
};

IpInterfaceSettings PlanIpInterface(const FamilyPlan& plan);

// The resolver values of the interface's registry key for the family: "NameServer" (the family's
// servers, comma-separated; empty clears them) and "SearchList" (the search domains).
struct DnsValues {
  std::string nameServer;
  std::string searchList;
};

DnsValues PlanDnsValues(const FamilyPlan& plan);

}  // namespace veltrin::tunnel
