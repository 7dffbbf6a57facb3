// The WireGuard configuration text: written only from a validated Config and the IPv4 address
// the allowlist approved, so the tunnel never resolves names and never sees caller text.
#pragma once

#include <string>

#include "base/result.h"
#include "policy/netaddr.h"
#include "policy/validate.h"

namespace veltrin::policy {

// The configuration text, one line feed after every line: [Interface] with PrivateKey, Address,
// DNS and MTU; a blank line; [Peer] with PublicKey, AllowedIPs, Endpoint (endpoint:port) and
// PersistentKeepalive when the keepalive is on. Fails with "wgconf: need a validated config and
// an IPv4 endpoint" when cfg is null or endpoint is not plain IPv4. The text holds the private
// key: it must never be logged.
veltrin::Result<std::string> Render(const Config* cfg, const Addr& endpoint);
inline veltrin::Result<std::string> Render(const Config& cfg, const Addr& endpoint) { return Render(&cfg, endpoint); }

}  // namespace veltrin::policy
