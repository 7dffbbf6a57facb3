/*
 * Implements the scripted tunnel and memory store: every call takes the shared mutex, Up logs its
 * reason and config, parks on the condition variable while hold is set, then pops its result;
 * Stats and NetworkReady report the running and ready flags that Up, Down and SetRunning change.
 */
#include "platform/fake/scripted_tunnel.h"

#include "tunnel/tunnel_code.h"

namespace veltrin::platform::fake {

Error ScriptedTunnel::Down() {
  std::lock_guard lk(m);
  ++downs;
  // A scripted Down failure leaves running untouched, so the tunnel still reports itself up.
  if (downErr) return downErr;
  running = false;
  return {};
}

Result<bool> ScriptedTunnel::NetworkReady(const std::string& address) {
  std::lock_guard lk(m);
  probed.push_back(address);
  return ready;
}

Result<tunnel::TunnelStats> ScriptedTunnel::Stats() {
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

Error ScriptedTunnel::Up(const base::Context& ctx, const std::string& config) {
  std::unique_lock lk(m);
  reasons.push_back(tunnel::TunnelReason(ctx));
  configs.push_back(config);
  // Counting and notifying before the wait lets WaitInUp wake while this start is still held.
  ++inUp;
  cv.notify_all();
  cv.wait(lk, [&] { return !hold; });
  --inUp;
  Error e;
  if (!results.empty()) {
    e = results.front();
    results.pop_front();
  }
  // ErrTunnelNoAddress counts as running, but clears ready so later NetworkReady calls answer
  // false.
  running = !e || errors::Is(e, tunnel::ErrTunnelNoAddress);
  if (errors::Is(e, tunnel::ErrTunnelNoAddress)) ready = false;
  return e;
}

void ScriptedTunnel::WaitInUp() {
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return inUp > 0; });
}

void ScriptedTunnel::Release() {
  std::lock_guard lk(m);
  hold = false;
  cv.notify_all();
}

void ScriptedTunnel::SetRunning(bool r) {
  std::lock_guard lk(m);
  running = r;
}

Result<service::SessionState> MemoryStore::LoadSession() {
  std::lock_guard lk(m);
  return state;
}

Error MemoryStore::SaveSession(const service::SessionState& s) {
  std::lock_guard lk(m);
  ++saves;
  // saves counts failed attempts too; a failed save keeps the previous state.
  if (failSave) return errors::New("disk full");
  state = s;
  return {};
}

}  // namespace veltrin::platform::fake
