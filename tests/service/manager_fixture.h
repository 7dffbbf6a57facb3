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
#include "policy/allowlist.h"
#include "service/manager.h"
#include "tunnel/tunnel_code.h"

namespace veltrin::service::testing {

// A tunnel whose behaviour each test scripts. Up results come from a queue (empty: success);
// a held start blocks until Release.
class ScriptedTunnel : public tunnel::Tunnel {
public:
  Error Down() override {
    std::lock_guard lk(m);
    ++downs;
    if (downErr) return downErr;
    running = false;
    return {};
  }
  Result<bool> NetworkReady(const std::string& address) override {
    std::lock_guard lk(m);
    probed.push_back(address);
    return ready;
  }
  Result<tunnel::TunnelStats> Stats() override {
    std::lock_guard lk(m);
    tunnel::TunnelStats s;
    s.Running = running;
    if (running) {
      s.Interface = "Veltrin";
      s.RxBytes = 100;
      s.TxBytes = 200;
      s.LastHandshake = 1700000000;
    }
    return s;
  }
  Error Up(const base::Context& ctx, const std::string& config) override {
    std::unique_lock lk(m);
    reasons.push_back(tunnel::TunnelReason(ctx));
    configs.push_back(config);
    ++inUp;
    cv.notify_all();
    cv.wait(lk, [&] { return !hold; });
    --inUp;
    Error e;
    if (!results.empty()) {
      e = results.front();
      results.pop_front();
    }
    running = !e || errors::Is(e, tunnel::ErrTunnelNoAddress);
    if (errors::Is(e, tunnel::ErrTunnelNoAddress)) ready = false;
    return e;
  }

  // Blocks until a start is under way.
  void WaitInUp() {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return inUp > 0; });
  }
  void Release() {
    std::lock_guard lk(m);
    hold = false;
    cv.notify_all();
  }
  void SetRunning(bool r) {
    std::lock_guard lk(m);
    running = r;
  }

  std::mutex m;
  std::condition_variable cv;
  bool running = false;
  bool ready = true;
  bool hold = false;
  int inUp = 0;
  int downs = 0;
  Error downErr;
  std::deque<Error> results;
  std::vector<std::string> reasons;
  std::vector<std::string> configs;
  std::vector<std::string> probed;  // the addresses NetworkReady was asked about
};

// Answers only the exact names it knows (any other spelling is "no such host") and records
// every name it was asked.
class FixedResolver : public policy::Resolver {
public:
  Result<std::vector<policy::Addr>> LookupNetIP(const base::Context&, std::string_view, std::string_view host) override {
    std::lock_guard lk(m);
    ++lookups;
    asked.emplace_back(host);
    auto it = hosts.find(std::string(host));
    if (it == hosts.end()) return errors::New("no such host");
    return it->second;
  }
  std::vector<std::string> Asked() {
    std::lock_guard lk(m);
    return asked;
  }
  std::mutex m;
  std::map<std::string, std::vector<policy::Addr>> hosts = {
      {"se1.vpn.veltrin.test", {*policy::ParseAddr("198.51.100.10")}},
      {"se2.vpn.veltrin.test", {*policy::ParseAddr("203.0.113.10")}},
  };
  std::vector<std::string> asked;
  std::atomic<int> lookups = 0;
};

class MemoryStore : public SessionStore {
public:
  Result<SessionState> LoadSession() override {
    std::lock_guard lk(m);
    return state;
  }
  Error SaveSession(const SessionState& s) override {
    std::lock_guard lk(m);
    ++saves;
    if (failSave) return errors::New("disk full");
    state = s;
    return {};
  }
  std::mutex m;
  SessionState state;
  int saves = 0;
  bool failSave = false;
};

inline std::string key(std::uint8_t fill) {
  base::Bytes b(32, fill);
  return base::EncodeBase64(b);
}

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

inline constexpr const char* kAllowlist =
    R"({"version":1,"hosts":["*.vpn.veltrin.test"],"ips":[],"ports":[51820]})";

class ManagerTest : public ::testing::Test {
protected:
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
      if (allowlistText.empty()) return errors::New("open allowlist.json: no such file or directory");
      return policy::Parse(allowlistText);
    };
    m.ApplyKillSwitch = [this](bool on, const std::string& ep) -> Error {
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
  ipc::Response connect(const ipc::TunnelConfig& c = validConfig()) {
    ipc::Request r{1, "connect", c, std::nullopt};
    return m.Handle(base::Context::Background(), base::Marshal(ipc::ToJSON(r)));
  }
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
  std::string allowlistText = kAllowlist;
  std::mutex logMu;
  std::vector<std::string> killCalls, stdLines, svcLines;
  Error killErr;
};

}  // namespace veltrin::service::testing
