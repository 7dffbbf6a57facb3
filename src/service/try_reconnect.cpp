/*
 * Runs one reconnect step on the Manager's state: opMu, taken without waiting, is held for the
 * whole step, while mu is taken only around reads and updates, so Tunnel calls run with mu
 * released.
 */
#include "service/try_reconnect.h"

#include "service/manager.h"
#include "tunnel/tunnel_code.h"

namespace veltrin::service {

bool Manager::TryReconnect(const base::Context& ctx) { return ReconnectTry(*this).Run(ctx); }

bool ReconnectTry::Run(const base::Context& ctx) {
  // A cheap check before opMu; claim repeats it under opMu, since the state may change meanwhile.
  if (!due()) return false;
  std::unique_lock op(m_.opMu, std::try_to_lock);
  if (!op.owns_lock()) return false;
  std::optional<Claim> c = claim();
  if (!c) return false;
  // A running tunnel means nothing is started, so Run reports false.
  if (probe(c->probe)) return false;
  std::optional<int> n = beginAttempt();
  if (!n) return true;
  Error upErr = m_.Tunnel->Up(tunnel::WithTunnelReason(ctx, "reconnect attempt " + std::to_string(*n)), c->config);
  settle(*n, upErr);
  return true;
}

bool ReconnectTry::due() {
  std::lock_guard lk(m_.mu);
  return !m_.starting && m_.recon.Due(m_.now());
}

std::optional<ReconnectTry::Claim> ReconnectTry::claim() {
  std::lock_guard lk(m_.mu);
  if (m_.starting || !m_.recon.Due(m_.now())) return std::nullopt;
  // The probe prefers the current address, falling back to the saved one.
  return Claim{m_.recon.Config, m_.address.empty() ? m_.recon.Address : m_.address};
}

bool ReconnectTry::probe(const std::string& address) {
  Result<tunnel::TunnelStats> stats = m_.Tunnel->Stats();
  if (!stats.ok() || !stats->Running) return false;
  bool ready = address.empty();
  if (!ready) {
    Result<bool> r = m_.Tunnel->NetworkReady(address);
    ready = r.ok() && *r;
  }
  std::lock_guard lk(m_.mu);
  if (!ready) {
    m_.recon.NoteRunningUnready(m_.now());
    return true;
  }
  m_.recon.NoteUp();
  m_.address = m_.recon.Address;
  m_.endpoint = m_.recon.Endpoint;
  if (m_.connectedSince == 0) m_.connectedSince = base::UnixSeconds(m_.now());
  return true;
}

std::optional<int> ReconnectTry::beginAttempt() {
  std::lock_guard lk(m_.mu);
  bool attempt = false;
  if (m_.recon.Want && !m_.recon.GaveUp) {
    // Example, if kMaxAttempts were 5: the call raising Attempt to 6 sets GaveUp instead of
    // starting; Next is cleared either way.
    ++m_.recon.Attempt;
    m_.recon.Started = m_.now();
    m_.recon.Next = Time{};
    if (m_.recon.Attempt > kMaxAttempts) {
      m_.recon.GaveUp = true;
    } else {
      attempt = true;
    }
  }
  if (!attempt) {
    m_.svclog("tunnel reconnect gave up after " + std::to_string(kMaxAttempts) + " failures");
    return std::nullopt;
  }
  // starting keeps due, claim, Observe and NextAttempt quiet until settle clears it.
  m_.starting = true;
  return m_.recon.Attempt;
}

void ReconnectTry::settle(int n, const Error& upErr) {
  std::unique_lock lk(m_.mu);
  m_.starting = false;
  m_.recon.Started = m_.now();
  // Want was cleared while Up ran; mu is released before logging and stopping the tunnel.
  if (!m_.recon.Want) {
    lk.unlock();
    m_.svclog("tunnel stop: disconnected during reconnect");
    (void)m_.Tunnel->Down();
    return;
  }
  if (upErr) {
    std::string code = tunnel::TunnelCode(upErr);
    m_.stdlog("reconnect: " + upErr.Text());
    m_.svclog("tunnel reconnect attempt " + std::to_string(n) + " failed: " + code);
    m_.recon.FailCode = code;
    // The last permitted attempt's failure gives up here.
    if (m_.recon.Attempt >= kMaxAttempts) {
      m_.recon.GaveUp = true;
      m_.recon.Next = Time{};
      m_.svclog("tunnel reconnect gave up after " + std::to_string(m_.recon.Attempt) + " failures");
    }
    return;
  }
  m_.recon.NoteUp();
  m_.recon.Started = m_.now();
  m_.address = m_.recon.Address;
  m_.endpoint = m_.recon.Endpoint;
  // An earlier connection time is kept.
  if (m_.connectedSince == 0) m_.connectedSince = base::UnixSeconds(m_.now());
  if (m_.killSwitch) {
    if (Error e = m_.applyKillSwitchLocked()) m_.stdlog("kill switch: " + e.Text());
  }
}

}  // namespace veltrin::service
