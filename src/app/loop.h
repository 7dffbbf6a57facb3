// The UI thread's loop as the application core sees it: work posted from any thread, one-shot
// and repeating timers, and the end of the loop with an exit code. The desktop toolkit, the
// command-line client and the tests each bring their own loop; EventLoop is the toolkit-free one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace veltrin::app {

using Duration = std::chrono::steady_clock::duration;

class Loop {
public:
  using TimerID = std::uint64_t;
  virtual ~Loop() = default;
  // Runs f on the loop's thread later, in posting order. Safe from any thread; after Quit the
  // work may never run.
  virtual void Post(std::function<void()> f) = 0;
  // Runs f on the loop's thread once after d (every d when repeat is set) until cancelled.
  // Only from the loop's thread.
  virtual TimerID Timer(Duration d, bool repeat, std::function<void()> f) = 0;
  virtual void CancelTimer(TimerID id) = 0;
  // Ends the loop; Run returns code. Only from the loop's thread.
  virtual void Quit(int code) = 0;
};

// A plain loop on the thread that calls Run. With manual time, timers follow Advance instead
// of the clock, so tests can step through deadlines without waiting for them.
class EventLoop : public Loop {
public:
  explicit EventLoop(bool manualTime = false) : manual_(manualTime) {}

  void Post(std::function<void()> f) override;
  TimerID Timer(Duration d, bool repeat, std::function<void()> f) override;
  void CancelTimer(TimerID id) override;
  void Quit(int code) override;

  // Runs posted work and due timers until Quit; returns the code given to Quit.
  int Run();
  // Runs posted work and due timers until pred() holds or the loop quits, waiting at most
  // limit of real time for work from other threads; returns pred().
  bool RunUntil(const std::function<bool()>& pred, Duration limit);
  // Manual time only: moves the loop's clock forward, running every timer that comes due.
  void Advance(Duration d);
  bool Quitted() const { return quit_.has_value(); }
  std::optional<int> ExitCode() const { return quit_; }

private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct TimerEntry {
    TimePoint due;
    Duration period;
    bool repeat;
    std::function<void()> f;
  };
  TimePoint now() const;
  // Runs one piece of work (posted first, then the earliest due timer); false when none.
  bool runOne();
  std::optional<TimePoint> nextDue() const;

  const bool manual_;
  TimePoint manualNow_{};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> posted_;
  std::map<TimerID, TimerEntry> timers_;
  TimerID nextID_ = 1;
  std::optional<int> quit_;
};

}  // namespace veltrin::app
