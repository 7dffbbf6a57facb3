// The Service Control Manager on Windows: the background service's dispatcher and control
// handler (stop, shutdown, power and session events), registering and removing the services,
// and the tunnel::ServiceManager the tunnel controller drives.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <functional>
#include <memory>
#include <string>

#include "platform/windows/ring_log.h"
#include "service/host.h"
#include "tunnel/service_manager.h"

namespace veltrin::platform::windows {

inline constexpr const char* kServiceName = "Veltrin";
inline constexpr const char* kServiceDescription =
    "Hanterar Veltrin-anslutningen åt appen så att den inte behöver administratörsbehörighet.";
inline constexpr const char* kTunnelServiceName = "WireGuardTunnel$Veltrin";

// Power events that mean the machine woke up: resume from suspend and automatic resume.
inline constexpr DWORD kResumeSuspend = 7;
inline constexpr DWORD kResumeAutomatic = 18;

// Restart after 2, 10 and 60 seconds; the failure count resets after an hour.
inline constexpr DWORD kRecoveryDelaysMs[3] = {2000, 10000, 60000};
inline constexpr DWORD kRecoveryResetSeconds = 3600;

using UseRingLog = std::function<void(RingLog& ring)>;

struct BackgroundParts {
  UseRingLog UseLog;
  std::function<service::HostParts()> HostParts;
  std::string Version;
};

// What a control request asks of the host. Pure, so that the mapping is testable anywhere.
enum class ControlAction { None, Stop, Shutdown, Wake, ReplaceListener, Interrogate };
ControlAction actionFor(DWORD control, DWORD eventType);

// Runs the service dispatcher for the service "Veltrin" until the service stops; returns the
// process exit status (1 when the process was not started by the Service Control Manager).
int RunBackgroundService(const BackgroundParts& parts);

// True when the Service Control Manager started this process: its parent is services.exe.
bool StartedAsService();

// Creates the service "Veltrin" for exePath, or stops and rewrites an existing one; sets its
// description, unrestricted service SID, recovery actions, and starts it.
Error RegisterAndStartService(const std::string& exePath);

// Stops and deletes the tunnel service, then the background service; one joined error.
Error RemoveServices();

// The Service Control Manager behind the tunnel controller.
std::unique_ptr<tunnel::ServiceManager> NewScmManager();

// The command line of a service: the program path quoted when it has blanks, then the arguments
// each quoted the same way.
std::string serviceCommandLine(const std::vector<std::string>& command);

}  // namespace veltrin::platform::windows
