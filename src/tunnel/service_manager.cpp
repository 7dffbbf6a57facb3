/*
 * Provides state names, the real clock and the stop and delete helpers over the abstract Service
 * and ServiceConnection. Both helpers measure time and sleep only through a TunnelClock, so tests
 * can drive them with a fake one. deleteService builds on stopAndWait: it stops, deletes, then
 * reopens the name until opening fails.
 */
#include "tunnel/service_manager.h"

namespace veltrin::tunnel {

using namespace std::chrono_literals;

const Error ErrServiceNotFound = errors::New("service does not exist");
const Error ErrServiceAlreadyRunning = errors::New("service already running");
const Error ErrServiceNotActive = errors::New("service has not been started");
const Error ErrServiceMarkedForDeletion = errors::New("service marked for deletion");
const Error ErrServiceStopTimeout = errors::New("service did not stop in time");

std::string serviceStateName(int state) {
  switch (state) {
    case kServiceStopped:
      return "stopped";
    case kServiceStartPending:
      return "start pending";
    case kServiceStopPending:
      return "stop pending";
    case kServiceRunning:
      return "running";
    default:
      // Unknown states print numerically, for example 7 gives "state 7".
      return "state " + std::to_string(state);
  }
}

namespace {

class SystemClock : public TunnelClock {
public:
  base::Clock::time_point Now() override { return base::Clock::now(); }
  Error Sleep(const base::Context& ctx, base::Clock::duration d) override { return ctx.WaitFor(d); }
};

}  // namespace

TunnelClock& SystemTunnelClock() {
  // A function-local static, so every caller shares one instance.
  static SystemClock clock;
  return clock;
}

Error stopAndWait(Service& svc, base::Clock::duration limit, TunnelClock& clock) {
  Result<ServiceStatus> st = svc.Query();
  if (!st) return st.error();
  if (st->state == kServiceStopped) return {};
  // A stop already pending is not requested again. ErrServiceNotActive is tolerated because the
  // service may have stopped between the query and the stop.
  if (st->state != kServiceStopPending) {
    Error e = svc.Stop();
    if (e && !errors::Is(e, ErrServiceNotActive)) return e;
  }
  const base::Clock::time_point deadline = clock.Now() + limit;
  while (clock.Now() < deadline) {
    // The sleep uses a background context, so it cannot be cancelled, and its result is ignored.
    // The loop ends only when the clock reaches the deadline, so a fake clock must advance.
    clock.Sleep(base::Context::Background(), 200ms);
    st = svc.Query();
    if (!st) return st.error();
    if (st->state == kServiceStopped) return {};
  }
  return ErrServiceStopTimeout;
}

Error deleteService(ServiceConnection& conn, const std::string& name, TunnelClock& clock) {
  Result<std::unique_ptr<Service>> svc = conn.Open(name);
  // Any Open failure, not only a missing service, counts as success.
  if (!svc) return {};
  // The stop result is ignored, so deletion is attempted even after a stop timeout.
  stopAndWait(**svc, 20s, clock);
  Error e = (*svc)->Delete();
  if (e && !errors::Is(e, ErrServiceMarkedForDeletion)) return e;
  // This process's own handle is released before polling, and each reopened handle is released at
  // once too.
  svc->reset();
  for (int i = 0; i < 50; i++) {
    Result<std::unique_ptr<Service>> again = conn.Open(name);
    if (!again) return {};
    again->reset();
    clock.Sleep(base::Context::Background(), 100ms);
  }
  // A service still present after 50 tries is also reported as success.
  return {};
}

}  // namespace veltrin::tunnel
