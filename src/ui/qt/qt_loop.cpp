#include "ui/qt/qt_loop.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>

namespace veltrin::ui {

QtLoop::QtLoop() : target_(std::make_unique<QObject>()) {}

QtLoop::~QtLoop() {
  timers_.clear();
  target_.reset();
}

void QtLoop::Post(std::function<void()> f) {
  // invokeMethod with a queued connection is safe from any thread; the work runs on the thread
  // that owns target_, in posting order.
  QMetaObject::invokeMethod(
      target_.get(), [f = std::move(f)] { f(); }, Qt::QueuedConnection);
}

app::Loop::TimerID QtLoop::Timer(app::Duration d, bool repeat, std::function<void()> f) {
  const TimerID id = nextID_++;
  auto t = std::make_unique<QTimer>();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d);
  t->setInterval(ms);
  t->setSingleShot(!repeat);
  t->setTimerType(ms < std::chrono::seconds(2) ? Qt::PreciseTimer : Qt::CoarseTimer);
  QObject::connect(t.get(), &QTimer::timeout, target_.get(), [this, id, repeat, f = std::move(f)] {
    // A one-shot timer is forgotten before its work runs (the work may start new timers). The
    // function is kept alive for the call: it belongs to the connection, which lives as long
    // as the timer, so the timer is deleted later, not here.
    if (!repeat) {
      auto it = timers_.find(id);
      if (it != timers_.end()) {
        it->second.release()->deleteLater();
        timers_.erase(it);
      }
    }
    f();
  });
  t->start();
  timers_.emplace(id, std::move(t));
  return id;
}

void QtLoop::CancelTimer(TimerID id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second->stop();
  it->second.release()->deleteLater();
  timers_.erase(it);
}

void QtLoop::Quit(int code) {
  code_ = code;
  QCoreApplication::exit(code);
}

}  // namespace veltrin::ui
