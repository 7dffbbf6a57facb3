// The tunnel back end of the Linux service: the controller over the service manager that fits
// the machine (systemd when it is PID 1, else the standalone supervisor), the rtnetlink
// readiness probe and repair, UAPI statistics and change-driven waits.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/tunnel_host.h"
#include "platform/protector.h"
#include "tunnel/service_manager.h"
#include "tunnel/tunnel.h"

namespace veltrin::platform::linux {

// The service manager for this machine.
std::unique_ptr<tunnel::ServiceManager> NewServiceManager(const std::string& dataDir);

// The tunnel for the service: exePath is registered as the tunnel host ("<exe> /tunnel
// <config>"), protector seals the stored configuration (it must outlive the tunnel), logf is the
// service log.
std::unique_ptr<tunnel::Tunnel> NewLinuxTunnel(const std::string& dataDir, const std::string& exePath,
                                               platform::Protector& protector, LogFunc logf);

// Undoes what a tunnel host that died left behind: its policy rules and resolver settings.
Error CleanUpTunnelLeftovers(const std::string& dataDir);

}  // namespace veltrin::platform::linux
