#include "service/reconnect.h"

namespace veltrin::service {

std::chrono::seconds BackoffDelay(int attempts) {
  static constexpr int delays[] = {1, 2, 5, 10, 30};
  if (attempts <= 0) return std::chrono::seconds(delays[0]);
  if (attempts >= 4) return std::chrono::seconds(delays[4]);
  return std::chrono::seconds(delays[attempts]);
}

// The times here are wall-clock times. A planned attempt further away than the longest delay,
// or a start that lies in the future, means the clock was set back: the plan is due, the grace
// is over. Without this a clock correction of two hours would keep a dead tunnel down for two.
bool Reconnect::Due(Time now) const {
  if (!Want || Config.empty() || GaveUp || !nextSet()) return false;
  return now >= Next || Next - now > BackoffDelay(kMaxAttempts);
}

bool Reconnect::inGrace(Time now) const { return Started != Time{} && now >= Started && now - Started < kGracePeriod; }

void Reconnect::NoteDown(Time now) {
  if (!Want || Config.empty() || GaveUp || nextSet()) return;
  if (inGrace(now)) return;
  schedule(now);
}

void Reconnect::NoteWake(Time now) {
  if (!Want || Config.empty() || GaveUp) return;
  if (inGrace(now) || nextSet()) return;
  Next = now;
}

void Reconnect::NoteRunningUnready(Time now) { Next = now + kUnreadyRetry; }

void Reconnect::NoteUp() {
  Attempt = 0;
  Next = Time{};
  GaveUp = false;
  FailCode.clear();
}

void Reconnect::NoteUserDisconnect() { *this = Reconnect{}; }

void Reconnect::schedule(Time now) {
  if (GaveUp) return;
  if (Attempt >= kMaxAttempts) {
    GaveUp = true;
    Next = Time{};
    return;
  }
  Next = now + BackoffDelay(Attempt);
}

}  // namespace veltrin::service
