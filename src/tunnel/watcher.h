// The network-change watcher: drives the reconnect supervisor every 2 seconds (Observe, then
// TryReconnect) and on every change of the machine's IP interfaces (NoteWake, then
// TryReconnect). Changes arrive on operating-system threads and collapse into one pending
// wake-up; the platform supplies the change registration.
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
};

// Registers for interface changes, calling onChange (from any thread, never blocking) on each;
// returns the function that cancels the registration, or an empty function when registration
// failed (the watcher then lives on its ticker alone).
using ChangeRegistrar = std::function<std::function<void()>(std::function<void()> onChange)>;

struct WatchOptions {
  std::chrono::milliseconds interval{2000};
  std::function<base::SystemTime()> now;  // the system clock when absent
};

// Starts the watcher's task. The returned stop function ends the task and waits for it: once
// it returns, no further hook is called and the change registration is cancelled. The task also
// ends when ctx ends. The stop function must not be called from inside a hook.
std::function<void()> startWatch(const base::Context& ctx, WatchHooks hooks, ChangeRegistrar registrar,
                                 WatchOptions opts = {});

}  // namespace veltrin::tunnel
