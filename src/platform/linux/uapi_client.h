// The client side of wireguard-go's UAPI socket: one request, one reply, with a deadline. The
// socket may sit in another mount namespace (the tunnel host's private one); it is then reached
// through that process's root in /proc.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tunnel/uapi_text.h"

namespace veltrin::platform::linux {

// The directory wireguard-go keeps its sockets in, with symbolic links resolved
// ("/var/run/wireguard" is normally "/run/wireguard").
std::string UapiSocketDir();

// The device's socket as seen from this process: inside the root of process pid when pid is
// non-zero, else in this process's own view.
std::string UapiSocketPath(const std::string& device, std::int64_t pid);

// Sends request and reads the reply up to its closing blank line.
Result<std::string> UapiExchange(const std::string& socketPath, std::string_view request,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

Result<tunnel::UapiDevice> UapiGet(const std::string& socketPath);
// Sends a "set=1" request (see tunnel::BuildUapiSet) and checks the reply.
Error UapiSet(const std::string& socketPath, std::string_view request);

}  // namespace veltrin::platform::linux
