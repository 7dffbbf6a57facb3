// Registering the background service on Linux. Under systemd it is the unit "veltrin.service"
// (enabled, restarted after failures, ordered before the network comes up so that the kill
// switch is in force before traffic flows). Without systemd it is started as a detached process
// that the pidfile "service.pid" in the runtime folder tracks. When the package installed the
// unit (under /lib/systemd/system), the package's scripts enable, start and stop it: install
// then only prepares the data directory, and uninstall stops the service and its tunnel.
#pragma once

#include <string>

#include "base/result.h"

namespace veltrin::platform::linux {

// The unit text for the service binary at exePath.
std::string ServiceUnitText(const std::string& exePath);

// Registers (or rewrites) the service and (re)starts it.
Error RegisterAndStartService(const std::string& exePath);

// Stops and removes the tunnel service, then the background service; one joined error.
Error RemoveServices(const std::string& dataDir);

}  // namespace veltrin::platform::linux
