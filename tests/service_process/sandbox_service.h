// What the service needs to reach a sandbox world's servers (scripts/sandbox): a state folder
// that trusts them, and the connect request for one of them from the world's facts. Plain C++
// without the test framework, so that benchmarks can use it too.
#pragma once

#include <filesystem>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "ipc/protocol.h"

namespace veltrin::testing {

// Makes state an owner-only folder, as the service's own is, whose allow-list trusts the
// sandbox's server names and ports (what "allow this server?" adds in the app).
inline Error TrustSandboxServers(const std::filesystem::path& state) {
  namespace fs = std::filesystem;
  fs::create_directories(state);
  fs::permissions(state, fs::perms::owner_all, fs::perm_options::replace);
  return base::WriteFileAtomic(state / "allowlist.json",
                               R"({"version":1,"hosts":["*.vpn.veltrin.test"],"ips":[],"ports":[51820,51821]})");
}

// The connect request for one of the sandbox world's servers, from the world's facts.
inline ipc::TunnelConfig SandboxTunnelConfig(const base::Json& facts, int server) {
  const base::Json& s = facts["servers"][server];
  ipc::TunnelConfig c;
  c.PrivateKey = facts["client"]["private_key"];
  c.Address = facts["client"]["address"];
  c.DNS = {facts["client"]["dns"].get<std::string>()};
  c.MTU = 1420;
  c.PeerPublicKey = s["public_key"];
  c.Endpoint = s["host"].get<std::string>() + ":" + std::to_string(s["port"].get<int>());
  c.AllowedIPs = {"0.0.0.0/0", "::/0"};
  c.PersistentKeepalive = 25;
  return c;
}

}  // namespace veltrin::testing
