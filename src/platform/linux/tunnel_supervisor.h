// The standalone service manager for machines where systemd is not PID 1: the registration is a
// file in the data directory, a start launches the registered command as a detached process
// tracked by a pidfile (process id and start time, so a reused id is never mistaken for it),
// and the state comes from the file the tunnel host keeps, or "stopped" once the process is
// gone. Nothing restarts the host by itself.
#pragma once

#include <string>

#include "tunnel/service_manager.h"

namespace veltrin::platform::linux {

class TunnelSupervisor : public tunnel::ServiceManager {
public:
  explicit TunnelSupervisor(std::string dataDir);
  // Fails when the data directory is missing.
  Result<std::unique_ptr<tunnel::ServiceConnection>> Connect() override;

private:
  std::string dataDir_;
};

}  // namespace veltrin::platform::linux
