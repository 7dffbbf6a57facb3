// The reconnect supervisor's manager operations. It has no thread of its own: the network
// watcher ticks Observe and TryReconnect every 2 seconds and calls NoteWake on network changes;
// the host calls NoteWake on resume and Restore once at start.
#include <cmath>

#include "service/manager.h"
#include "tunnel/tunnel_code.h"

namespace veltrin::service {
namespace {

// Go's duration text for whole seconds: "1s", "30s", "1m5s".
std::string secondsText(std::chrono::system_clock::duration d) {
  auto s = static_cast<long long>(std::llround(std::chrono::duration<double>(d).count()));
  if (s < 60) return std::to_string(s) + "s";
  return std::to_string(s / 60) + "m" + std::to_string(s % 60) + "s";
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

bool Manager::TryReconnect(const base::Context& ctx) {
  {
    std::lock_guard lk(mu);
    if (starting || !recon.Due(now())) return false;
  }
  std::unique_lock op(opMu, std::try_to_lock);
  if (!op.owns_lock()) return false;

  std::string config, probe;
  {
    std::lock_guard lk(mu);
    if (starting || !recon.Due(now())) return false;
    config = recon.Config;
    probe = address.empty() ? recon.Address : address;
  }

  Result<tunnel::TunnelStats> stats = Tunnel->Stats();
  bool running = stats.ok() && stats->Running;
  if (running) {
    bool ready = probe.empty();
    if (!ready) {
      Result<bool> r = Tunnel->NetworkReady(probe);
      ready = r.ok() && *r;
    }
    std::lock_guard lk(mu);
    if (!ready) {
      recon.NoteRunningUnready(now());
      return false;
    }
    recon.NoteUp();
    address = recon.Address;
    endpoint = recon.Endpoint;
    if (connectedSince == 0) connectedSince = base::UnixSeconds(now());
    return false;
  }

  int n;
  {
    std::lock_guard lk(mu);
    bool attempt = false;
    if (recon.Want && !recon.GaveUp) {
      ++recon.Attempt;
      recon.Started = now();
      recon.Next = Time{};
      if (recon.Attempt > kMaxAttempts) {
        recon.GaveUp = true;
      } else {
        attempt = true;
      }
    }
    if (!attempt) {
      svclog("tunnel reconnect gave up after " + std::to_string(kMaxAttempts) + " failures");
      return true;
    }
    n = recon.Attempt;
    starting = true;
  }

  Error upErr = Tunnel->Up(tunnel::WithTunnelReason(ctx, "reconnect attempt " + std::to_string(n)), config);

  std::unique_lock lk(mu);
  starting = false;
  recon.Started = now();
  if (!recon.Want) {
    lk.unlock();
    svclog("tunnel stop: disconnected during reconnect");
    (void)Tunnel->Down();
    return true;
  }
  if (upErr) {
    std::string code = tunnel::TunnelCode(upErr);
    stdlog("reconnect: " + upErr.Text());
    svclog("tunnel reconnect attempt " + std::to_string(n) + " failed: " + code);
    recon.FailCode = code;
    if (recon.Attempt >= kMaxAttempts) {
      recon.GaveUp = true;
      recon.Next = Time{};
      svclog("tunnel reconnect gave up after " + std::to_string(recon.Attempt) + " failures");
    }
    return true;
  }
  recon.NoteUp();
  recon.Started = now();
  address = recon.Address;
  endpoint = recon.Endpoint;
  if (connectedSince == 0) connectedSince = base::UnixSeconds(now());
  if (killSwitch) {
    if (Error e = applyKillSwitchLocked()) stdlog("kill switch: " + e.Text());
  }
  return true;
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
