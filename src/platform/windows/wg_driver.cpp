/*
 * Binds to wireguard.dll at run time and wraps its adapter functions. Load searches only the
 * program folder and System32, resolves every export into an Api table, and hands out a shared
 * WgDriver whose destruction unloads the library. Each WgAdapter keeps a share of that driver, so
 * the library stays loaded while any adapter handle is open. The configuration block is built and
 * parsed by the portable tunnel::driver code, and the static_asserts tie its offsets to the
 * records as the system headers lay them out. The library's log lines can be routed to the
 * standard log through onDriverLog.
 */
#include "platform/windows/wg_driver.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "platform/windows/win.h"
#include "service/stdlog.h"
#include "tunnel/driver_config.h"

namespace veltrin::platform::windows {

const Error ErrWgLibraryMissing = errors::New("the WireGuard driver library is not installed");

namespace {

// The library's records as the system's own types lay them out; the portable builder writes the
// same bytes, which these checks hold it to.
struct alignas(8) IfRecord {
  DWORD flags;
  WORD listenPort;
  BYTE privateKey[32];
  BYTE publicKey[32];
  DWORD peersCount;
};
struct alignas(8) PeerRecord {
  DWORD flags;
  DWORD reserved;
  BYTE publicKey[32];
  BYTE presharedKey[32];
  WORD persistentKeepalive;
  // SOCKADDR_INET is a union of the IPv4 and IPv6 socket addresses, so its size, checked below
  // against kSockaddrSize, is that of the IPv6 one.
  SOCKADDR_INET endpoint;
  DWORD64 txBytes;
  DWORD64 rxBytes;
  DWORD64 lastHandshake;
  DWORD allowedIPsCount;
};
struct alignas(8) AllowedIPRecord {
  union {
    IN_ADDR v4;
    IN6_ADDR v6;
  } address;
  ADDRESS_FAMILY family;
  BYTE cidr;
};

namespace d = tunnel::driver;
// The records are used only in these checks. A build whose portable constants disagree with the
// system's layout fails to compile here instead of handing the driver a misplaced block.
static_assert(sizeof(IfRecord) == d::kInterfaceSize && offsetof(IfRecord, listenPort) == d::kIfListenPort &&
              offsetof(IfRecord, privateKey) == d::kIfPrivateKey && offsetof(IfRecord, publicKey) == d::kIfPublicKey &&
              offsetof(IfRecord, peersCount) == d::kIfPeersCount);
static_assert(sizeof(PeerRecord) == d::kPeerSize && offsetof(PeerRecord, publicKey) == d::kPeerPublicKey &&
              offsetof(PeerRecord, presharedKey) == d::kPeerPresharedKey &&
              offsetof(PeerRecord, persistentKeepalive) == d::kPeerKeepalive &&
              offsetof(PeerRecord, endpoint) == d::kPeerEndpoint && sizeof(SOCKADDR_INET) == d::kSockaddrSize &&
              offsetof(PeerRecord, txBytes) == d::kPeerTxBytes && offsetof(PeerRecord, rxBytes) == d::kPeerRxBytes &&
              offsetof(PeerRecord, lastHandshake) == d::kPeerLastHandshake &&
              offsetof(PeerRecord, allowedIPsCount) == d::kPeerAllowedIPsCount);
static_assert(sizeof(AllowedIPRecord) == d::kAllowedIPSize && offsetof(AllowedIPRecord, family) == d::kAipFamily &&
              offsetof(AllowedIPRecord, cidr) == d::kAipCidr);
static_assert(AF_INET == d::kAfInet && AF_INET6 == d::kAfInet6);
// These offsets are checked so that endpoint bytes placed at fixed positions land in the port and
// address fields.
static_assert(offsetof(SOCKADDR_IN, sin_port) == 2 && offsetof(SOCKADDR_IN, sin_addr) == 4 &&
              offsetof(SOCKADDR_IN6, sin6_addr) == 8);

// The integer values passed to the library's state and logging calls.
enum AdapterState : int { kStateDown = 0, kStateUp = 1 };
enum LogLevel : int { kLogInfo = 0, kLogWarn = 1, kLogErr = 2 };
enum AdapterLogState : int { kAdapterLogOff = 0, kAdapterLogOn = 1 };

using LoggerCallback = void(CALLBACK*)(int level, DWORD64 timestamp, LPCWSTR message);

void CALLBACK onDriverLog(int level, DWORD64, LPCWSTR message) {
  // Any level other than warning or error, including info, gets no tag; a null message logs only
  // the prefix.
  const char* tag = level == kLogErr ? "error: " : level == kLogWarn ? "warning: " : "";
  service::StdLog(std::string("wireguard: ") + tag + Narrow(message ? message : L""));
}

}  // namespace

// One function pointer per export. All of them are filled by resolveAll before a WgDriver exists,
// so callers never check them for null.
struct WgDriver::Api {
  void*(WINAPI* createAdapter)(LPCWSTR name, LPCWSTR tunnelType, const GUID* requestedGuid);
  void*(WINAPI* openAdapter)(LPCWSTR name);
  void(WINAPI* closeAdapter)(void* adapter);
  void(WINAPI* getAdapterLuid)(void* adapter, NET_LUID* luid);
  BOOL(WINAPI* setAdapterState)(void* adapter, int state);
  BOOL(WINAPI* setConfiguration)(void* adapter, const void* config, DWORD bytes);
  BOOL(WINAPI* getConfiguration)(void* adapter, void* config, DWORD* bytes);
  void(WINAPI* setLogger)(LoggerCallback logger);
  BOOL(WINAPI* setAdapterLogging)(void* adapter, int state);
};

namespace {

template <class F>
Error resolve(HMODULE lib, const char* name, F& fn) {
  FARPROC p = ::GetProcAddress(lib, name);
  if (!p) return Win32Error(std::string("wireguard.dll has no ") + name);
  // The cast through void* converts the generic FARPROC to the exact signature of the pointer
  // being filled.
  fn = reinterpret_cast<F>(reinterpret_cast<void*>(p));
  return {};
}

Error resolveAll(HMODULE lib, WgDriver::Api& a) {
  // Every lookup in the list runs before the loop starts. The loop then returns the first failure
  // in list order, so the error names the first missing export.
  for (Error e :
       {resolve(lib, "WireGuardCreateAdapter", a.createAdapter), resolve(lib, "WireGuardOpenAdapter", a.openAdapter),
        resolve(lib, "WireGuardCloseAdapter", a.closeAdapter),
        resolve(lib, "WireGuardGetAdapterLUID", a.getAdapterLuid),
        resolve(lib, "WireGuardSetAdapterState", a.setAdapterState),
        resolve(lib, "WireGuardSetConfiguration", a.setConfiguration),
        resolve(lib, "WireGuardGetConfiguration", a.getConfiguration), resolve(lib, "WireGuardSetLogger", a.setLogger),
        resolve(lib, "WireGuardSetAdapterLogging", a.setAdapterLogging)}) {
    if (e) return e;
  }
  return {};
}

}  // namespace

WgDriver::WgDriver(HMODULE lib, std::unique_ptr<Api> api) : lib_(lib), api_(std::move(api)) {}

WgDriver::~WgDriver() {
  // Clears the library's logger callback before the library is released.
  api_->setLogger(nullptr);
  ::FreeLibrary(lib_);
}

Result<std::shared_ptr<WgDriver>> WgDriver::Load() {
  // Only the program's folder and System32: a library of that name planted in the working
  // directory or on PATH would otherwise run inside the tunnel host as LocalSystem.
  HMODULE lib =
      ::LoadLibraryExW(kWgLibrary, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) {
    DWORD code = ::GetLastError();
    // Only the not-found codes become ErrWgLibraryMissing, so callers can tell an absent library
    // from one that failed to load.
    if (code == ERROR_MOD_NOT_FOUND || code == ERROR_FILE_NOT_FOUND) {
      return errors::Wrap(ErrWgLibraryMissing, "load wireguard.dll from the program folder or System32");
    }
    return Win32Error("load wireguard.dll", code);
  }
  auto api = std::make_unique<Api>();
  if (Error e = resolveAll(lib, *api)) {
    ::FreeLibrary(lib);
    return e;
  }
  // Built with new because the constructor is private, which make_shared could not reach.
  return std::shared_ptr<WgDriver>(new WgDriver(lib, std::move(api)));
}

void WgDriver::LogToStdLog() { api_->setLogger(onDriverLog); }

Result<std::unique_ptr<WgAdapter>> WgAdapter::Create(std::shared_ptr<WgDriver> driver, const std::string& name) {
  // The GUID is derived from the name alone, so creating the same tunnel again gives the adapter
  // the same identity.
  std::array<std::uint8_t, 16> id = tunnel::driver::AdapterGuid(name);
  GUID guid{};
  static_assert(sizeof guid == 16);
  std::memcpy(&guid, id.data(), sizeof guid);
  void* h = driver->api().createAdapter(Wide(name).c_str(), L"Veltrin", &guid);
  if (!h) return Win32Error("create adapter " + name);
  // The result of turning on adapter logging is not checked; creation succeeds either way.
  driver->api().setAdapterLogging(h, kAdapterLogOn);
  return std::unique_ptr<WgAdapter>(new WgAdapter(std::move(driver), h));
}

Result<std::unique_ptr<WgAdapter>> WgAdapter::Open(std::shared_ptr<WgDriver> driver, const std::string& name) {
  void* h = driver->api().openAdapter(Wide(name).c_str());
  if (!h) return Win32Error("open adapter " + name);
  return std::unique_ptr<WgAdapter>(new WgAdapter(std::move(driver), h));
}

// Runs while driver_ still holds the library, since members are destroyed only after the body.
WgAdapter::~WgAdapter() { driver_->api().closeAdapter(handle_); }

Error WgAdapter::SetConfiguration(const std::vector<std::uint8_t>& block) {
  if (!driver_->api().setConfiguration(handle_, block.data(), static_cast<DWORD>(block.size()))) {
    return Win32Error("set adapter configuration");
  }
  return {};
}

Error WgAdapter::SetUp(bool up) {
  if (!driver_->api().setAdapterState(handle_, up ? kStateUp : kStateDown)) {
    return Win32Error(up ? "bring adapter up" : "bring adapter down");
  }
  return {};
}

Result<tunnel::UapiDevice> WgAdapter::Peers() {
  // The peers can change between the size query and the read: ask again with the new size.
  DWORD size = 4096;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The size is rounded up to whole 8-byte words; for example, a size of 4100 bytes gives 513
    // words, or 4104 bytes.
    std::vector<std::uint64_t> buf((size + 7) / 8);  // the library's records are 8-byte aligned
    DWORD got = static_cast<DWORD>(buf.size() * 8);
    if (driver_->api().getConfiguration(handle_, buf.data(), &got)) {
      Result<tunnel::UapiDevice> d =
          tunnel::driver::ParseDriverConfig(std::string_view(reinterpret_cast<const char*>(buf.data()), got));
      ::SecureZeroMemory(buf.data(), buf.size() * 8);  // the block starts with the private key
      return d;
    }
    DWORD code = ::GetLastError();
    // Any error but ERROR_MORE_DATA ends the loop. On ERROR_MORE_DATA, got is taken as the size
    // the next attempt allocates.
    if (code != ERROR_MORE_DATA) return Win32Error("read adapter configuration", code);
    size = got;
  }
  // Reached after five attempts that each came back with ERROR_MORE_DATA.
  return errors::New("read adapter configuration: it kept growing");
}

NET_LUID WgAdapter::Luid() {
  NET_LUID luid{};
  // The LUID is returned as the library fills it; it stays zero if nothing is written.
  driver_->api().getAdapterLuid(handle_, &luid);
  return luid;
}

}  // namespace veltrin::platform::windows
