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

// A TCP connection opened while traffic is free, kept to see whether it still carries data later.
class OpenConnection {
public:
  // Connects p.from to p.to; Ok() tells whether it worked.
  OpenConnection(const World& w, const Probe& p);
  ~OpenConnection();
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;
  bool Ok() const { return client_ >= 0 && server_ >= 0; }
  // Sends a few bytes from the client end and tells whether the server end got them.
  bool Delivers();

private:
  int listener_ = -1, client_ = -1, server_ = -1;
};

}  // namespace veltrin::killswitch_test
