/*
 * Applies one tunnel configuration to the adapter through the IP Helper API and the registry. For
 * each family, configureFamily reads what the interface has, lets the tunnel planner diff it
 * against the plan, and applies only the difference: addresses, then routes, then the interface
 * row, then the resolver values in the interface's registry key. Each step stops at its first
 * failing call and returns a wrapped error. configureInterface runs IPv4 then IPv6, and
 * configureOnce first opens the adapter named in the configuration.
 */
#include "platform/windows/interface_config.h"

// clang-format off
#include <netioapi.h>
#include <objbase.h>
// clang-format on

#include <cstring>

#include "platform/windows/net.h"
#include "platform/windows/wg_driver.h"
#include "platform/windows/win.h"

namespace veltrin::platform::windows {

using tunnel::Family;
using tunnel::FamilyPlan;
using tunnel::PlannedRoute;

namespace {

ADDRESS_FAMILY af(Family f) { return f == Family::V4 ? AF_INET : AF_INET6; }

base::Addr fromSockaddr(const SOCKADDR_INET& s) {
  if (s.si_family == AF_INET) {
    // sin_addr holds the four bytes in network order, so b[0] is the first octet.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&s.Ipv4.sin_addr);
    return base::Addr::From4(b[0], b[1], b[2], b[3]);
  }
  std::array<std::uint8_t, 16> a{};
  std::memcpy(a.data(), &s.Ipv6.sin6_addr, 16);
  return base::Addr::From16(a);
}

SOCKADDR_INET toSockaddr(const base::Addr& a) {
  SOCKADDR_INET s{};
  if (a.Is4()) {
    s.Ipv4.sin_family = AF_INET;
    std::memcpy(&s.Ipv4.sin_addr, a.As16().data() + 12, 4);
  } else {
    s.Ipv6.sin6_family = AF_INET6;
    std::memcpy(&s.Ipv6.sin6_addr, a.As16().data(), 16);
  }
  return s;
}

// Treating an entry that already exists, or is already gone, as success lets a plan be applied
// again over a partly applied earlier run.
NETIO_STATUS ignoreExisting(NETIO_STATUS st) { return st == ERROR_OBJECT_ALREADY_EXISTS ? NO_ERROR : st; }
NETIO_STATUS ignoreMissing(NETIO_STATUS st) { return st == ERROR_NOT_FOUND ? NO_ERROR : st; }

Error setAddresses(const NET_LUID& luid, const FamilyPlan& plan) {
  Result<std::vector<base::Prefix>> have = interfaceAddresses(luid, plan.family);
  if (!have) return have.error();
  tunnel::AddressChange ch = tunnel::DiffAddresses(*have, plan);
  // Removals come before additions; the first failing call stops the pass and leaves the remaining
  // changes undone.
  for (const base::Prefix& p : ch.remove) {
    MIB_UNICASTIPADDRESS_ROW row;
    ::InitializeUnicastIpAddressEntry(&row);
    // A delete is keyed by interface and address alone, so the prefix length is left unset.
    row.InterfaceLuid = luid;
    row.Address = toSockaddr(p.Address());
    if (NETIO_STATUS st = ignoreMissing(::DeleteUnicastIpAddressEntry(&row)))
      return Win32Error("remove " + p.String(), st);
  }
  for (const base::Prefix& p : ch.add) {
    MIB_UNICASTIPADDRESS_ROW row;
    ::InitializeUnicastIpAddressEntry(&row);
    row.InterfaceLuid = luid;
    row.Address = toSockaddr(p.Address());
    row.OnLinkPrefixLength = static_cast<UINT8>(p.Bits());
    row.DadState = IpDadStatePreferred;
    if (NETIO_STATUS st = ignoreExisting(::CreateUnicastIpAddressEntry(&row)))
      return Win32Error("add " + p.String(), st);
  }
  return {};
}

MIB_IPFORWARD_ROW2 routeRow(const NET_LUID& luid, const PlannedRoute& r) {
  MIB_IPFORWARD_ROW2 row;
  ::InitializeIpForwardEntry(&row);
  row.InterfaceLuid = luid;
  row.DestinationPrefix.Prefix = toSockaddr(r.destination.Address());
  row.DestinationPrefix.PrefixLength = static_cast<UINT8>(r.destination.Bits());
  row.NextHop = toSockaddr(r.nextHop);
  row.Metric = r.metric;
  // The NetMgmt protocol is the mark interfaceRoutes filters on, so each route written here is
  // read back for the next diff and routes with other protocols are never touched.
  row.Protocol = RouteProtocolNetMgmt;
  return row;
}

Error removeRoutes(const NET_LUID& luid, const std::vector<PlannedRoute>& routes) {
  for (const PlannedRoute& r : routes) {
    MIB_IPFORWARD_ROW2 row = routeRow(luid, r);
    if (NETIO_STATUS st = ignoreMissing(::DeleteIpForwardEntry2(&row))) {
      return Win32Error("remove " + r.destination.String(), st);
    }
  }
  return {};
}

Error setRoutes(const NET_LUID& luid, const FamilyPlan& plan) {
  Result<std::vector<PlannedRoute>> have = interfaceRoutes(luid, plan.family);
  if (!have) return have.error();
  tunnel::RouteChange ch = tunnel::DiffRoutes(*have, plan);
  // Removal runs in two passes, as DiffRoutes splits it: removeFirst before the additions, and
  // removeAfter only once every addition succeeded.
  if (Error e = removeRoutes(luid, ch.removeFirst)) return e;
  for (const PlannedRoute& r : ch.add) {
    MIB_IPFORWARD_ROW2 row = routeRow(luid, r);
    if (NETIO_STATUS st = ignoreExisting(::CreateIpForwardEntry2(&row))) {
      return Win32Error("add " + r.destination.String(), st);
    }
  }
  return removeRoutes(luid, ch.removeAfter);
}

Error setInterfaceRow(const NET_LUID& luid, const FamilyPlan& plan) {
  MIB_IPINTERFACE_ROW row;
  ::InitializeIpInterfaceEntry(&row);
  row.Family = af(plan.family);
  row.InterfaceLuid = luid;
  // The current row is read first so fields the plan does not set keep their present values.
  if (NETIO_STATUS st = ::GetIpInterfaceEntry(&row)) return errors::Wrap(Win32Error("read", st), "interface");
  tunnel::IpInterfaceSettings s = tunnel::PlanIpInterface(plan);
  row.RouterDiscoveryBehavior = s.routerDiscovery ? RouterDiscoveryEnabled : RouterDiscoveryDisabled;
  row.DadTransmits = s.dadTransmits;
  row.ManagedAddressConfigurationSupported = s.managedAddressConfiguration;
  row.OtherStatefulConfigurationSupported = s.otherStatefulConfiguration;
  if (s.mtu != 0) row.NlMtu = s.mtu;
  if (s.fixMetric) {
    row.UseAutomaticMetric = FALSE;
    row.Metric = s.metric;
  }
  // The IPv4 row comes back with a site prefix length that the same call refuses to take.
  if (plan.family == Family::V4) row.SitePrefixLength = 0;
  if (NETIO_STATUS st = ::SetIpInterfaceEntry(&row)) return errors::Wrap(Win32Error("write", st), "set metric");
  return {};
}

Error setRegistryText(HKEY key, const wchar_t* name, const std::string& value) {
  std::wstring w = Wide(value);
  // The size counts the terminating null: a 7-character value is written as 8 wide characters, 16
  // bytes.
  LSTATUS st = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                                static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  if (st != ERROR_SUCCESS) return Win32Error("write " + Narrow(name), static_cast<DWORD>(st));
  return {};
}

}  // namespace

Result<std::vector<base::Prefix>> interfaceAddresses(const NET_LUID& luid, Family family) {
  MIB_UNICASTIPADDRESS_TABLE* table = nullptr;
  if (NETIO_STATUS st = ::GetUnicastIpAddressTable(af(family), &table)) return Win32Error("list addresses", st);
  std::vector<base::Prefix> out;
  // The table lists every interface of the family; only rows with this LUID are kept, and the
  // table is freed after the loop.
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_UNICASTIPADDRESS_ROW& row = table->Table[i];
    if (row.InterfaceLuid.Value == luid.Value) out.emplace_back(fromSockaddr(row.Address), row.OnLinkPrefixLength);
  }
  ::FreeMibTable(table);
  return out;
}

Result<std::vector<PlannedRoute>> interfaceRoutes(const NET_LUID& luid, Family family) {
  MIB_IPFORWARD_TABLE2* table = nullptr;
  if (NETIO_STATUS st = ::GetIpForwardTable2(af(family), &table)) return Win32Error("list routes", st);
  std::vector<PlannedRoute> out;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& row = table->Table[i];
    // Skipping other protocols keeps system-derived routes out of the diff, so they are never
    // removed.
    if (row.InterfaceLuid.Value != luid.Value || row.Protocol != RouteProtocolNetMgmt) continue;
    base::Prefix dest(fromSockaddr(row.DestinationPrefix.Prefix), row.DestinationPrefix.PrefixLength);
    out.push_back(PlannedRoute{dest, fromSockaddr(row.NextHop), row.Metric});
  }
  ::FreeMibTable(table);
  return out;
}

Result<std::wstring> dnsKeyPath(const NET_LUID& luid, Family family) {
  GUID guid{};
  if (NETIO_STATUS st = ::ConvertInterfaceLuidToGuid(&luid, &guid)) return Win32Error("interface GUID", st);
  wchar_t text[40];
  // The braced GUID text is 38 characters plus the terminator, which fits the 40-character buffer.
  if (::StringFromGUID2(guid, text, 40) == 0) return errors::New("interface GUID text");
  std::wstring service = family == Family::V4 ? L"Tcpip" : L"Tcpip6";
  return L"SYSTEM\\CurrentControlSet\\Services\\" + service + L"\\Parameters\\Interfaces\\" + text;
}

Error setDnsValues(const NET_LUID& luid, Family family, const tunnel::DnsValues& values) {
  Result<std::wstring> path = dnsKeyPath(luid, family);
  if (!path) return path.error();
  HKEY key = nullptr;
  // Opens the key, or creates it when missing, with only set-value access.
  LSTATUS st =
      ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path->c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (st != ERROR_SUCCESS) return Win32Error("open " + Narrow(*path), static_cast<DWORD>(st));
  Error e = setRegistryText(key, L"NameServer", values.nameServer);
  // SearchList is written only after NameServer succeeded; the key is closed either way and the
  // first error returned.
  if (!e) e = setRegistryText(key, L"SearchList", values.searchList);
  ::RegCloseKey(key);
  return e;
}

Error configureFamily(const NET_LUID& luid, const FamilyPlan& plan) {
  // Addresses go first and DNS last; interface-row errors come back already wrapped by
  // setInterfaceRow.
  if (Error e = setAddresses(luid, plan)) return errors::Wrap(e, "set address");
  if (Error e = setRoutes(luid, plan)) return errors::Wrap(e, "set routes");
  if (Error e = setInterfaceRow(luid, plan)) return e;
  if (Error e = setDnsValues(luid, plan.family, tunnel::PlanDnsValues(plan))) return errors::Wrap(e, "set dns");
  return {};
}

Error configureInterface(const NET_LUID& luid, const tunnel::WgConfig& cfg) {
  if (Error e = configureFamily(luid, tunnel::PlanFamily(Family::V4, cfg))) return e;
  // An IPv6 failure is dropped only when IPv4 already shows the configuration's first IPv4 address
  // with a default route; an IPv4 failure always returns.
  if (Error e = configureFamily(luid, tunnel::PlanFamily(Family::V6, cfg))) {
    if (!hasAddressAndDefaultRoute(luid, tunnel::firstIPv4(cfg))) return e;
  }
  return {};
}

Error configureOnce(const tunnel::WgConfig& cfg) {
  // The driver and adapter are opened anew on each call and held for this call only.
  Result<std::shared_ptr<WgDriver>> driver = WgDriver::Load();
  if (!driver) return driver.error();
  Result<std::unique_ptr<WgAdapter>> adapter = WgAdapter::Open(*driver, cfg.name);
  if (!adapter) return adapter.error();
  return configureInterface((*adapter)->Luid(), cfg);
}

}  // namespace veltrin::platform::windows
