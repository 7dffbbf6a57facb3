// The Linux implementations the service program plugs into the portable host, the command line
// and the installation steps.
#pragma once

#include <memory>
#include <string>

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

private:
  platform::linux::SystemResolver resolver_;
};

}  // namespace veltrin::cmd
