// The Linux implementations the service program plugs into the portable host, the command line
// and the installation steps.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/machine_protector.h"
#include "platform/linux/system_resolver.h"
#include "service/cli.h"
#include "service/host.h"
#include "service/install.h"

namespace veltrin::cmd {

class LinuxParts {
public:
  service::HostParts HostParts();
  service::CommandParts CommandParts();
  service::InstallParts InstallParts();

  // The machine key of the data directory, shared by the session file and the stored tunnel
  // configuration. Lives as long as these parts.
  platform::linux::MachineProtector& Protector(const std::string& dataDir);

private:
  platform::linux::SystemResolver resolver_;
  std::unique_ptr<platform::linux::MachineProtector> protector_;
};

}  // namespace veltrin::cmd
