// Context carries cancellation, a deadline and request-scoped values across calls, as Go's
// context does. A derived context ends when its parent ends, when its deadline passes or when
// its Cancel is called or destroyed. Blocked waits and socket reads end through WaitUntil and
// OnDone.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/errors.h"

namespace veltrin::base {

using Clock = std::chrono::steady_clock;

struct ContextState;

class Context;

// Ends the derived context; also ends it when destroyed, so that it is released on every way out.
class Cancel {
public:
  Cancel() = default;
  explicit Cancel(std::shared_ptr<ContextState> s) : state_(std::move(s)) {}
  Cancel(Cancel&&) noexcept = default;
  Cancel& operator=(Cancel&& other) noexcept;
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;
  ~Cancel();
  void operator()();

private:
  std::shared_ptr<ContextState> state_;
};

// Unregisters an OnDone callback when destroyed.
class Registration {
public:
  Registration() = default;
  Registration(std::weak_ptr<ContextState> s, unsigned long long id) : state_(std::move(s)), id_(id) {}
  Registration(Registration&&) noexcept = default;
  Registration& operator=(Registration&&) noexcept;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration();

private:
  void release();
  std::weak_ptr<ContextState> state_;
  unsigned long long id_ = 0;
};

class Context {
public:
  // A context that never ends.
  static Context Background();

  static std::pair<Context, Cancel> WithCancel(const Context& parent);
  // The deadline is the earlier of the parent's and the given one.
  static std::pair<Context, Cancel> WithDeadline(const Context& parent, Clock::time_point deadline);
  static std::pair<Context, Cancel> WithTimeout(const Context& parent, Clock::duration timeout);
  // A child that carries value under key (any stable address serves as a key).
  static Context WithValue(const Context& parent, const void* key, std::any value);

  // Empty while the context is live; ErrCanceled or ErrDeadlineExceeded once it has ended.
  Error Err() const;
  bool Done() const { return static_cast<bool>(Err()); }
  std::optional<Clock::time_point> Deadline() const;
  // The value stored under key by this context or an ancestor, or an empty any.
  std::any Value(const void* key) const;

  // Blocks until the context ends or the time comes; returns the context's error (empty when
  // the time came first).
  Error WaitUntil(Clock::time_point t) const;
  Error WaitFor(Clock::duration d) const { return WaitUntil(Clock::now() + d); }

  // Runs fn once when the context ends (at once, on this thread, if it already has). fn runs on
  // the thread that ends the context and must not block.
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

private:
  explicit Context(std::shared_ptr<ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<ContextState> state_;
};

}  // namespace veltrin::base
