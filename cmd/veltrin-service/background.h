// The background-service role on Linux: builds the host from the Linux parts, reports readiness
// to systemd, and turns signals and resumes into the host's stop, shutdown and wake.
#pragma once

namespace veltrin::cmd {

// Runs until stopped; returns the process exit status.
int RunBackgroundService();

// True when the process was started by a service manager: systemd sets INVOCATION_ID, and the
// standalone supervisor sets it too when it plays systemd's part.
bool StartedAsService();

}  // namespace veltrin::cmd
