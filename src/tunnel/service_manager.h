// The service manager the tunnel controller drives: register, start, query, stop and delete the
// tunnel host as a named service. Linux has two back ends (systemd and a standalone supervisor);
// tests script it. Also the stop and delete helpers shared with installation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace veltrin::tunnel {

// Service states, numbered as the log lines name them (serviceStateName).
inline constexpr int kServiceStopped = 1;
inline constexpr int kServiceStartPending = 2;
inline constexpr int kServiceStopPending = 3;
inline constexpr int kServiceRunning = 4;

// "stopped", "start pending", "stop pending", "running", else "state N".
std::string serviceStateName(int state);

extern const Error ErrServiceNotFound;           // "service does not exist"
extern const Error ErrServiceAlreadyRunning;     // "service already running"
extern const Error ErrServiceNotActive;          // "service has not been started"
extern const Error ErrServiceMarkedForDeletion;  // "service marked for deletion"
extern const Error ErrServiceStopTimeout;        // "service did not stop in time"

struct ServiceStatus {
  int state = kServiceStopped;
  // Once stopped: the process's own exit code (0 clean, 1 failed, 128+N killed by signal N)
  // and the code the tunnel host gave for its failure (0 when none).
  std::uint32_t exitCode = 0;
  std::uint32_t specificExitCode = 0;
  std::int64_t processId = 0;  // the running host's process id, 0 when none
};

struct ServiceConfig {
  std::string name;
  std::string displayName;           // also the description
  std::vector<std::string> command;  // the program, then its arguments
};

// An open service. Handles are released by destruction.
class Service {
public:
  virtual ~Service() = default;
  // The current state; an error when it cannot be learnt.
  virtual Result<ServiceStatus> Query() = 0;
  // Starts the service; ErrServiceAlreadyRunning when it runs or is starting already.
  virtual Error Start() = 0;
  // Asks the service to stop and returns without waiting; ErrServiceNotActive when it is not
  // running.
  virtual Error Stop() = 0;
  // Rewrites the whole registration (used by the next start).
  virtual Error Update(const ServiceConfig& cfg) = 0;
  // Marks the registration for deletion; ErrServiceMarkedForDeletion when it already is.
  virtual Error Delete() = 0;
};

// A session with the service manager; closed by destruction.
class ServiceConnection {
public:
  virtual ~ServiceConnection() = default;
  // ErrServiceNotFound (possibly wrapped) when no service of that name is registered.
  virtual Result<std::unique_ptr<Service>> Open(const std::string& name) = 0;
  // Registers a new service (manual start, never restarted by the manager itself).
  virtual Result<std::unique_ptr<Service>> Create(const ServiceConfig& cfg) = 0;
};

class ServiceManager {
public:
  virtual ~ServiceManager() = default;
  // An error when the service manager cannot be reached.
  virtual Result<std::unique_ptr<ServiceConnection>> Connect() = 0;
};

// Time as the controller sees it: a monotonic clock and interruptible sleeps, faked in tests.
class TunnelClock {
public:
  virtual ~TunnelClock() = default;
  virtual base::Clock::time_point Now() = 0;
  // Sleeps for d or until ctx ends; returns ctx's error in the latter case.
  virtual Error Sleep(const base::Context& ctx, base::Clock::duration d) = 0;
};

// The real clock.
TunnelClock& SystemTunnelClock();

// Stops the service and waits up to limit for it to be stopped, querying every 200 ms.
// ErrServiceStopTimeout after the limit; query and stop errors are returned.
Error stopAndWait(Service& svc, base::Clock::duration limit, TunnelClock& clock);

// Stops (up to 20 s, outcome ignored) and deletes the named service, then waits up to 5 s
// (50 x 100 ms) for it to disappear. A service that does not exist is success.
Error deleteService(ServiceConnection& conn, const std::string& name, TunnelClock& clock);

}  // namespace veltrin::tunnel
