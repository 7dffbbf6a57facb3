// Real traffic between the namespaces of a World: UDP datagrams answered by the receiver, TCP
// handshakes and pings. Each probe says whether it got through and whether the answer came back.
#pragma once

#include <chrono>
#include <string>

#include "killswitch/netns_world.h"

namespace veltrin::killswitch_test {

enum class Proto { UDP, TCP, ICMP };

struct Probe {
  const char* name;
  Proto proto;
  Role from;
  const char* fromAddr;  // bound source address; "" for the system's choice
  int fromPort;          // bound source port (UDP); 0 for any
  Role to;
  const char* toAddr;
  int toPort;  // UDP and TCP
};

struct Outcome {
  bool arrived = false;   // the receiver saw it (for TCP and ICMP: the exchange completed)
  bool answered = false;  // the answer came back to the sender
};

// How long a probe waits before it counts as blocked.
inline constexpr std::chrono::milliseconds kProbeWait{400};

Outcome RunProbe(const World& w, const Probe& p);

}  // namespace veltrin::killswitch_test
