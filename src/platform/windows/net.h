// The tunnel interface through the IP Helper API: whether it is ready (its address in place and
// a default route through it) and notification of interface changes for the network watcher.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ifdef.h>
// clang-format on

#include <functional>
#include <string>

#include "base/netaddr.h"

namespace veltrin::platform::windows {

// True when the interface holds prefix's IPv4 address, past duplicate-address detection, and
// carries an IPv4 default route with no gateway. Any lookup failure means false.
bool hasAddressAndDefaultRoute(const NET_LUID& luid, const base::Prefix& prefix);

// True when the interface with this alias holds prefix's IPv4 address, past duplicate-address
// detection, and carries an IPv4 default route.
bool interfaceReady(const std::string& alias, const base::Prefix& prefix);

// Calls onChange (from a system thread) on every IP interface change; returns the function that
// ends the notification, or an empty function when it could not be registered.
std::function<void()> registerInterfaceChanges(std::function<void()> onChange);

}  // namespace veltrin::platform::windows
