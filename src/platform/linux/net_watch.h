// Change notifications on Linux: rtnetlink multicast groups (links, addresses, routes, rules)
// for the network-change watcher, and a waiter that also wakes when the tunnel host rewrites its
// state file, so that a start is noticed as soon as it completes instead of at the next poll.
#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "platform/linux/netlink.h"
#include "tunnel/watcher.h"

namespace veltrin::platform::linux {

// A registrar for startWatch: a thread per registration reads the notifications and calls
// onChange once per burst read. The tunnel interface's own link and address notifications are
// not network changes (the tunnel registrar below reports its removal).
tunnel::ChangeRegistrar NetlinkChangeRegistrar();

// A registrar of the signs that the tunnel ended: the tunnel host or its wireguard-go exited
// (pidfds of the processes the host state file in dataDir names, followed as the file changes),
// the host state file was rewritten, or the tunnel interface was removed. One thread per
// registration; onChange once per burst read.
tunnel::ChangeRegistrar TunnelEventRegistrar(const std::string& dataDir);

// startWatch with rtnetlink notifications, the tunnel's events (when dataDir is given) and the
// 2-second ticker.
std::function<void()> StartNetworkWatch(const base::Context& ctx, tunnel::WatchHooks hooks,
                                        const std::string& dataDir = "");

class ChangeWaiter {
public:
  // Watches the network and the files in dir; either may be unavailable (the waiter then just
  // sleeps).
  explicit ChangeWaiter(const std::string& dir);
  ~ChangeWaiter();
  ChangeWaiter(const ChangeWaiter&) = delete;
  ChangeWaiter& operator=(const ChangeWaiter&) = delete;

  // Returns after d, at the first change, or when ctx ends (with ctx's error). Not for use by
  // two threads at once.
  Error Wait(const base::Context& ctx, base::Clock::duration d);

private:
  std::unique_ptr<Rtnl> nl_;
  int inotify_ = -1;
  int wake_ = -1;  // eventfd written when ctx ends
};

}  // namespace veltrin::platform::linux
