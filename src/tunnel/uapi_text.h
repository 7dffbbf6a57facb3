// The text of wireguard-go's configuration protocol (UAPI): the "set=1" request that configures
// a device from a parsed configuration, and the parser of a "get=1" reply. Keys travel as
// lower-case hex; the peer order of a reply is arbitrary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tunnel/wg_config.h"

namespace veltrin::tunnel {

// "malformed uapi reply"; parse errors wrap it.
extern const Error ErrBadUapiReply;

struct UapiPeer {
  WgKey publicKey{};
  std::uint64_t rxBytes = 0;
  std::uint64_t txBytes = 0;
  std::int64_t lastHandshakeSec = 0;  // 0/0 = no handshake yet
  std::int64_t lastHandshakeNsec = 0;
  std::string endpoint;
  std::vector<std::string> allowedIPs;
  std::uint16_t persistentKeepalive = 0;
};

struct UapiDevice {
  std::uint16_t listenPort = 0;
  std::uint32_t fwmark = 0;
  std::vector<UapiPeer> peers;
};

// The complete "set=1" request (ending in the blank line) that gives the device exactly the
// configuration's key, port, mark and peers, replacing whatever it had.
std::string BuildUapiSet(const WgConfig& cfg, std::uint32_t fwmark);

// Parses a "get=1" reply: key=value lines up to the blank line or the end of text, ending with
// "errno=N". A non-zero errno is an error naming it; unknown keys are skipped.
Result<UapiDevice> ParseUapiGet(std::string_view reply);

// Checks the reply to a "set=1" request ("errno=0").
Error CheckUapiSetReply(std::string_view reply);

}  // namespace veltrin::tunnel
