// Background tasks of the application core. Every task gets a context derived from the
// tracker's own, so Shutdown can cancel them all and then join every thread: nothing started
// here outlives the object that owns the tracker.
#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "base/context.h"

namespace veltrin::app {

// Deadline of every background task.
inline constexpr std::chrono::seconds kTaskDeadline{90};

class TaskTracker {
public:
  TaskTracker();
  ~TaskTracker();
  TaskTracker(const TaskTracker&) = delete;
  TaskTracker& operator=(const TaskTracker&) = delete;

  // Runs f on a thread of its own with a context that ends after limit (none when zero), on
  // Shutdown, or when f returns. After Shutdown nothing is started.
  void Start(std::function<void(const base::Context&)> f, base::Clock::duration limit = kTaskDeadline);
  // Cancels every task and waits for all of them. Idempotent.
  void Shutdown();
  // Tasks started and not yet finished.
  int Running() const;

private:
  struct Task {
    std::thread thread;
    bool done = false;
  };
  explicit TaskTracker(std::pair<base::Context, base::Cancel> root);
  void reapLocked();

  mutable std::mutex mu_;
  base::Context root_;
  base::Cancel cancel_;
  std::list<Task> tasks_;
  int running_ = 0;
  bool closed_ = false;
};

}  // namespace veltrin::app
