// The tunnel interface through the IP Helper API: carries out the portable interface plan
// (addresses, routes, the interface row with MTU and metric, and the resolver values in the
// interface's registry key) on the adapter the tunnel host created.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
// clang-format on

#include <vector>

#include "base/result.h"
#include "tunnel/ipif_plan.h"
#include "tunnel/netplan.h"
#include "tunnel/wg_config.h"

namespace veltrin::platform::windows {

// The unicast addresses of the family on the interface, with their on-link prefix lengths.
Result<std::vector<base::Prefix>> interfaceAddresses(const NET_LUID& luid, tunnel::Family family);

// The family's routes on the interface that an administrator or this program wrote (the ones the
// system derives from addresses are left out).
Result<std::vector<tunnel::PlannedRoute>> interfaceRoutes(const NET_LUID& luid, tunnel::Family family);

// Writes one family's plan. Errors: "set address: ...", "set routes: ...", "interface: ...",
// "set metric: ...", "set dns: ...".
Error configureFamily(const NET_LUID& luid, const tunnel::FamilyPlan& plan);

// Both families; an IPv6 failure is tolerated when IPv4 already carries the configuration's first
// address and a default route (IPv6 may be switched off on the machine).
Error configureInterface(const NET_LUID& luid, const tunnel::WgConfig& cfg);

// Opens the adapter named after the configuration through the driver library, then
// configureInterface.
Error configureOnce(const tunnel::WgConfig& cfg);

// The resolver values of the family in the interface's key under Tcpip (IPv4) or Tcpip6.
Error setDnsValues(const NET_LUID& luid, tunnel::Family family, const tunnel::DnsValues& values);

// Where setDnsValues writes: "SYSTEM\CurrentControlSet\Services\Tcpip[6]\Parameters\Interfaces\{GUID}".
Result<std::wstring> dnsKeyPath(const NET_LUID& luid, tunnel::Family family);

}  // namespace veltrin::platform::windows
