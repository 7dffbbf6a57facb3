// TryReconnect, the reconnect supervisor's one step per watcher tick, in its four parts:
//   claim   - is a start due, and may this tick take the operation lock? (never waits for it)
//   probe   - is the tunnel running after all? Then it is marked up (or running but not ready)
//             and nothing is started;
//   attempt - count the attempt, or give up after kMaxAttempts, and start the tunnel;
//   settle  - record the outcome: a disconnect that came meanwhile stops the tunnel again, a
//             failure keeps its code (and gives up after the last attempt), a success restores
//             the address, the endpoint and the kill switch.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace veltrin::service {

class Manager;

class ReconnectTry {
public:
  explicit ReconnectTry(Manager& m) : m_(m) {}
  // True when a start was attempted or the supervisor gave up; false when nothing was due, the
  // operation lock was busy or the tunnel was found running.
  bool Run(const base::Context& ctx);

private:
  struct Claim {
    std::string config;  // the configuration to start
    std::string probe;   // the address whose readiness says "up"; empty: running is enough
  };
  bool due();
  // Under the operation lock: what a start would use, or nothing when it is no longer due.
  std::optional<Claim> claim();
  // True when the tunnel runs; its state is then recorded.
  bool probe(const std::string& address);
  // The number of the attempt to make, or nothing when the supervisor gives up.
  std::optional<int> beginAttempt();
  void settle(int attempt, const Error& upErr);

  Manager& m_;
};

}  // namespace veltrin::service
