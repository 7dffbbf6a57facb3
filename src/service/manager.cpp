/*
 * Serves the service socket for the connection manager: ServeConn reads one framed request under a
 * short deadline, Handle decodes and dispatches it, and connect, disconnect and the preference
 * setter change the shared state under mu while tunnel starts and stops run under opMu. A connect
 * validates and resolves outside any lock, records and persists the wanted connection, then starts
 * the tunnel. Disconnects that arrive during a start are counted in pendingStops, and the connect
 * waits for them before it answers. statusLocked derives the reported state from the tunnel's
 * stats and the reconnect record.
 */
#include "service/manager.h"

#include "policy/validate.h"
#include "policy/wgconf.h"
#include "service/diagnostics.h"
#include "tunnel/service_tunnel.h"
#include "tunnel/tunnel_code.h"
#include "tunnel/wg_config.h"

namespace veltrin::service {

ipc::Response Refuse(const std::string& code, const std::string& message) {
  ipc::Response r;
  r.Error = code;
  r.Message = message;
  return r;
}

namespace {

// A success answer carrying a status, used by each command that reports the state after acting.
ipc::Response okWith(ipc::Status s) {
  ipc::Response r;
  r.OK = true;
  r.Status = std::move(s);
  return r;
}

}  // namespace

Time Manager::now() const { return Now ? Now() : std::chrono::system_clock::now(); }

void Manager::stdlog(const std::string& s) const {
  if (StdLog) StdLog(s);
}

void Manager::svclog(const std::string& s) const {
  if (ServiceLog) ServiceLog(s);
}

void Manager::ServeConn(const base::Context& ctx, ipc::Conn& conn) {
  // Closes the connection on every return path, including the refusal and a failed read.
  struct Closer {
    ipc::Conn& c;
    ~Closer() { c.Close(); }
  } closer{conn};
  // A caller that connects and then sends nothing is let go soon; only handling may take long.
  (void)conn.SetDeadline(base::Clock::now() + kRequestDeadline);
  // A caller that fails the check gets an unauthorized refusal with no message, and its request is
  // never read.
  if (Authorize) {
    if (Error e = Authorize(conn)) {
      (void)ipc::WriteFrame(conn, Refuse(ipc::code::kUnauthorized));
      return;
    }
  }
  Result<std::string> payload = ipc::ReadFrame(conn);
  // A failed or timed-out read closes the connection without any answer.
  if (!payload) return;
  (void)conn.SetDeadline(base::Clock::now() + kServeDeadline);
  (void)ipc::WriteFrame(conn, Handle(ctx, *payload));
}

ipc::Response Manager::Handle(const base::Context& ctx, std::string_view payload) {
  ipc::Request req;
  if (Error e = ipc::DecodeStrict(payload, req)) return Refuse(ipc::code::kBadRequest, "malformed request");
  if (req.V != ipc::kProtocolVersion) {
    return Refuse(ipc::code::kUnsupportedVersion, "protocol " + std::to_string(req.V) + " not supported");
  }
  // A config is accepted only with connect, and prefs only with set-prefs; either one on another
  // command is a bad request rather than being ignored.
  if ((req.Config && req.Cmd != ipc::cmd::kConnect) || (req.Prefs && req.Cmd != ipc::cmd::kSetPrefs)) {
    return Refuse(ipc::code::kBadRequest);
  }
  // Connect and disconnect take their own locks (connect resolves without mu, disconnect needs
  // opMu before mu), so they are dispatched before mu is taken here.
  if (req.Cmd == ipc::cmd::kConnect) return connect(ctx, req.Config);
  if (req.Cmd == ipc::cmd::kDisconnect) return disconnect();

  // Every remaining command only reads or changes state, under mu for the rest of the call.
  std::lock_guard lk(mu);
  if (req.Cmd == ipc::cmd::kHello) {
    ipc::Response r = okWith(statusLocked());
    r.ServiceVersion = Version;
    r.ProtocolVersion = ipc::kProtocolVersion;
    return r;
  }
  if (req.Cmd == ipc::cmd::kStatus) return okWith(statusLocked());
  if (req.Cmd == ipc::cmd::kSetPrefs) return prefsLocked(req.Prefs);
  if (req.Cmd == ipc::cmd::kGetPrefs) {
    ipc::Response r;
    r.OK = true;
    r.Prefs = ipc::Prefs{autoConnect, killSwitch};
    return r;
  }
  if (req.Cmd == ipc::cmd::kDiagnostics) {
    std::string tail = LogTail ? LogTail() : std::string();
    ipc::Status st = statusLocked();
    ipc::Response r;
    r.OK = true;
    r.Diagnostics = DiagnosticsText(Version, recon.Want, autoConnect, killSwitch, st, tail);
    return r;
  }
  // The unknown command's name is sent back as the message.
  return Refuse(ipc::code::kUnknownCommand, req.Cmd);
}

std::optional<ipc::Response> Manager::prepareConnect(const base::Context& ctx,
                                                     const std::optional<ipc::TunnelConfig>& in, Prepared& out) const {
  // Checks run in order (allowlist loaded, configuration validated against the allowlist's pool,
  // server key allowed, endpoint resolved through the allowlist, configuration rendered); the
  // first failure's refusal is returned, and out is filled only when all pass.
  if (!LoadAllowlist) {
    stdlog("allowlist: no allowlist loader");
    return Refuse(ipc::code::kInternal, "allowlist unavailable");
  }
  Result<policy::List> list = LoadAllowlist();
  if (!list) {
    stdlog("allowlist: " + list.error().Text());
    return Refuse(ipc::code::kInternal, "allowlist unavailable");
  }
  Result<policy::Config> cfg = policy::Validate(in, list->Pool());
  if (!cfg) {
    stdlog("config rejected: " + cfg.error().Text());
    return Refuse(ipc::code::kInvalidConfig);
  }
  if (!list->PeerKeyAllowed(in->PeerPublicKey)) {
    return Refuse(ipc::code::kEndpointNotAllowed, "server key not allowed");
  }
  if (!Resolver) return Refuse(ipc::code::kResolveFailed, cfg->EndpointHost);
  Result<policy::Addr> addr = list->Resolve(ctx, *Resolver, cfg->EndpointHost, cfg->EndpointPort);
  if (!addr) {
    // A name the allowlist does not permit is told apart from one that failed to resolve.
    if (errors::Is(addr.error(), policy::ErrEndpointNotAllowed)) {
      return Refuse(ipc::code::kEndpointNotAllowed, cfg->EndpointHost);
    }
    return Refuse(ipc::code::kResolveFailed, cfg->EndpointHost);
  }
  Result<std::string> text = policy::Render(&*cfg, *addr);
  if (!text) {
    stdlog("render config: " + text.error().Text());
    return Refuse(ipc::code::kInvalidConfig);
  }
  out.config = std::move(*text);
  out.address = cfg->Address.String();
  out.server = base::AddrPort{*addr, cfg->EndpointPort};
  out.endpoint = out.server.String();
  return std::nullopt;
}

ipc::Response Manager::connect(const base::Context& ctx, const std::optional<ipc::TunnelConfig>& cfg) {
  Prepared prep;
  if (auto refusal = prepareConnect(ctx, cfg, prep)) return *refusal;
  {
    std::lock_guard lk(mu);
    starting = true;
    address = prep.address;
    endpoint = prep.endpoint;
    // A fresh record drops any attempt count, give-up flag and planned attempt left from the
    // previous connection.
    recon = Reconnect{};
    recon.Want = true;
    recon.Config = prep.config;
    recon.Address = prep.address;
    recon.Endpoint = prep.endpoint;
    recon.Server = prep.server;
    recon.Started = now();
    // Saved before the start: a service killed while the tunnel comes up must find the wanted
    // connection (and its server for the kill switch) when it starts again, not a tunnel it
    // knows nothing of behind filters that block it.
    persistLocked();
  }

  bool cancelled = false;
  Error upErr;
  {
    // The start holds only opMu, so status requests keep being answered with "connecting" while it
    // runs.
    std::lock_guard op(opMu);
    bool want;
    {
      std::lock_guard lk(mu);
      want = recon.Want;
    }
    // A disconnect that got opMu first has already cleared Want; the start is then skipped.
    if (!want) {
      cancelled = true;
    } else {
      upErr = Tunnel->Up(tunnel::WithTunnelReason(ctx, "user connect"), prep.config);
    }
  }
  {
    std::unique_lock stops(stopsMu);
    // Waits until every disconnect that arrived during the start has run, so the answer below
    // reflects it.
    stopsCv.wait(stops, [this] { return pendingStops == 0; });
  }

  std::lock_guard lk(mu);
  starting = false;
  // Restamped after the start, so the grace period counts from the start's end.
  recon.Started = now();
  // A disconnect during or right after the start turns the answer into the current status instead
  // of an error.
  if (cancelled || !recon.Want) return okWith(statusLocked());
  // On a failed start Want stays set and is persisted with the configuration; only connectedSince
  // is cleared.
  if (upErr) {
    std::string code = tunnel::TunnelCode(upErr);
    stdlog("tunnel up: " + upErr.Text());
    svclog("tunnel start failed: " + code);
    connectedSince = 0;
    persistLocked();
    return Refuse(code);
  }
  connectedSince = base::UnixSeconds(now());
  ipc::Status st = statusLocked();
  if (st.State == "connected") {
    // A kill switch failure here is only logged; the connect still succeeds.
    if (killSwitch) {
      if (Error e = applyKillSwitchLocked()) stdlog("kill switch: " + e.Text());
    }
    persistLocked();
    return okWith(std::move(st));
  }
  connectedSince = 0;
  persistLocked();
  // A tunnel that is not connected and reports no error code is refused as stopped.
  return Refuse(st.Error.empty() ? ipc::code::kTunnelStopped : st.Error);
}

ipc::Response Manager::disconnect() {
  {
    // Counted before waiting for opMu, so a connect finishing its start waits for this disconnect
    // before answering.
    std::lock_guard stops(stopsMu);
    ++pendingStops;
  }
  struct StopDone {
    // Lowers the count and wakes waiting connects on every return, including the failed stop.
    Manager* m;
    ~StopDone() {
      {
        std::lock_guard stops(m->stopsMu);
        --m->pendingStops;
      }
      m->stopsCv.notify_all();
    }
  } done{this};
  std::lock_guard op(opMu);
  std::lock_guard lk(mu);
  svclog("tunnel stop: user disconnect");
  // A failed stop leaves the state untouched, so the wanted connection stays recorded.
  if (Error e = Tunnel->Down()) {
    stdlog("disconnect: " + e.Text());
    return Refuse(ipc::code::kTunnelFailed);
  }
  connectedSince = 0;
  address.clear();
  endpoint.clear();
  starting = false;
  // Clears Want along with the rest of the record, which a connect still before its start treats
  // as cancelled.
  recon.NoteUserDisconnect();
  persistLocked();
  return okWith(statusLocked());
}

ipc::Response Manager::prefsLocked(const std::optional<ipc::Prefs>& prefs) {
  // Set-prefs without prefs reaches here and is refused.
  if (!prefs) return Refuse(ipc::code::kBadRequest);
  // Each preference is optional; an absent one keeps its current value.
  if (prefs->AutoConnect) autoConnect = *prefs->AutoConnect;
  if (prefs->KillSwitch) {
    killSwitch = *prefs->KillSwitch;
    // When applying fails, the kill switch is set back off and the answer is a refusal without
    // persisting; an auto-connect change from the same request stays in memory unsaved.
    if (Error e = applyKillSwitchLocked()) {
      stdlog("kill switch: " + e.Text());
      killSwitch = false;
      return Refuse(ipc::code::kTunnelFailed);
    }
  }
  persistLocked();
  return okWith(statusLocked());
}

std::vector<base::Addr> Manager::tunnelResolversLocked() const {
  // An empty or unparsable configuration yields no resolvers.
  if (recon.Config.empty()) return {};
  Result<tunnel::WgConfig> cfg = tunnel::ParseWgConfig(recon.Config, tunnel::kTunnelName);
  return cfg ? cfg->iface.dns : std::vector<base::Addr>{};
}

Error Manager::applyKillSwitchLocked() {
  // Turning off always reaches the applier; turning on only once an endpoint is known. Example:
  // switch turned on before any connect, recon.Endpoint empty, so no filters are installed and no
  // error is returned.
  if (ApplyKillSwitch && (!killSwitch || !recon.Endpoint.empty())) {
    return ApplyKillSwitch(killSwitch, recon.Server, killSwitch ? tunnelResolversLocked() : std::vector<base::Addr>{});
  }
  return {};
}

Error Manager::ReapplyKillSwitch() {
  std::lock_guard lk(mu);
  if (!killSwitch) return {};
  // With no known endpoint, the filters go in without a server permit.
  if (FiltersLostAtBoot && recon.Endpoint.empty() && ApplyKillSwitch) {
    return ApplyKillSwitch(true, std::nullopt, tunnelResolversLocked());
  }
  return applyKillSwitchLocked();
}

void Manager::persistLocked() {
  if (!Store) return;
  SessionState s;
  s.Want = recon.Want;
  s.AutoConnect = autoConnect;
  s.KillSwitch = killSwitch;
  s.Address = recon.Address;
  s.Endpoint = recon.Endpoint;
  // The configuration is saved only while a connection is wanted; a failed save is only logged.
  if (recon.Want) s.WGQuick = recon.Config;
  if (Error e = Store->SaveSession(s)) stdlog("session: " + e.Text());
}

bool Manager::readyLocked(const std::string& addr) {
  // An empty address counts as ready; a failed readiness check counts as not ready.
  if (addr.empty()) return true;
  Result<bool> ready = Tunnel->NetworkReady(addr);
  return ready.ok() && *ready;
}

ipc::Status Manager::statusLocked() {
  ipc::Status st;
  // Precedence: a start in progress, then a running tunnel (connected, or an address error), then
  // given up, then not wanted; otherwise the wanted connection is shown as connecting.
  if (starting && recon.Want) {
    st.State = "connecting";
    st.Address = address;
    st.Endpoint = endpoint;
    return st;
  }
  Result<tunnel::TunnelStats> stats = Tunnel->Stats();
  bool running = stats.ok() && stats->Running;
  if (running) {
    bool ready = readyLocked(address);
    st.Interface = stats->Interface;
    st.Address = address;
    st.Endpoint = endpoint;
    st.LastHandshake = stats->LastHandshake;
    st.RxBytes = stats->RxBytes;
    st.TxBytes = stats->TxBytes;
    if (ready) {
      // Stamped at the first ready observation when no connect has set it.
      if (connectedSince == 0) connectedSince = base::UnixSeconds(now());
      st.State = "connected";
      st.ConnectedSince = connectedSince;
    } else {
      st.State = "error";
      st.Error = ipc::code::kTunnelAddress;
    }
    return st;
  }
  if (recon.GaveUp) {
    st.State = "error";
    st.Error = ipc::code::kTunnelGaveUp;
    st.Address = address;
    st.Endpoint = endpoint;
    return st;
  }
  if (!recon.Want) {
    st.State = "disconnected";
    return st;
  }
  st.State = "connecting";
  st.Address = address;
  st.Endpoint = endpoint;
  return st;
}

Reconnect Manager::ReconnectState() {
  std::lock_guard lk(mu);
  return recon;
}

int Manager::PendingStops() {
  std::lock_guard stops(stopsMu);
  return pendingStops;
}

}  // namespace veltrin::service
