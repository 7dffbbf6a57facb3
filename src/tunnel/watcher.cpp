#include "tunnel/watcher.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace veltrin::tunnel {

namespace {

// What the task waits on: one pending change (a full slot drops further offers) and the end.
struct WatchState {
  std::mutex mu;
  std::condition_variable cv;
  bool changePending = false;
  bool stopped = false;

  void offer() {
    {
      std::lock_guard lk(mu);
      if (changePending) return;
      changePending = true;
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

enum class Wake { Change, Tick, Stop };

Wake waitNext(WatchState& s, std::chrono::steady_clock::time_point nextTick) {
  std::unique_lock lk(s.mu);
  s.cv.wait_until(lk, nextTick, [&] { return s.stopped || s.changePending; });
  if (s.stopped) return Wake::Stop;
  if (s.changePending) {
    s.changePending = false;
    return Wake::Change;
  }
  return Wake::Tick;
}

}  // namespace

std::function<void()> startWatch(const base::Context& parent, WatchHooks hooks, ChangeRegistrar registrar,
                                 WatchOptions opts) {
  if (!opts.now) opts.now = [] { return std::chrono::system_clock::now(); };
  auto [ctx, cancel] = base::Context::WithCancel(parent);
  auto state = std::make_shared<WatchState>();
  auto done = std::make_shared<base::Registration>(ctx.OnDone([state] { state->stop(); }));
  std::function<void()> unregister;
  if (registrar) unregister = registrar([state] { state->offer(); });

  std::thread task([state, hooks = std::move(hooks), opts, ctx = ctx, unregister = std::move(unregister)] {
    auto nextTick = std::chrono::steady_clock::now() + opts.interval;
    while (true) {
      Wake w = waitNext(*state, nextTick);
      if (w == Wake::Stop) break;
      if (w == Wake::Change) {
        if (hooks.NoteWake) hooks.NoteWake(opts.now());
      } else {
        // A tick that ran late is not made up for: the next one comes a whole interval later.
        nextTick += opts.interval;
        if (auto now = std::chrono::steady_clock::now(); nextTick <= now) nextTick = now + opts.interval;
        if (hooks.Observe) hooks.Observe(opts.now());
      }
      if (hooks.TryReconnect) hooks.TryReconnect(ctx);
    }
    if (unregister) unregister();
  });

  auto running = std::make_shared<RunningTask>(std::move(cancel), std::move(task));
  return [running, done] { running->Stop(); };
}

}  // namespace veltrin::tunnel
