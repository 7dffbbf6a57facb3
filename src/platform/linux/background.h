// How the service program runs on Linux: the background-service role (readiness notification to
// systemd, signals and resumes turned into the host's stop, shutdown and wake) and the
// tunnel-host role. The program's composition root supplies the host's parts and decides where
// the standard log goes.
#pragma once

#include <functional>
#include <string>

#include "platform/linux/ring_log.h"
#include "service/host.h"

namespace veltrin::platform::linux {

// Receives the ring log this process writes ("SVC" or "TUN") once it is open; it stays alive
// until the role returns.
using UseRingLog = std::function<void(RingLog& ring)>;

struct BackgroundParts {
  UseRingLog UseLog;
  // Called once, after the log is set up.
  std::function<service::HostParts()> HostParts;
  std::string Version;
};

// Runs until stopped; returns the process exit status.
int RunBackgroundService(const BackgroundParts& parts);

// The tunnel-host role for the sealed configuration at configPath; its log goes into the ring
// log with the tag "TUN". Returns the process exit status.
int RunTunnelHost(const std::string& configPath, const UseRingLog& useLog);

// True when the process was started by a service manager: systemd sets INVOCATION_ID, and the
// standalone supervisor sets it too when it plays systemd's part.
bool StartedAsService();

}  // namespace veltrin::platform::linux
