// The files the backend starts from: the seed of accounts (with password hashes, never
// passwords) and the list of VPN servers with their UAPI sockets. Both are decoded strictly.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "devbackend/store.h"

namespace veltrin::devbackend {

// Adds the seed's accounts whose e-mail the store does not have yet, with their devices.
// Subscription expiry is given in days from now.
Error ApplySeed(Store& store, const std::string& path, std::int64_t now);
// Adds or replaces the servers of the file.
Error ApplyServers(Store& store, const std::string& path);

}  // namespace veltrin::devbackend
