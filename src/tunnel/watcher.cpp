#include "tunnel/watcher.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace veltrin::tunnel {

namespace {

// What the task waits on: one pending network change and one pending tunnel event (a full slot
// drops further offers), and the end.
struct WatchState {
  std::mutex mu;
  std::condition_variable cv;
  bool changePending = false;
  bool tunnelPending = false;
  bool stopped = false;

  void offer(bool WatchState::*slot) {
    {
      std::lock_guard lk(mu);
      if (this->*slot) return;
      this->*slot = true;
    }
    cv.notify_one();
  }
  void stop() {
    {
      std::lock_guard lk(mu);
      stopped = true;
    }
    cv.notify_one();
  }
};

// Ends the task and waits for it, once; also when the last copy of the stop function goes.
class RunningTask {
public:
  RunningTask(base::Cancel cancel, std::thread th) : cancel_(std::move(cancel)), th_(std::move(th)) {}
  ~RunningTask() { Stop(); }
  void Stop() {
    std::lock_guard lk(mu_);
    cancel_();
    if (th_.joinable()) th_.join();
  }

private:
  std::mutex mu_;
  base::Cancel cancel_;
  std::thread th_;
};

// Why the task woke: any pending changes, else the deadline it waited for.
struct Wake {
  bool stop = false;
  bool change = false;
  bool tunnel = false;
};

Wake waitNext(WatchState& s, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(s.mu);
  s.cv.wait_until(lk, deadline, [&] { return s.stopped || s.changePending || s.tunnelPending; });
  Wake w{s.stopped, s.changePending, s.tunnelPending};
  s.changePending = s.tunnelPending = false;
  return w;
}

}  // namespace

std::function<void()> startWatch(const base::Context& parent, WatchHooks hooks, ChangeRegistrar registrar,
                                 WatchOptions opts) {
  if (!opts.now) opts.now = [] { return std::chrono::system_clock::now(); };
  auto [ctx, cancel] = base::Context::WithCancel(parent);
  auto state = std::make_shared<WatchState>();
  auto done = std::make_shared<base::Registration>(ctx.OnDone([state] { state->stop(); }));
  std::function<void()> unregister, unregisterTunnel;
  if (registrar) unregister = registrar([state] { state->offer(&WatchState::changePending); });
  if (opts.tunnelEvents) unregisterTunnel = opts.tunnelEvents([state] { state->offer(&WatchState::tunnelPending); });

  std::thread task([state, hooks = std::move(hooks), opts, ctx = ctx, unregister = std::move(unregister),
                    unregisterTunnel = std::move(unregisterTunnel)] {
    using steady = std::chrono::steady_clock;
    auto nextTick = steady::now() + opts.interval;
    auto due = steady::time_point::max();  // the planned attempt; max when none
    while (true) {
      Wake w = waitNext(*state, std::min(due, nextTick));
      if (w.stop) break;
      bool tick = !w.change && !w.tunnel && steady::now() >= nextTick;
      if (w.change && hooks.NoteWake) hooks.NoteWake(opts.now());
      if (w.tunnel && hooks.Observe) hooks.Observe(opts.now());
      if (tick) {
        // A tick that ran late is not made up for: the next one comes a whole interval later.
        nextTick += opts.interval;
        if (auto now = steady::now(); nextTick <= now) nextTick = now + opts.interval;
        if (hooks.Observe) hooks.Observe(opts.now());
      }
      if (hooks.TryReconnect) hooks.TryReconnect(ctx);
      // A plan still due right after TryReconnect was declined (another operation holds the
      // tunnel): that one waits for the ticker rather than spinning.
      due = steady::time_point::max();
      if (hooks.NextAttempt) {
        if (base::SystemTime at = hooks.NextAttempt(); at != base::SystemTime{}) {
          auto left = at - opts.now();
          if (left > decltype(left)::zero()) {
            due = steady::now() + std::chrono::duration_cast<steady::duration>(left);
          }
        }
      }
    }
    if (unregisterTunnel) unregisterTunnel();
    if (unregister) unregister();
  });

  auto running = std::make_shared<RunningTask>(std::move(cancel), std::move(task));
  return [running, done] { running->Stop(); };
}

}  // namespace veltrin::tunnel
