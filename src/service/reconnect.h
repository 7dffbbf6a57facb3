// The wanted connection and the reconnect bookkeeping: when the next restart of a tunnel that
// went down is due, with back-off 1, 2, 5, 10, 30 s, a 20-second grace after every start, and
// giving up after five failed attempts. Plain data; the manager calls it under its state lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/netaddr.h"
#include "base/timefmt.h"

namespace veltrin::service {

using Time = base::SystemTime;  // Time{} is "not set"

inline constexpr int kMaxAttempts = 5;
inline constexpr std::chrono::seconds kGracePeriod{20};
inline constexpr std::chrono::seconds kUnreadyRetry{1};
inline constexpr std::chrono::seconds kBootWindow{180};

// The delay before attempt n+1, by the attempts n made so far.
std::chrono::seconds BackoffDelay(int attempts);

struct Reconnect {
  bool Want = false;
  int Attempt = 0;
  Time Next{};
  std::string Config;
  std::string Address;
  std::string Endpoint;
  // The server Endpoint names, for the kill switch's permit; none when it names no address.
  std::optional<base::AddrPort> Server;
  Time Started{};
  bool GaveUp = false;
  std::string FailCode;

  bool Due(Time now) const;
  void NoteDown(Time now);
  void NoteWake(Time now);
  void NoteRunningUnready(Time now);
  void NoteUp();
  void NoteUserDisconnect();
  void schedule(Time now);

  bool nextSet() const { return Next != Time{}; }

private:
  bool inGrace(Time now) const;
};

}  // namespace veltrin::service
