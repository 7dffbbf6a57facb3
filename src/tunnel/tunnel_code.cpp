/*
 * Maps tunnel start failures to protocol codes and carries each start's reason text on a context,
 * keyed by the address of a private variable.
 */
#include "tunnel/tunnel_code.h"

namespace veltrin::tunnel {

const Error ErrTunnelNotStarted = errors::New("tunnel did not start in time");
const Error ErrTunnelStopped = errors::New("tunnel stopped");
const Error ErrTunnelConfigRejected = errors::New("tunnel configuration rejected");
const Error ErrTunnelNoAddress = errors::New("tunnel has no address or default route");

namespace {
// Only the address of this variable is used, as the key, so no other context value can share it;
// its contents never matter.
const char tunnelReasonKey = 0;
}  // namespace

std::string TunnelCode(const Error& err) {
  if (!err) return "";
  // Cancellation and an expired deadline count as timeouts, so an Up whose wait ended early gets
  // the same code as one that never started.
  if (errors::Is(err, ErrTunnelNotStarted) || errors::Is(err, errors::ErrDeadlineExceeded) ||
      errors::Is(err, errors::ErrCanceled)) {
    return "tunnel_timeout";
  }
  if (errors::Is(err, ErrTunnelStopped)) return "tunnel_stopped";
  if (errors::Is(err, ErrTunnelConfigRejected)) return "tunnel_config";
  if (errors::Is(err, ErrTunnelNoAddress)) return "tunnel_address";
  return "tunnel_failed";
}

base::Context WithTunnelReason(const base::Context& ctx, std::string reason) {
  return base::Context::WithValue(ctx, &tunnelReasonKey, std::move(reason));
}

std::string TunnelReason(const base::Context& ctx) {
  std::any v = ctx.Value(&tunnelReasonKey);
  if (const auto* s = std::any_cast<std::string>(&v); s && !s->empty()) return *s;
  return "unspecified";
}

}  // namespace veltrin::tunnel
