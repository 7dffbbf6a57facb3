// The network-change watcher: drives the reconnect supervisor every 2 seconds (Observe, then
// TryReconnect), on every change of the machine's IP interfaces (NoteWake, then TryReconnect),
// on every sign that the tunnel itself ended (Observe, then TryReconnect) and when a planned
// attempt falls due (TryReconnect). Changes arrive on operating-system threads and collapse into
// one pending wake-up per kind, so a burst of them costs one pass; the platform supplies the
// registrations. Each pass calls TryReconnect once, and TryReconnect starts at most one attempt.
#pragma once

#include <chrono>
#include <functional>

#include "base/context.h"
#include "base/timefmt.h"

namespace veltrin::tunnel {

struct WatchHooks {
  std::function<void(base::SystemTime)> Observe;
  std::function<void(base::SystemTime)> NoteWake;
  std::function<void(const base::Context&)> TryReconnect;
  // Optional: when the next planned attempt is due (base::SystemTime{} when none is planned).
  // Asked after every pass; the watcher then also wakes at that time, not only on its ticker.
  std::function<base::SystemTime()> NextAttempt;
};

// Registers for interface changes, calling onChange (from any thread, never blocking) on each;
// returns the function that cancels the registration, or an empty function when registration
// failed (the watcher then lives on its ticker alone).
using ChangeRegistrar = std::function<std::function<void()>(std::function<void()> onChange)>;

struct WatchOptions {
  std::chrono::milliseconds interval{2000};
  std::function<base::SystemTime()> now;  // the system clock when absent
  // Optional: registers for signs that the tunnel ended (its host or device process exited,
  // its interface went away); each burst leads to one Observe and TryReconnect.
  ChangeRegistrar tunnelEvents;
};

// Starts the watcher's task. The returned stop function ends the task and waits for it: once
// it returns, no further hook is called and the change registration is cancelled. The task also
// ends when ctx ends. The stop function must not be called from inside a hook.
std::function<void()> startWatch(const base::Context& ctx, WatchHooks hooks, ChangeRegistrar registrar,
                                 WatchOptions opts = {});

}  // namespace veltrin::tunnel
