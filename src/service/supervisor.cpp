// The reconnect supervisor's manager operations. It has no thread of its own: the network
// watcher ticks Observe and TryReconnect every 2 seconds, calls Observe when the tunnel ends and
// NoteWake on network changes, and TryReconnect when the time NextAttempt gave has come; the
// host calls NoteWake on resume and Restore once at start.
#include <cmath>

#include "policy/validate.h"
#include "service/manager.h"

namespace veltrin::service {
namespace {

// Go's duration text for whole seconds: "1s", "30s", "1m5s".
std::string secondsText(std::chrono::system_clock::duration d) {
  auto s = static_cast<long long>(std::llround(std::chrono::duration<double>(d).count()));
  if (s < 60) return std::to_string(s) + "s";
  return std::to_string(s / 60) + "m" + std::to_string(s % 60) + "s";
}

// The server a saved session names ("address:port" as a connect wrote it); none when the text
// names no address.
std::optional<base::AddrPort> savedServer(const std::string& text) {
  Result<policy::HostPort> hp = policy::SplitEndpoint(text);
  if (!hp) return std::nullopt;
  Result<base::Addr> addr = base::ParseAddr(hp->Host);
  if (!addr) return std::nullopt;
  return base::AddrPort{*addr, hp->Port};
}

}  // namespace

void Manager::Observe(Time t) {
  std::lock_guard lk(mu);
  if (!recon.Want || starting || recon.GaveUp) return;
  Result<tunnel::TunnelStats> stats = Tunnel->Stats();
  if (!stats) return;
  if (stats->Running) {
    if (readyLocked(address)) recon.NoteUp();
    return;
  }
  bool wasSet = recon.nextSet();
  recon.NoteDown(t);
  if (recon.GaveUp) {
    svclog("tunnel reconnect gave up after " + std::to_string(recon.Attempt) + " failures: service not running");
  } else if (!wasSet && recon.nextSet()) {
    svclog("tunnel down; next start in " + secondsText(recon.Next - t) + " (attempt " +
           std::to_string(recon.Attempt + 1) + ")");
  }
}

void Manager::NoteWake(Time t) {
  std::lock_guard lk(mu);
  recon.NoteWake(t);
}

Time Manager::NextAttempt() {
  std::lock_guard lk(mu);
  if (!recon.Want || recon.Config.empty() || recon.GaveUp || starting) return Time{};
  return recon.Next;
}

void Manager::Restore(std::chrono::seconds sinceBoot, const SessionState& state) {
  std::lock_guard lk(mu);
  autoConnect = state.AutoConnect;
  killSwitch = state.KillSwitch;
  if (state.Want && !state.WGQuick.empty() && (sinceBoot >= kBootWindow || state.AutoConnect)) {
    recon = Reconnect{};
    recon.Want = true;
    recon.Config = state.WGQuick;
    recon.Address = state.Address;
    recon.Endpoint = state.Endpoint;
    recon.Server = savedServer(state.Endpoint);
    recon.Next = now();
    address = state.Address;
    endpoint = state.Endpoint;
    return;
  }
  if (sinceBoot < kBootWindow) {
    recon = Reconnect{};
    persistLocked();
  }
}

}  // namespace veltrin::service
