/*
 * Advances the stepped clock instantly on each sleep, checking the context before and after the
 * test's hook.
 */
#include "platform/fake/clock.h"

namespace veltrin::platform::fake {

Error SteppedClock::Sleep(const base::Context& ctx, base::Clock::duration d) {
  if (Error e = ctx.Err()) return e;
  now += d;
  if (onSleep) onSleep();
  return ctx.Err();
}

}  // namespace veltrin::platform::fake
