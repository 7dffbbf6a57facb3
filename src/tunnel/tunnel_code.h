// Tunnel start failures, their protocol codes, and the reason text every start carries on its
// context ("user connect", "reconnect attempt N") for the logs and the replace decision.
#pragma once

#include <string>

#include "base/context.h"
#include "base/errors.h"

namespace veltrin::tunnel {

extern const Error ErrTunnelNotStarted;      // "tunnel did not start in time"
extern const Error ErrTunnelStopped;         // "tunnel stopped"
extern const Error ErrTunnelConfigRejected;  // "tunnel configuration rejected"
extern const Error ErrTunnelNoAddress;       // "tunnel has no address or default route"

// "" for no error; "tunnel_timeout" (not started, deadline, cancelled), "tunnel_stopped",
// "tunnel_config", "tunnel_address", else "tunnel_failed".
std::string TunnelCode(const Error& err);

// A child of ctx carrying the reason.
base::Context WithTunnelReason(const base::Context& ctx, std::string reason);
// The reason carried by ctx, or "unspecified" when there is none or it is empty.
std::string TunnelReason(const base::Context& ctx);

}  // namespace veltrin::tunnel
