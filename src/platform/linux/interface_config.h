// The tunnel interface on Linux: applies the interface plan (addresses, routes, policy rules
// for full-tunnel routing, link and MTU, DNS) through rtnetlink, probes whether the interface is
// usable, and removes what was applied when the tunnel stops.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/linux/dns_config.h"
#include "platform/linux/netlink.h"
#include "tunnel/netplan.h"
#include "tunnel/wg_config.h"

namespace veltrin::platform::linux {

// True when the interface has a unicast address equal to the prefix's address and a default
// route through it with no gateway, in the main table or in a table a policy rule leads to.
// Any lookup failure means false.
bool hasAddressAndDefaultRoute(Rtnl& rt, int ifindex, const base::Prefix& prefix);

// False without error when the prefix is invalid or no interface of that name exists; else
// hasAddressAndDefaultRoute.
bool networkReadyName(const std::string& name, const base::Prefix& prefix);

// Writes one family's plan onto the interface. Errors: "set address: ...", "set routes: ...",
// "interface: ...".
Error configureFamily(Rtnl& rt, int ifindex, const tunnel::WgConfig& cfg, const tunnel::FamilyPlan& plan);

// Brings the interface named after the configuration up with both families' plans and the DNS
// settings (dns may be null: DNS left alone). An IPv6 failure is tolerated when IPv4 is ready.
Error configureOnce(const tunnel::WgConfig& cfg, DnsConfig* dns);

// Removes the policy rules at the tunnel's priorities and the routes in the tunnel's table (the
// interface's other routes go with the interface). Missing pieces are fine.
Error removeRouting();

}  // namespace veltrin::platform::linux
