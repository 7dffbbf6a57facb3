// A tunnel whose behaviour each test scripts, and a session store in memory: what the manager
// and the host drive in tests that have no real tunnel.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "service/session.h"
#include "tunnel/tunnel.h"

namespace veltrin::platform::fake {

// Up results come from a queue (empty: success); while hold is set a start blocks until
// Release. A result of ErrTunnelNoAddress leaves the tunnel running but not network-ready.
class ScriptedTunnel : public tunnel::Tunnel {
public:
  Error Down() override;
  Result<bool> NetworkReady(const std::string&) override;
  Result<tunnel::TunnelStats> Stats() override;
  Error Up(const base::Context& ctx, const std::string& config) override;

  // Blocks until a start is under way.
  void WaitInUp();
  void Release();
  void SetRunning(bool r);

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

// Keeps the last saved state; failSave makes saves fail with "disk full".
class MemoryStore : public service::SessionStore {
public:
  Result<service::SessionState> LoadSession() override;
  Error SaveSession(const service::SessionState& s) override;
  std::mutex m;
  service::SessionState state;
  int saves = 0;
  bool failSave = false;
};

}  // namespace veltrin::platform::fake
