// The Linux parts of veltrin-cli: the desktop session, the service socket, the vault's files
// under the user's data folder, HTTPS through libcurl and the terminal.
#pragma once

#include <memory>

#include "cli.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/instance_lock.h"
#include "platform/linux/user_protector.h"

namespace veltrin::cli {

class LinuxParts {
public:
  LinuxParts();
  // The environment for Run, writing to the given streams.
  Result<Environment> Build(std::ostream& out, std::ostream& err);

private:
  platform::linux::LinuxDesktop desktop_;
  std::unique_ptr<platform::linux::UserProtector> protector_;
  std::unique_ptr<Terminal> terminal_;
};

}  // namespace veltrin::cli
