// The tunnel back end as the connection manager sees it. The controller implements it over a
// service manager and a separate tunnel host process; tests script it.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace veltrin::tunnel {

struct TunnelStats {
  bool Running = false;
  std::string Interface;
  std::int64_t LastHandshake = 0;  // Unix seconds of the newest handshake, 0 when none
  std::uint64_t RxBytes = 0;
  std::uint64_t TxBytes = 0;
};

class Tunnel {
public:
  virtual ~Tunnel() = default;
  // Stops the tunnel; returns once it is stopped or absent. An error means it may still run.
  virtual Error Down() = 0;
  // True when the tunnel interface carries that IPv4 address (prefix text) and a default route.
  // Called concurrently with everything else; keeps no state.
  virtual Result<bool> NetworkReady(const std::string& address) = 0;
  // The tunnel's current state; a tunnel that is not running is a normal result, not an error.
  // Called concurrently with everything else.
  virtual Result<TunnelStats> Stats() = 0;
  // Brings the tunnel up with the configuration text and returns only once it is usable, or
  // with an error that TunnelCode classifies. ctx carries the reason (TunnelReason) and ends the
  // wait when cancelled. Up and Down are never called concurrently with each other.
  virtual Error Up(const base::Context& ctx, const std::string& config) = 0;
};

}  // namespace veltrin::tunnel
