// The WireGuard driver's user-mode library (wireguard.dll), loaded at run time from the program's
// own folder or System32 and nowhere else: creates or opens the tunnel adapter, gives it its
// configuration block, brings it up or down and reads its peers back.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
// clang-format on

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "tunnel/uapi_text.h"

namespace veltrin::platform::windows {

inline constexpr const wchar_t* kWgLibrary = L"wireguard.dll";

// "the WireGuard driver library is not installed"; Load's error wraps it when the file is absent.
extern const Error ErrWgLibraryMissing;

class WgDriver {
public:
  // Loads the library and resolves every function this program uses. A missing file is
  // ErrWgLibraryMissing (with where it was looked for); a library without one of the functions
  // is an error naming it.
  static Result<std::shared_ptr<WgDriver>> Load();
  ~WgDriver();
  WgDriver(const WgDriver&) = delete;
  WgDriver& operator=(const WgDriver&) = delete;

  // Sends the library's own log lines (from any of its threads) to the process's standard log.
  void LogToStdLog();

  struct Api;
  const Api& api() const { return *api_; }

private:
  WgDriver(HMODULE lib, std::unique_ptr<Api> api);
  HMODULE lib_;
  std::unique_ptr<Api> api_;
};

// One adapter handle. An adapter this process created disappears when the handle closes; one it
// opened stays.
class WgAdapter {
public:
  // Creates the adapter named name, its identity derived from the name alone.
  static Result<std::unique_ptr<WgAdapter>> Create(std::shared_ptr<WgDriver> driver, const std::string& name);
  // Opens an existing adapter; an error when there is none of that name.
  static Result<std::unique_ptr<WgAdapter>> Open(std::shared_ptr<WgDriver> driver, const std::string& name);
  ~WgAdapter();
  WgAdapter(const WgAdapter&) = delete;
  WgAdapter& operator=(const WgAdapter&) = delete;

  // Gives the adapter the configuration block (tunnel/driver_config.h).
  Error SetConfiguration(const std::vector<std::uint8_t>& block);
  Error SetUp(bool up);
  // The peers with their counters and last handshakes (never the private key).
  Result<tunnel::UapiDevice> Peers();
  NET_LUID Luid();

private:
  WgAdapter(std::shared_ptr<WgDriver> driver, void* handle) : driver_(std::move(driver)), handle_(handle) {}
  std::shared_ptr<WgDriver> driver_;
  void* handle_;
};

}  // namespace veltrin::platform::windows
