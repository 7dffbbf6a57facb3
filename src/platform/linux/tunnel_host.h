// The tunnel host: the process behind "<service exe> /tunnel <config path>". It reads the sealed
// configuration, runs wireguard-go for the tunnel interface in a mount namespace of its own,
// configures the device over UAPI and the interface over rtnetlink, reports its state in the
// data directory, and undoes everything when it is told to stop or when wireguard-go ends.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "platform/protector.h"

namespace veltrin::platform::linux {

using LogFunc = std::function<void(const std::string&)>;

// Runs the tunnel for the sealed configuration file at configPath (its folder's parent is the
// data directory) until SIGTERM or SIGINT (success) or until wireguard-go ends (an error). The
// interface is named after the file ("Veltrin.conf.sealed" gives "Veltrin"). Logs "tunnel
// process start" and "tunnel process exit: ..." through logf. Installs its own SIGTERM and
// SIGINT handlers for the duration of the call; call it once per process.
Error RunTunnel(const std::string& configPath, platform::Protector& protector, const LogFunc& logf);

}  // namespace veltrin::platform::linux
