#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace veltrin::base {

struct ContextState;

namespace {

// Each entry names its context twice: weakly, to end it, and plainly, to mark it dequeued.
struct TimerEntry {
  ContextState* state;
  std::weak_ptr<ContextState> weak;
};
using TimerQueue = std::multimap<Clock::time_point, TimerEntry>;

// One thread ends contexts whose deadline has passed; waiters also check the deadline
// themselves, so a late timer never delays them. A context leaves the queue as soon as it ends,
// whatever ended it, and adding a deadline wakes the thread only when that deadline comes before
// the one it already sleeps towards: a run of short calls, each with a deadline far ahead and each
// finished long before it, costs the thread nothing.
class DeadlineTimer {
public:
  // Never destroyed: contexts may still end while static objects are torn down at exit.
  static DeadlineTimer& Get() {
    static DeadlineTimer* t = new DeadlineTimer();
    return *t;
  }

  void Add(const std::shared_ptr<ContextState>& s, Clock::time_point when);
  void Remove(ContextState& s);

private:
  DeadlineTimer() {
    std::thread([this] { run(); }).detach();
  }

  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  TimerQueue q_;
  // When the thread wakes next on its own; max while it waits for an entry.
  Clock::time_point wakeAt_ = Clock::time_point::max();
};

}  // namespace

struct ContextState : std::enable_shared_from_this<ContextState> {
  std::shared_ptr<ContextState> parent;
  std::optional<Clock::time_point> deadline;
  const void* key = nullptr;
  std::any value;

  std::mutex mu;
  std::condition_variable cv;
  Error err;
  unsigned long long nextID = 1;
  std::map<unsigned long long, std::function<void()>> callbacks;
  Registration parentLink;

  // Set before the context is shared when it has a deadline of its own to wait for.
  bool ownsTimer = false;
  // Its entry in the deadline timer's queue, while it has one; guarded by the timer's lock.
  TimerQueue::iterator timerEntry;
  bool timed = false;

  ~ContextState() {
    if (ownsTimer) DeadlineTimer::Get().Remove(*this);
  }

  void end(const Error& why) {
    std::map<unsigned long long, std::function<void()>> run;
    {
      std::lock_guard lk(mu);
      if (err) return;
      err = why;
      run.swap(callbacks);
    }
    cv.notify_all();
    if (ownsTimer) DeadlineTimer::Get().Remove(*this);
    for (auto& [id, fn] : run) fn();
    // The parent no longer needs to reach us.
    Registration drop = std::move(parentLink);
  }

  Error current() {
    std::unique_lock lk(mu);
    if (!err && deadline && Clock::now() >= *deadline) {
      lk.unlock();
      end(errors::ErrDeadlineExceeded);
      lk.lock();
    }
    return err;
  }
};

namespace {

void DeadlineTimer::Add(const std::shared_ptr<ContextState>& s, Clock::time_point when) {
  bool wake = false;
  {
    std::lock_guard lk(mu_);
    {
      // A context that has ended already stays out: its end has dequeued whatever it had.
      std::lock_guard slk(s->mu);
      if (s->err) return;
    }
    s->timerEntry = q_.emplace(when, TimerEntry{s.get(), s});
    s->timed = true;
    wake = when < wakeAt_;
  }
  if (wake) cv_.notify_one();
}

void DeadlineTimer::Remove(ContextState& s) {
  std::lock_guard lk(mu_);
  if (!s.timed) return;
  q_.erase(s.timerEntry);
  s.timed = false;
}

void DeadlineTimer::run() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (q_.empty()) {
      wakeAt_ = Clock::time_point::max();
      cv_.wait(lk);
      continue;
    }
    auto first = q_.begin();
    if (Clock::now() < first->first) {
      wakeAt_ = first->first;
      cv_.wait_until(lk, wakeAt_);
      continue;
    }
    // A context whose last owner is letting go still waits in its destructor for this lock
    // (its entry is queued), so it may be marked dequeued even when it can no longer be ended.
    first->second.state->timed = false;
    std::shared_ptr<ContextState> s = first->second.weak.lock();
    q_.erase(first);
    if (!s) continue;
    lk.unlock();
    s->end(errors::ErrDeadlineExceeded);
    s.reset();
    lk.lock();
  }
}

std::shared_ptr<ContextState> child(const std::shared_ptr<ContextState>& parent) {
  auto s = std::make_shared<ContextState>();
  s->parent = parent;
  if (parent) s->deadline = parent->deadline;
  return s;
}

Registration onDone(const std::shared_ptr<ContextState>& s, std::function<void()> fn) {
  std::unique_lock lk(s->mu);
  if (s->err) {
    lk.unlock();
    fn();
    return {};
  }
  unsigned long long id = s->nextID++;
  s->callbacks.emplace(id, std::move(fn));
  return Registration(s, id);
}

// Links a child to its parent's end; the parent keeps only a weak reference to the child.
void link(const std::shared_ptr<ContextState>& s) {
  const std::shared_ptr<ContextState>& parent = s->parent;
  if (!parent) return;
  parent->current();
  std::weak_ptr<ContextState> weak = s;
  std::weak_ptr<ContextState> weakParent = parent;
  Registration reg = onDone(parent, [weak, weakParent] {
    auto c = weak.lock();
    auto p = weakParent.lock();
    if (!c || !p) return;
    Error why;
    {
      std::lock_guard lk(p->mu);
      why = p->err;
    }
    c->end(why);
  });
  std::lock_guard lk(s->mu);
  if (!s->err) s->parentLink = std::move(reg);
}

}  // namespace

Cancel& Cancel::operator=(Cancel&& other) noexcept {
  if (this != &other) {
    (*this)();
    state_ = std::move(other.state_);
  }
  return *this;
}

Cancel::~Cancel() { (*this)(); }

void Cancel::operator()() {
  if (state_) {
    auto s = std::move(state_);
    s->end(errors::ErrCanceled);
  }
}

Registration& Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

Registration::~Registration() { release(); }

void Registration::release() {
  if (auto s = state_.lock()) {
    std::lock_guard lk(s->mu);
    s->callbacks.erase(id_);
  }
  state_.reset();
}

Context Context::Background() { return Context(nullptr); }

std::pair<Context, Cancel> Context::WithCancel(const Context& parent) {
  auto s = child(parent.state_);
  link(s);
  return {Context(s), Cancel(s)};
}

std::pair<Context, Cancel> Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto s = child(parent.state_);
  if (!s->deadline || deadline < *s->deadline) s->deadline = deadline;
  s->ownsTimer = true;
  link(s);
  if (!s->current()) DeadlineTimer::Get().Add(s, *s->deadline);
  return {Context(s), Cancel(s)};
}

std::pair<Context, Cancel> Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

Context Context::WithValue(const Context& parent, const void* key, std::any value) {
  auto s = child(parent.state_);
  s->key = key;
  s->value = std::move(value);
  link(s);
  return Context(s);
}

Error Context::Err() const {
  if (!state_) return {};
  // An ancestor's deadline may have passed before its timer fired.
  for (ContextState* p = state_.get(); p; p = p->parent.get()) {
    if (Error e = p->current()) {
      if (p != state_.get()) state_->end(e);
      return e;
    }
  }
  return {};
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  return state_->deadline;
}

std::any Context::Value(const void* key) const {
  for (ContextState* p = state_.get(); p; p = p->parent.get()) {
    if (p->key == key) return p->value;
  }
  return {};
}

Error Context::WaitUntil(Clock::time_point t) const {
  if (!state_) {
    std::this_thread::sleep_until(t);
    return {};
  }
  if (Error e = Err()) return e;
  Clock::time_point until = t;
  if (state_->deadline && *state_->deadline < until) until = *state_->deadline;
  {
    std::unique_lock lk(state_->mu);
    state_->cv.wait_until(lk, until, [&] { return static_cast<bool>(state_->err); });
  }
  return Err();
}

Registration Context::OnDone(std::function<void()> fn) const {
  if (!state_) return {};
  if (Err()) {
    fn();
    return {};
  }
  return onDone(state_, std::move(fn));
}

}  // namespace veltrin::base
