// A manager over a scripted tunnel, a fake clock, a fixed resolver and an in-memory store.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/codec.h"
#include "platform/fake/resolver.h"
#include "platform/fake/scripted_tunnel.h"
#include "policy/allowlist.h"
#include "service/manager.h"
#include "tunnel/tunnel_code.h"

namespace veltrin::service::testing {

using ScriptedTunnel = platform::fake::ScriptedTunnel;
using FixedResolver = platform::fake::FixedResolver;
using MemoryStore = platform::fake::MemoryStore;

// Base64 of 32 bytes all equal to fill, so each fill value gives a distinct, well-formed key.
inline std::string key(std::uint8_t fill) {
  base::Bytes b(32, fill);
  return base::EncodeBase64(b);
}

// A config the fixture's default allowlist accepts: host under its wildcard, port 51820, MTU 1420.
// Tests change one field to reach one refusal.
inline ipc::TunnelConfig validConfig(const std::string& host = "se1.vpn.veltrin.test") {
  ipc::TunnelConfig c;
  c.PrivateKey = key(1);
  c.Address = "10.66.0.2/32";
  c.DNS = {"10.66.0.1"};
  c.MTU = 1420;
  c.PeerPublicKey = key(2);
  c.Endpoint = host + ":51820";
  c.AllowedIPs = {"0.0.0.0/0", "::/0"};
  c.PersistentKeepalive = 25;
  return c;
}

inline constexpr const char* kAllowlist = R"({"version":1,"hosts":["*.vpn.veltrin.test"],"ips":[],"ports":[51820]})";

class ManagerTest : public ::testing::Test {
protected:
  // Every dependency is injected through Manager's members. The clock starts at a fixed Unix time
  // and moves only through advance.
  void SetUp() override {
    clock = base::FromUnix(1800000000);
    m.Tunnel = &tun;
    m.Resolver = &resolver;
    m.Store = &store;
    m.Now = [this] {
      std::lock_guard lk(clockMu);
      return clock;
    };
    m.Uptime = [] { return std::chrono::seconds(3600); };
    m.LoadAllowlist = [this]() -> Result<policy::List> {
      // An empty allowlistText makes the load fail as a missing file would.
      if (allowlistText.empty()) return errors::New("open allowlist.json: no such file or directory");
      return policy::Parse(allowlistText);
    };
    // Logs each call as "on" or "off", then the server address and each resolver after "dns", and
    // returns killErr. Tests can read the exact arguments and inject a failure.
    m.ApplyKillSwitch = [this](bool on, const std::optional<base::AddrPort>& server,
                               const std::vector<base::Addr>& resolvers) -> Error {
      std::string ep = server ? server->String() : "";
      for (const base::Addr& a : resolvers) ep += " dns " + a.String();
      // Callbacks can run on request threads while the test thread reads the logs, so every log
      // vector is touched under logMu.
      std::lock_guard lk(logMu);
      killCalls.push_back((on ? "on " : "off ") + ep);
      return killErr;
    };
    m.StdLog = [this](const std::string& s) {
      std::lock_guard lk(logMu);
      stdLines.push_back(s);
    };
    m.ServiceLog = [this](const std::string& s) {
      std::lock_guard lk(logMu);
      svcLines.push_back(s);
    };
  }

  void advance(std::chrono::seconds d) {
    std::lock_guard lk(clockMu);
    clock += d;
  }
  Time nowT() {
    std::lock_guard lk(clockMu);
    return clock;
  }

  ipc::Response request(const std::string& json) { return m.Handle(base::Context::Background(), json); }
  // Sends the config through ToJSON and Marshal, as a client's request would arrive.
  ipc::Response connect(const ipc::TunnelConfig& c = validConfig()) {
    ipc::Request r{1, "connect", c, std::nullopt};
    return m.Handle(base::Context::Background(), base::Marshal(ipc::ToJSON(r)));
  }
  // Dereferences Status, so it assumes the status request succeeds.
  ipc::Status status() { return *request(R"({"v":1,"cmd":"status"})").Status; }
  bool svcLogged(const std::string& line) {
    std::lock_guard lk(logMu);
    return std::find(svcLines.begin(), svcLines.end(), line) != svcLines.end();
  }
  // Waits until a disconnect sent on another thread has arrived and queues behind the start.
  void waitDisconnectQueued() {
    while (m.PendingStops() == 0) std::this_thread::yield();
  }
  // One watcher tick.
  void tick() {
    m.Observe(nowT());
    m.TryReconnect(base::Context::Background());
  }

  ScriptedTunnel tun;
  FixedResolver resolver;
  MemoryStore store;
  Manager m;
  std::mutex clockMu;
  Time clock;
  // Reset to kAllowlist for every test; tests change it before a connect.
  std::string allowlistText = kAllowlist;
  std::mutex logMu;
  std::vector<std::string> killCalls, stdLines, svcLines;
  Error killErr;
};

}  // namespace veltrin::service::testing
