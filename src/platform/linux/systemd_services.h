// The service manager on machines run by systemd: the tunnel host is the unit
// "veltrin-tunnel.service" (written to /etc/systemd/system, started and stopped on demand,
// never restarted by systemd), driven through systemctl.
#pragma once

#include <string>

#include "tunnel/service_manager.h"

namespace veltrin::platform::linux {

class SystemdServices : public tunnel::ServiceManager {
public:
  // dataDir holds the tunnel host's state file (for the device's process id).
  explicit SystemdServices(std::string dataDir, std::string unitDir = "/etc/systemd/system");
  // Fails when systemd does not run the machine or systemctl is missing.
  Result<std::unique_ptr<tunnel::ServiceConnection>> Connect() override;

private:
  std::string dataDir_, unitDir_;
};

// True when systemd is PID 1 (the test of sd_booted).
bool SystemdRunning();

// The unit text for the tunnel host (its command quoted by systemd's command-line rules), confined
// to what it needs; dataDir is the one folder it writes its files to.
std::string SystemdUnitText(const tunnel::ServiceConfig& cfg, const std::string& dataDir);

}  // namespace veltrin::platform::linux
