// A small rtnetlink client over libmnl: the interface, address, route and policy-rule operations
// the tunnel needs, each one request answered by an acknowledgement or a dump.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/netaddr.h"
#include "base/result.h"
#include "tunnel/netplan.h"

struct mnl_socket;
struct nlmsghdr;

namespace veltrin::platform::linux {

// "no such interface"
extern const Error ErrNoSuchInterface;

struct NlRoute {
  base::Prefix destination;
  bool hasGateway = false;
  std::uint32_t table = 0;
  int outputInterface = 0;
  std::uint8_t protocol = 0;
  std::uint8_t type = 0;
};

struct NlRule {
  tunnel::Family family = tunnel::Family::V4;
  std::uint32_t priority = 0;
  std::uint32_t table = 0;
  std::uint32_t fwmark = 0;      // 0: no mark condition
  bool invert = false;           // "not fwmark"
  bool suppressDefault = false;  // "suppress_prefixlength 0"
};

class Rtnl {
public:
  // A socket for requests; with groups (RTMGRP_* bits) it also receives those notifications.
  static Result<std::unique_ptr<Rtnl>> Open(unsigned groups = 0);
  ~Rtnl();
  Rtnl(const Rtnl&) = delete;
  Rtnl& operator=(const Rtnl&) = delete;

  int Fd() const;

  // The interface's index; ErrNoSuchInterface when there is none of that name.
  Result<int> LinkIndex(const std::string& name);
  // Sets the interface up and, when mtu is non-zero, its MTU.
  Error SetLinkUp(int ifindex, std::uint32_t mtu);

  Result<std::vector<base::Prefix>> Addresses(int ifindex, tunnel::Family family);
  Error AddAddress(int ifindex, const base::Prefix& p);
  Error DelAddress(int ifindex, const base::Prefix& p);

  // Every route of the family in every table.
  Result<std::vector<NlRoute>> Routes(tunnel::Family family);
  // An on-link unicast route through the interface (static protocol, metric 0).
  Error AddRoute(int ifindex, const base::Prefix& dst, std::uint32_t table);
  Error DelRoute(const NlRoute& r);

  Result<std::vector<NlRule>> Rules(tunnel::Family family);
  Error AddRule(const NlRule& r);
  Error DelRule(const NlRule& r);

  // Drains pending notifications without blocking; true when at least one arrived.
  bool DrainNotifications();
  // The same, sorting them by the named interface: link and address notifications about it
  // apart from every other one.
  struct Notices {
    bool other = false;      // a notification not about the named interface
    bool namedGone = false;  // the named interface was removed
    bool named = false;      // any notification about the named interface
  };
  Notices DrainNotices(const std::string& name);

private:
  explicit Rtnl(mnl_socket* nl);
  // Sends one request and runs cb over every reply message until the acknowledgement or the
  // end of the dump.
  Error roundTrip(void* msg, int (*cb)(const ::nlmsghdr*, void*), void* data);
  mnl_socket* nl_;
  unsigned portId_ = 0;
  unsigned seq_ = 0;
};

}  // namespace veltrin::platform::linux
