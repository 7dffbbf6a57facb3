// The sandbox world the App tests run in, as the test program inside the client namespace sees
// it: where the service listens, the backend's CA and control socket, the service tool.
#pragma once

#include <cstdlib>
#include <string>

namespace veltrin::testing {

inline std::string WorldVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The service's current process id (it changes when the service is started again), 0 when
// unknown.
int ServicePid();

// Runs scripts/sandbox ARGS on this program's world ("backend kill", "backend start"); its
// exit status.
int Sandbox(const std::string& args);

// Runs a backend control command (devices, revoke-sessions, ...) and returns its JSON answer.
std::string BackendCtl(const std::string& command, const std::string& arg);

}  // namespace veltrin::testing
