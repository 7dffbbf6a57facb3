// The service program's roles, wired to the parts of the OS it is built for (parts_<os>.cpp).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace veltrin::cmd {

// True when a service manager started the process: it then runs as the background service.
bool StartedAsService();

// The background service; runs until stopped and returns the process exit status.
int RunBackgroundService();

// The tunnel host for the sealed configuration at configPath; returns the exit status.
int RunTunnelHost(const std::string& configPath);

// The administrators' command line; returns the exit status.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace veltrin::cmd
