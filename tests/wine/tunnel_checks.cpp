// The tunnel host's Windows parts under Wine: the driver library is absent here (and must stay
// out of reach when planted in the working directory), so the checks cover the loader's refusals,
// the host role up to the driver, and the IP Helper reads and resolver values on Wine's loopback
// interface. Writing addresses and routes needs the real adapter: see the README's manual list.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/files.h"
#include "platform/windows/dpapi_protector.h"
#include "platform/windows/interface_config.h"
#include "platform/windows/net.h"
#include "platform/windows/ring_log.h"
#include "platform/windows/scm.h"
#include "platform/windows/wg_driver.h"
#include "platform/windows/win.h"
#include "tunnel/service_tunnel.h"
#include "tunnel/tunnel_code.h"
#include "tunnel/wg_config.h"
#include "wine_check.h"

namespace veltrin::winecheck {
namespace {

namespace fs = std::filesystem;
namespace pw = platform::windows;

// The configuration every check seals or parses; its address and resolver server reappear below as
// the values the readiness and resolver checks use, and the host-role check requires that the
// start of its private key never shows up in any output.
const char* kConfig =
    "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.66.1.7/32\nDNS = 10.66.0.1\n"
    "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 0.0.0.0/0, ::/0\n"
    "Endpoint = 198.51.100.10:51820\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Path of the running checks program, so it can be copied beside a planted library and run again
// as a child.
std::string selfPath() {
  wchar_t buf[MAX_PATH];
  // n is the count of characters written, so the wide string takes exactly the path.
  DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return pw::Narrow(std::wstring(buf, n));
}

// A real DLL of the system that is certainly not the driver library, planted under its name.
bool plantImpostor(const fs::path& dir) {
  wchar_t sys[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(sys, MAX_PATH);
  std::error_code ec;
  // overwrite_existing lets a folder be planted again, and a copy failure lands in ec and becomes
  // a false return instead of an exception.
  fs::copy_file(fs::path(std::wstring(sys, n)) / L"version.dll", dir / L"wireguard.dll",
                fs::copy_options::overwrite_existing, ec);
  return !ec;
}

void loaderRefusals() {
  // No driver library is installed in the prefix, so Load must fail with the missing-library
  // error, and its text must name the file.
  Result<std::shared_ptr<pw::WgDriver>> d = pw::WgDriver::Load();
  check(!d && errors::Is(d.error(), pw::ErrWgLibraryMissing) && contains(d.error().Text(), "wireguard.dll"),
        "no driver library: a clear error (" + (d ? std::string("loaded") : d.error().Text()) + ")");

  // Planted in the working directory, where a plain LoadLibrary would find it, it is not taken.
  fs::path planted = scratch("planted");
  check(plantImpostor(planted), "plant a library named wireguard.dll in the working directory");
  // The working directory is saved so it can be restored after the plant test, because later
  // checks run from it.
  wchar_t before[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, before);
  ::SetCurrentDirectoryW(planted.wstring().c_str());
  // This control check shows that the planted file is reachable by the default search, so the
  // refusal below comes from the loader's narrower search.
  HMODULE plain = ::LoadLibraryW(L"wireguard.dll");
  check(plain != nullptr, "the default search order would load the planted file");
  // The library is freed at once so that the impostor is not already mapped when Load runs.
  if (plain) ::FreeLibrary(plain);
  Result<std::shared_ptr<pw::WgDriver>> again = pw::WgDriver::Load();
  // The result must still be the missing-library error: the loader did not take the file in the
  // working directory.
  check(!again && errors::Is(again.error(), pw::ErrWgLibraryMissing),
        "the loader does not search the working directory");
  ::SetCurrentDirectoryW(before);

  // Beside the program, a library without the driver's functions is refused by name.
  fs::path beside = scratch("beside");
  std::error_code ec;
  // The checks program is copied next to an impostor, so the child started in the "tunnel-lacking"
  // group finds that library beside its own executable.
  fs::copy_file(pw::Wide(selfPath()), beside / L"wine_checks.exe", ec);
  check(!ec && plantImpostor(beside), "copy the checks beside a library without the driver's functions");
  // The child's exit status is its groupResult, so 0 means every check in that group passed; its
  // output is appended for diagnosis.
  Run lacking = runProgram((beside / "wine_checks.exe").string(), "tunnel-lacking");
  check(lacking.status == 0,
        "a library beside the program is loaded, and refused for what it lacks:\n" + lacking.output);

  // value_or keeps going with an empty configuration if parsing fails, so configureOnce is still
  // reached and must report the missing library.
  tunnel::WgConfig cfg = tunnel::ParseWgConfig(kConfig, "Veltrin").value_or(tunnel::WgConfig{});
  Error repair = pw::configureOnce(cfg);
  check(errors::Is(repair, pw::ErrWgLibraryMissing), "the one-time repair without the library fails cleanly");
}

// The /tunnel role, started by hand: every way it stops before the driver, and at the driver.
void hostRole(const std::string& exe) {
  // This is the data directory as the host reads it: a Configurations folder holding sealed files.
  fs::path data = scratch("tunnelhost");
  fs::create_directories(data / "Configurations");
  pw::DpapiProtector protector;
  // The good configuration is sealed with the real protector, so the host can unseal it and get as
  // far as loading the driver.
  Result<std::string> sealed = protector.Protect(kConfig);
  check(sealed.ok(), "seal a tunnel configuration");
  (void)base::WriteFileAtomic(data / "Configurations" / "Veltrin.conf.dpapi", sealed.value_or(""),
                              fs::perms::owner_read | fs::perms::owner_write);
  (void)base::WriteFileAtomic(data / "Configurations" / "Damaged.conf.dpapi", "not sealed",
                              fs::perms::owner_read | fs::perms::owner_write);
  (void)base::WriteFileAtomic(data / "Configurations" / "bad name!.conf.dpapi", sealed.value_or(""),
                              fs::perms::owner_read | fs::perms::owner_write);
  // Each case pairs a configuration file with the error text the host must print;
  // Missing.conf.dpapi is never written, so the host hits the read failure.
  struct Case {
    const char* file;
    const char* want;
  };
  for (const Case& c :
       {Case{"Veltrin.conf.dpapi", "the WireGuard driver library is not installed"},
        Case{"Damaged.conf.dpapi", "unseal configuration"}, Case{"Missing.conf.dpapi", "read configuration"},
        Case{"bad name!.conf.dpapi", "invalid tunnel configuration file name"}}) {
    // The path is quoted because one file name contains a space.
    Run r = runProgram(exe, "/tunnel \"" + (data / "Configurations" / c.file).string() + "\"");
    // Every case must exit with 1 and print its expected text, and the output must not contain the
    // private key's start, not even after a successful unseal.
    check(r.status == 1 && contains(r.output, c.want) && !contains(r.output, "yAnz5TF"),
          std::string(c.file) + ": exit 1 with \"" + c.want + "\" (got " + std::to_string(r.status) + ": " + r.output +
              ")");
  }
  // log.bin can only exist if a host run above created it in this data directory.
  check(fs::exists(data / "log.bin"), "the host opened the ring log in the data directory");
}

// The controller under Wine's service manager: it registers the tunnel service, which starts our
// host role in service mode; the host stops at the missing driver with its exit code, which the
// controller reports as "tunnel_stopped". Then Down removes the stored configuration.
void tunnelService(const std::string& exe) {
  fs::path data = scratch("tunnelservice");
  pw::DpapiProtector protector;
  // The real service-manager wrapper is used, so registering and starting the service go through
  // Wine's service manager.
  std::unique_ptr<tunnel::ServiceManager> scm = pw::NewScmManager();
  std::vector<std::string> lines;
  std::mutex mu;
  tunnel::ServiceTunnelDeps d;
  d.dataDir = data.string();
  // The executable path is this checks program, so the registered service starts its /tunnel role.
  d.executablePath = [exe]() -> Result<std::string> { return exe; };
  d.services = scm.get();
  d.protector = &protector;
  // Lines are appended under mu, and the check below reads them under the same lock.
  d.logf = [&](const std::string& line) {
    std::lock_guard lock(mu);
    lines.push_back(line);
  };
  d.networkReadyName = pw::interfaceReady;
  d.configureOnce = pw::configureOnce;
  tunnel::ServiceTunnel tun(std::move(d));

  // The context is limited to sixty seconds, which bounds how long Up waits; cancel releases it as
  // soon as Up returns.
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(60));
  Error up = tun.Up(tunnel::WithTunnelReason(ctx, "user connect"), kConfig);
  cancel();
  // Both the code and the exact text are compared, so any change in how the controller formats a
  // stopped host must be made here too.
  check(tunnel::TunnelCode(up) == "tunnel_stopped" && up.Text() == "tunnel stopped: exit 1066/2",
        "the tunnel service ran our host and stopped at the missing driver: " + up.Text());
  {
    std::lock_guard lock(mu);
    check(std::find(lines.begin(), lines.end(), "tunnel stopped while starting: exit 1066/2 (user connect)") !=
              lines.end(),
          "the controller logged why the tunnel stopped");
  }
  check(fs::exists(tun.confPath()), "the sealed configuration was stored for the host");
  // The ring log in the data directory must carry the host's last line, which names where the
  // library was looked for.
  std::string ring = pw::readServiceLog(data);
  check(contains(ring,
                 "[TUN] load wireguard.dll from the program folder or System32: the WireGuard driver library is "
                 "not installed\n"),
        "the host wrote why it stopped into the ring log:\n" + ring);
  // Down returns an empty error on success, hence the negation.
  check(!tun.Down(), "Down with the tunnel service stopped");
  check(!fs::exists(tun.confPath()), "Down removed the stored configuration");
  // A separate connection deletes the service registration, so later runs start without it.
  Result<std::unique_ptr<tunnel::ServiceConnection>> conn = scm->Connect();
  check(conn && !tunnel::deleteService(**conn, tunnel::kTunnelServiceName, tunnel::SystemTunnelClock()),
        "remove the tunnel service");
}

// Wine's loopback interface: its LUID from the address table.
bool loopbackLuid(NET_LUID& luid) {
  // The call allocates the table, so it must be freed with FreeMibTable whether or not an entry
  // matches.
  MIB_UNICASTIPADDRESS_TABLE* table = nullptr;
  if (::GetUnicastIpAddressTable(AF_INET, &table) != NO_ERROR) return false;
  bool found = false;
  for (ULONG i = 0; i < table->NumEntries && !found; ++i) {
    // INADDR_LOOPBACK is in host order and sin_addr is in network order, hence the htonl.
    if (table->Table[i].Address.Ipv4.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
      luid = table->Table[i].InterfaceLuid;
      found = true;
    }
  }
  ::FreeMibTable(table);
  return found;
}

std::wstring registryText(const std::wstring& key, const wchar_t* name) {
  wchar_t buf[256];
  // size is in bytes, as RegGetValueW expects; a longer value, a value of another type or a
  // missing one all read as "(missing)".
  DWORD size = sizeof buf;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) {
    return L"(missing)";
  }
  return buf;
}

int ipHelperChecks(const std::string&) {
  NET_LUID lo{};
  check(loopbackLuid(lo), "find the loopback interface");
  Result<std::vector<base::Prefix>> addrs = pw::interfaceAddresses(lo, tunnel::Family::V4);
  check(addrs && std::find(addrs->begin(), addrs->end(), base::ParsePrefix("127.0.0.1/8").value()) != addrs->end(),
        "the loopback interface's IPv4 addresses hold 127.0.0.1/8");
  check(pw::interfaceRoutes(lo, tunnel::Family::V4).ok(), "list the routes an administrator wrote on it");
  check(!pw::hasAddressAndDefaultRoute(lo, base::ParsePrefix("127.0.0.1/32").value()),
        "loopback has its address but no default route: not ready");
  // No tunnel adapter with this name exists under Wine, so this must be false.
  check(!pw::interfaceReady("Veltrin", base::ParsePrefix("10.66.1.7/32").value()), "no tunnel adapter: not ready");

  for (tunnel::Family f : {tunnel::Family::V4, tunnel::Family::V6}) {
    const char* family = f == tunnel::Family::V4 ? "IPv4" : "IPv6";
    // The resolver key must lie under Tcpip for IPv4 and under Tcpip6 for IPv6.
    Result<std::wstring> key = pw::dnsKeyPath(lo, f);
    check(key && key->find(f == tunnel::Family::V4 ? L"\\Tcpip\\" : L"\\Tcpip6\\") != std::wstring::npos,
          std::string(family) + " resolver key " + (key ? pw::Narrow(*key) : key.error().Text()));
    // Two comma-separated servers and a search list are written, then read back straight from the
    // registry.
    Error set = pw::setDnsValues(lo, f, tunnel::DnsValues{"10.66.0.1,10.66.0.2", "corp.example"});
    check(!set, std::string("write the ") + family + " resolver values" + (set ? ": " + set.Text() : ""));
    // After the read-back, both values are deleted so the prefix's loopback key is left without
    // them.
    if (key) {
      check(registryText(*key, L"NameServer") == L"10.66.0.1,10.66.0.2" &&
                registryText(*key, L"SearchList") == L"corp.example",
            std::string("the ") + family + " resolver values read back");
      ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key->c_str(), L"NameServer");
      ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key->c_str(), L"SearchList");
    }
  }
  // The failure counter is never reset, so this reflects every check made in this process.
  return groupResult();
}

}  // namespace

// The "tunnel" group runs its three parts in order and reports once at the end; "tunnel-lacking"
// is meant to run only as the child copied beside the impostor.
Groups tunnelGroups() {
  return {
      {"tunnel",
       [](const std::string& exe) {
         loaderRefusals();
         hostRole(exe);
         tunnelService(exe);
         return groupResult();
       }},
      {"tunnel-lacking",
       [](const std::string&) {
         Result<std::shared_ptr<pw::WgDriver>> d = pw::WgDriver::Load();
         // Here a library is found, so the error must differ from the missing-library error and
         // name the function the impostor lacks.
         check(!d && !errors::Is(d.error(), pw::ErrWgLibraryMissing) &&
                   contains(d.error().Text(), "wireguard.dll has no WireGuardCreateAdapter"),
               "refused: " + (d ? std::string("loaded") : d.error().Text()));
         return groupResult();
       }},
      {"ipif", ipHelperChecks},
  };
}

}  // namespace veltrin::winecheck
