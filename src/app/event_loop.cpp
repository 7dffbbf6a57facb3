/*
 * Runs posted closures and timers on whichever thread calls Run, RunUntil or Advance. Only the
 * posted queue is guarded by mu_ and signalled through cv_, and Post is the one entry meant for
 * other threads. runOne always prefers posted work over the earliest due timer. In manual mode the
 * clock stands still until Advance moves it.
 */
#include <algorithm>

#include "app/loop.h"

namespace veltrin::app {

// Manual time starts at the clock's epoch and changes only through Advance.
EventLoop::TimePoint EventLoop::now() const { return manual_ ? manualNow_ : std::chrono::steady_clock::now(); }

void EventLoop::Post(std::function<void()> f) {
  {
    std::lock_guard lk(mu_);
    posted_.push_back(std::move(f));
  }
  cv_.notify_one();
}

Loop::TimerID EventLoop::Timer(Duration d, bool repeat, std::function<void()> f) {
  TimerID id = nextID_++;
  timers_[id] = TimerEntry{now() + d, d, repeat, std::move(f)};
  return id;
}

void EventLoop::CancelTimer(TimerID id) { timers_.erase(id); }

void EventLoop::Quit(int code) {
  // Only the first Quit's code is kept; later calls just wake a waiting Run.
  if (!quit_) quit_ = code;
  cv_.notify_one();
}

std::optional<EventLoop::TimePoint> EventLoop::nextDue() const {
  std::optional<TimePoint> due;
  for (const auto& [id, t] : timers_) {
    if (!due || t.due < *due) due = t.due;
  }
  return due;
}

bool EventLoop::runOne() {
  std::function<void()> work;
  {
    std::lock_guard lk(mu_);
    if (!posted_.empty()) {
      // Taking from the front keeps posting order.
      work = std::move(posted_.front());
      posted_.erase(posted_.begin());
    }
  }
  if (work) {
    work();
    return true;
  }
  auto it = std::min_element(timers_.begin(), timers_.end(),
                             [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
  if (it == timers_.end() || it->second.due > now()) return false;
  // f is copied because erasing a one-shot entry destroys the stored function, and running the
  // copy lets f cancel or add timers safely.
  std::function<void()> f = it->second.f;
  if (it->second.repeat) {
    // The next due time is counted from the previous due time, not from now. For example, a 10 s
    // timer due at 100 that runs at 103 is next due at 110.
    it->second.due += it->second.period;
  } else {
    timers_.erase(it);
  }
  f();
  return true;
}

int EventLoop::Run() {
  while (!quit_) {
    if (runOne()) continue;
    std::unique_lock lk(mu_);
    // Checking again under the lock catches a Post made after runOne found nothing, whose notify
    // would otherwise be lost before the wait.
    if (!posted_.empty() || quit_) continue;
    // With manual time only a Post or Quit can wake the loop, since timers move only by Advance.
    std::optional<TimePoint> due = manual_ ? std::nullopt : nextDue();
    if (due) {
      cv_.wait_until(lk, *due);
    } else {
      cv_.wait(lk);
    }
  }
  return *quit_;
}

bool EventLoop::RunUntil(const std::function<bool()>& pred, Duration limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred() && !quit_) {
    if (runOne()) continue;
    std::unique_lock lk(mu_);
    if (!posted_.empty()) continue;
    // Work finishing on other threads changes pred without posting: look again soon.
    auto wake = std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    if (!manual_) {
      if (std::optional<TimePoint> due = nextDue()) wake = std::min(wake, *due);
    }
    if (std::chrono::steady_clock::now() >= end) break;
    cv_.wait_until(lk, wake);
  }
  return pred();
}

void EventLoop::Advance(Duration d) {
  // The loop runs everything it can, then jumps to the next due timer, until the target is
  // reached. With a 4 s repeating timer due at 4 and Advance(10 s), it runs at 4 and 8, then stops
  // because 12 is past 10.
  const TimePoint target = manualNow_ + d;
  while (!quit_) {
    while (runOne()) {
      if (quit_) return;
    }
    std::optional<TimePoint> due = nextDue();
    if (!due || *due > target) break;
    // max keeps the clock from moving back for an overdue timer.
    manualNow_ = std::max(manualNow_, *due);
  }
  manualNow_ = target;
}

}  // namespace veltrin::app
