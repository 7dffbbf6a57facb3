/*
 * Runs each function on a thread of its own under a child of one root context, keeping the threads
 * in a list guarded by mu_. Finished threads are joined either by a later Start, which reaps them,
 * or by Shutdown, which first cancels the root so that every task's context ends.
 */
#include "app/tasks.h"

namespace veltrin::app {

TaskTracker::TaskTracker() : TaskTracker(base::Context::WithCancel(base::Context::Background())) {}

TaskTracker::TaskTracker(std::pair<base::Context, base::Cancel> root)
    : root_(std::move(root.first)), cancel_(std::move(root.second)) {}

TaskTracker::~TaskTracker() { Shutdown(); }

void TaskTracker::reapLocked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      // done is set under mu_ only after f has returned, so this join waits at most for the thread
      // to leave its lambda.
      it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

void TaskTracker::Start(std::function<void(const base::Context&)> f, base::Clock::duration limit) {
  std::lock_guard lk(mu_);
  if (closed_) return;
  reapLocked();
  // A list keeps t's address fixed while other tasks are added or erased and when Shutdown swaps
  // the list out, so the thread may hold &t.
  Task& t = tasks_.emplace_back();
  ++running_;
  t.thread = std::thread([this, &t, f = std::move(f), limit, root = root_] {
    {
      auto [ctx, cancel] =
          limit.count() > 0 ? base::Context::WithTimeout(root, limit) : base::Context::WithCancel(root);
      f(ctx);
    }
    std::lock_guard lk(mu_);
    t.done = true;
    --running_;
  });
}

void TaskTracker::Shutdown() {
  std::list<Task> all;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    cancel_();
    all.swap(tasks_);
  }
  for (Task& t : all) t.thread.join();
}

int TaskTracker::Running() const {
  std::lock_guard lk(mu_);
  return running_;
}

}  // namespace veltrin::app
