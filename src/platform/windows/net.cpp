/*
 * Checks the tunnel interface's IPv4 state through the IP Helper tables and relays interface
 * change notifications. interfaceReady maps an alias to a LUID for hasAddressAndDefaultRoute,
 * which scans the address table, then the route table, for rows on that LUID.
 * registerInterfaceChanges keeps the callback in a shared Registration held by the stop function
 * it returns.
 */
#include "platform/windows/net.h"

// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <cstring>
#include <memory>

#include "platform/windows/win.h"

namespace veltrin::platform::windows {

bool interfaceReady(const std::string& alias, const base::Prefix& prefix) {
  NET_LUID luid{};
  if (::ConvertInterfaceAliasToLuid(Wide(alias).c_str(), &luid) != NO_ERROR) return false;
  return hasAddressAndDefaultRoute(luid, prefix);
}

bool hasAddressAndDefaultRoute(const NET_LUID& luid, const base::Prefix& prefix) {
  if (!prefix.IsValid() || !prefix.Address().Is4()) return false;
  bool hasAddress = false;
  MIB_UNICASTIPADDRESS_TABLE* addrs = nullptr;
  if (::GetUnicastIpAddressTable(AF_INET, &addrs) == NO_ERROR) {
    for (ULONG i = 0; i < addrs->NumEntries && !hasAddress; ++i) {
      const MIB_UNICASTIPADDRESS_ROW& row = addrs->Table[i];
      // Addresses not yet in the preferred state, such as those still in duplicate-address
      // detection, do not count; the IPv4 bytes are the last four of As16.
      if (row.InterfaceLuid.Value != luid.Value || row.DadState != IpDadStatePreferred) continue;
      hasAddress = std::memcmp(&row.Address.Ipv4.sin_addr, prefix.Address().As16().data() + 12, 4) == 0;
    }
    ::FreeMibTable(addrs);
  }
  if (!hasAddress) return false;
  bool hasDefault = false;
  MIB_IPFORWARD_TABLE2* routes = nullptr;
  if (::GetIpForwardTable2(AF_INET, &routes) == NO_ERROR) {
    for (ULONG i = 0; i < routes->NumEntries && !hasDefault; ++i) {
      const MIB_IPFORWARD_ROW2& row = routes->Table[i];
      hasDefault = row.InterfaceLuid.Value == luid.Value && row.DestinationPrefix.PrefixLength == 0 &&
                   row.NextHop.Ipv4.sin_addr.s_addr == 0;
    }
    ::FreeMibTable(routes);
  }
  return hasDefault;
}

namespace {

struct Registration {
  std::function<void()> onChange;
  HANDLE handle = nullptr;
};

void WINAPI changed(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
  static_cast<Registration*>(context)->onChange();
}

}  // namespace

std::function<void()> registerInterfaceChanges(std::function<void()> onChange) {
  auto reg = std::make_shared<Registration>();
  reg->onChange = std::move(onChange);
  // FALSE skips the initial notification, and AF_UNSPEC covers both families.
  if (::NotifyIpInterfaceChange(AF_UNSPEC, changed, reg.get(), FALSE, &reg->handle) != NO_ERROR) return {};
  // CancelMibChangeNotify2 waits for callbacks in flight, so reg outlives every call.
  return [reg] {
    if (reg->handle) ::CancelMibChangeNotify2(reg->handle);
    // Clearing the handle makes a second call of the stop function do nothing.
    reg->handle = nullptr;
  };
}

}  // namespace veltrin::platform::windows
