// The state file the tunnel host keeps in the data directory ("tunnel.state"), read by the
// service managers: the service state, the exit codes once stopped, and the processes that
// hold the host and the tunnel device.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "tunnel/service_manager.h"

namespace veltrin::platform::linux {

// Failure codes the host reports as its specific exit code.
inline constexpr std::uint32_t kHostConfigUnreadable = 1;
inline constexpr std::uint32_t kHostDeviceStartFailed = 2;
inline constexpr std::uint32_t kHostDeviceConfigFailed = 3;
inline constexpr std::uint32_t kHostDeviceExited = 4;

struct HostState {
  int state = tunnel::kServiceStopped;
  std::uint32_t exitCode = 0;
  std::uint32_t specificExitCode = 0;
  std::int64_t pid = 0;        // the tunnel host
  std::int64_t devicePid = 0;  // wireguard-go, whose root holds the device's control socket
};

Error DecodeValue(const base::Json& j, HostState& st);

// "<dataDir>/tunnel.state"
std::string HostStatePath(const std::string& dataDir);

Result<HostState> ReadHostState(const std::string& path);
// Replaces the file in one move (mode 0600).
Error WriteHostState(const std::string& path, const HostState& st);

}  // namespace veltrin::platform::linux
