// The application core's loop on the Qt UI thread: posted work runs through the application
// object's event queue, timers are Qt timers, and quitting ends the event loop with a code.
#pragma once

#include <QObject>
#include <QTimer>

#include <map>
#include <memory>

#include "app/loop.h"

namespace veltrin::ui {

class QtLoop : public app::Loop {
public:
  // Must be made on the UI thread after the application object exists.
  QtLoop();
  ~QtLoop() override;

  void Post(std::function<void()> f) override;
  TimerID Timer(app::Duration d, bool repeat, std::function<void()> f) override;
  void CancelTimer(TimerID id) override;
  void Quit(int code) override;

  // The code given to Quit, or none while the loop runs.
  std::optional<int> ExitCode() const { return code_; }

private:
  // Posted work is delivered to this object: once it is gone, work still queued is dropped.
  std::unique_ptr<QObject> target_;
  std::map<TimerID, std::unique_ptr<QTimer>> timers_;
  TimerID nextID_ = 1;
  std::optional<int> code_;
};

}  // namespace veltrin::ui
