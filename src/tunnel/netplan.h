// What the tunnel interface must carry, decided from the parsed configuration alone: per address
// family the addresses, the routes into the tunnel, the MTU, the metric rule and the DNS
// settings. The platform layer only applies a plan; it decides nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/wg_config.h"

namespace veltrin::tunnel {

enum class Family { V4, V6 };

// True when a is an address of the family (an IPv4-mapped IPv6 address counts as IPv6).
inline bool InFamily(const base::Addr& a, Family f) { return f == Family::V4 ? a.Is4() : a.Is6(); }

struct PlannedRoute {
  base::Prefix destination;  // masked to its length
  base::Addr nextHop;        // the family's unspecified address: on-link through the tunnel
  std::uint32_t metric = 0;
};

struct FamilyPlan {
  Family family = Family::V4;
  // Replace every unicast address of the family with these; absent: leave addresses alone.
  std::optional<std::vector<base::Prefix>> addresses;
  // Replace every route of the family on the interface with these; absent: leave routes alone.
  std::optional<std::vector<PlannedRoute>> routes;
  // One of the routes has length 0: the tunnel carries the family's default route and must win
  // over every other interface (lowest metric; on Linux a table of its own, see below).
  bool defaultRoute = false;
  std::uint16_t mtu = 0;               // 0: leave the MTU alone
  std::vector<base::Addr> dnsServers;  // the configured servers of this family
  std::vector<std::string> dnsSearch;
};

// The plan for one family: addresses when the configuration has any of that family; one route
// per allowed IP of every peer in that family (peer order, then prefix order) unless routing
// is off; the MTU only when it is set and the family got an address or a route.
FamilyPlan PlanFamily(Family family, const WgConfig& cfg);

// The first IPv4 interface address in configuration order, or the invalid prefix.
base::Prefix firstIPv4(const WgConfig& cfg);

// Full-tunnel routing on Linux keeps the tunnel's own encrypted packets out of the tunnel:
// wireguard-go marks them, default routes go into a table of their own, and two policy rules
// send unmarked traffic there while the main table still serves its more specific routes.
struct PolicyRouting {
  std::uint32_t table = 0;
  std::uint32_t fwmark = 0;
  std::uint32_t mainSuppressPriority = 0;  // "table main suppress_prefixlength 0"
  std::uint32_t tunnelPriority = 0;        // "not fwmark M table T"
};

// The policy routing for a configuration whose plan has a default route: the configuration's
// FwMark when it gives one, else the fixed mark; absent when routing is off or an explicit
// table was configured (routes then go to that table as they are).
std::optional<PolicyRouting> PlanPolicyRouting(const WgConfig& cfg);

// The routing table a family's routes go to: the policy table for default routes under policy
// routing, an explicit Table, else the main table (254).
std::uint32_t RouteTable(const WgConfig& cfg, const PlannedRoute& route);

inline constexpr std::uint32_t kMainTable = 254;
inline constexpr std::uint32_t kMainSuppressPriority = 32760;
inline constexpr std::uint32_t kTunnelRulePriority = 32761;
inline constexpr std::uint32_t kTunnelTable = 51820;
inline constexpr std::uint32_t kTunnelMark = 51820;

}  // namespace veltrin::tunnel
