// A tunnel clock that only moves when something sleeps on it.
#pragma once

#include <functional>

#include "tunnel/service_tunnel.h"

namespace veltrin::platform::fake {

// Sleep adds the duration to now at once (unless ctx has ended) and then calls onSleep, which
// lets a test change the world between two polls.
class SteppedClock : public tunnel::TunnelClock {
public:
  base::Clock::time_point Now() override { return now; }
  Error Sleep(const base::Context& ctx, base::Clock::duration d) override;
  base::Clock::time_point now{};
  std::function<void()> onSleep;
};

}  // namespace veltrin::platform::fake
