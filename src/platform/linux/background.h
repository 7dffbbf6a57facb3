// The background-service role on Linux: builds the host from the Linux parts, reports readiness
// to systemd, and turns signals and resumes into the host's stop, shutdown and wake.
#pragma once

#include <string>

namespace veltrin::cmd {

// Runs until stopped; returns the process exit status.
int RunBackgroundService();

// The tunnel-host role for the sealed configuration at configPath; its log goes into the ring
// log with the tag "TUN". Returns the process exit status.
int RunTunnelHost(const std::string& configPath);

// True when the process was started by a service manager: systemd sets INVOCATION_ID, and the
// standalone supervisor sets it too when it plays systemd's part.
bool StartedAsService();

}  // namespace veltrin::cmd
