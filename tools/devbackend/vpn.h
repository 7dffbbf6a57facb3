// The VPN servers as the backend drives them: wireguard-go devices reached through their UAPI
// sockets, where a device's peer is added with its one /32, removed, and read back with its
// latest handshake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace veltrin::devbackend {

struct PeerState {
  std::string publicKey;  // standard base64
  std::vector<std::string> allowedIPs;
  std::int64_t lastHandshakeSec = 0;  // 0 = never
};

// Adds the peer (or updates it) with exactly address/32 as its allowed IPs.
Error AddPeer(const std::string& uapiSocket, const std::string& publicKey, std::uint32_t address);
// Removes the peer; a peer the server does not have counts as removed.
Error RemovePeer(const std::string& uapiSocket, const std::string& publicKey);
Result<std::vector<PeerState>> Peers(const std::string& uapiSocket);

}  // namespace veltrin::devbackend
