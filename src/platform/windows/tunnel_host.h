// The tunnel host role ("/tunnel <configuration path>") on Windows. Started by the Service Control
// Manager it is the tunnel service "WireGuardTunnel$<name>": it reads the sealed configuration,
// creates the WireGuard adapter through the driver library, gives it its keys and peers, brings it
// up with its addresses, routes and resolvers, and removes it again when the service stops.
// Started by hand it runs the same tunnel in the foreground until Ctrl+C (diagnosis on a test
// machine).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "platform/protector.h"

namespace veltrin::platform::windows {

// Service-specific exit codes the controller reads from the stopped service ("exit 1/N").
inline constexpr std::uint32_t kHostConfigUnreadable = 1;
inline constexpr std::uint32_t kHostDeviceStartFailed = 2;
inline constexpr std::uint32_t kHostDeviceConfigFailed = 3;

using LogFunc = std::function<void(const std::string&)>;

// Runs the tunnel of the configuration file at configPath (named "<tunnel>.conf..."). Returns
// when the service is stopped (or Ctrl+C ends the foreground run); the error says why the
// tunnel could not run. logf is the service log.
Error RunTunnel(const std::string& configPath, Protector& protector, const LogFunc& logf);

}  // namespace veltrin::platform::windows
