/*
 * Runs the tunnel host as a managed service. Up parses the configuration, connects, installs or
 * updates the registration, settles whatever state the service is in, seals and stores the
 * configuration, starts the service, then polls until the interface has its address and default
 * route. Down deletes the stored configuration and stops the service, and Stats reads the status
 * and the per-peer counters. The only state kept between calls is applied_, the configuration text
 * of the last successful Up, which lets a repeated user connect with identical text keep the
 * running tunnel.
 */
#include "tunnel/service_tunnel.h"

#include <filesystem>

#include "base/files.h"
#include "tunnel/netplan.h"
#include "tunnel/tunnel_code.h"

namespace veltrin::tunnel {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Budget for the first polling phase; kAfterApplyLimit is the budget for the second phase after
// one direct apply; kPoll is the pause between queries.
constexpr auto kReadyLimit = 20s;
constexpr auto kAfterApplyLimit = 5s;
constexpr auto kStopLimit = 20s;
constexpr auto kPoll = 500ms;

std::string exitCodes(const ServiceStatus& st) {
  // For example "exit 1/0": the process exit code, then the tunnel host's specific code.
  return "exit " + std::to_string(st.exitCode) + "/" + std::to_string(st.specificExitCode);
}

Error stoppedError(const ServiceStatus& st) {
  // Built from ErrTunnelStopped with the exit codes appended to its text.
  return errors::WithText(ErrTunnelStopped, ErrTunnelStopped.Text() + ": " + exitCodes(st));
}

}  // namespace

std::string TunnelConfigPath(const std::string& dataDir) {
  // For example dataDir "/d" gives "/d/Configurations/" followed by kTunnelName and
  // ".conf.sealed".
  return (fs::path(dataDir) / "Configurations" / (std::string(kTunnelName) + ".conf.sealed")).string();
}

Result<bool> NetworkReadyFor(const std::string& address,
                             const std::function<bool(const std::string&, const base::Prefix&)>& readyName) {
  Result<base::Prefix> p = base::ParsePrefix(address);
  if (!p) return errors::New("invalid prefix \"" + address + "\"");
  // An IPv6 address yields false without calling readyName, so only IPv4 readiness is ever
  // checked.
  if (!p->Address().Is4()) return false;
  return readyName(kTunnelName, *p);
}

ServiceTunnel::ServiceTunnel(ServiceTunnelDeps deps)
    : deps_(std::move(deps)), confPath_(TunnelConfigPath(deps_.dataDir)) {
  if (!deps_.clock) deps_.clock = &SystemTunnelClock();
}

void ServiceTunnel::log(const std::string& line) const {
  if (deps_.logf) deps_.logf(line);
}

Error ServiceTunnel::Up(const base::Context& ctx, const std::string& config) {
  // The reason is logged with every step, and prepareService treats "user connect" differently
  // from other reasons.
  const std::string reason = TunnelReason(ctx);
  log("tunnel start requested: " + reason);
  // Parsing comes before any service manager call, so a rejected configuration leaves the service
  // untouched.
  Result<WgConfig> cfg = ParseWgConfig(config, kTunnelName);
  if (!cfg) {
    log("tunnel start refused: configuration could not be read (" + reason + ")");
    return errors::WithText(ErrTunnelConfigRejected, ErrTunnelConfigRejected.Text() + ": " + cfg.error().Text());
  }
  Result<std::unique_ptr<ServiceConnection>> conn = deps_.services->Connect();
  if (!conn) {
    log("tunnel start failed: service manager unavailable (" + reason + ")");
    return conn.error();
  }
  Result<std::unique_ptr<Service>> svc = ensureTunnelService(**conn);
  if (!svc) {
    log("tunnel start failed: could not install the service (" + reason + "): " + svc.error().Text());
    return svc.error();
  }
  // A tunnel being replaced is stopped before the new configuration is written.
  if (Error e = prepareService(**svc, reason, config)) return e;
  if (Error e = storeConfig(config)) {
    log("tunnel start failed: could not store configuration (" + reason + ")");
    return errors::WithText(ErrTunnelConfigRejected, ErrTunnelConfigRejected.Text() + ": " + e.Text());
  }
  if (Error e = startOrJoin(**svc, reason)) return e;
  if (Error e = waitReady(ctx, **svc, *cfg, reason)) return e;
  // applied_ is set only once the interface is ready. Every failure path leaves it either cleared
  // or at its previous value.
  applied_ = config;
  return {};
}

Result<std::unique_ptr<Service>> ServiceTunnel::ensureTunnelService(ServiceConnection& conn) {
  Result<std::string> exe = deps_.executablePath();
  if (!exe) return exe.error();
  // The host is launched as the executable with "/tunnel" and the sealed configuration's path.
  ServiceConfig sc{kTunnelServiceName, kTunnelDisplayName, {*exe, "/tunnel", confPath_}};
  Result<std::unique_ptr<Service>> svc = conn.Open(kTunnelServiceName);
  // Any Open failure leads to Create, not only a missing service.
  if (!svc) return conn.Create(sc);
  // An existing registration is rewritten on every Up, so a changed executable path takes effect
  // at the next start.
  if (Error e = (*svc)->Update(sc)) return errors::Wrap(e, "update tunnel service");
  return svc;
}

Error ServiceTunnel::prepareService(Service& svc, const std::string& reason, const std::string& text) {
  Result<ServiceStatus> st = svc.Query();
  if (!st) return st.error();
  switch (st->state) {
    case kServiceRunning:
    case kServiceStartPending: {
      // For example, a running service with the same text as applied_ is kept even on "user
      // connect". A start-pending service with a user connect is stopped. Any other reason leaves
      // a running or starting service alone, whatever the text.
      bool keep = st->state == kServiceRunning && !applied_.empty() && applied_ == text;
      if (reason != "user connect" || keep) return {};
      // Cleared before stopping, so a failed stop cannot let a later connect keep the old tunnel.
      applied_.clear();
      log("tunnel stop: user connect is replacing the running tunnel");
      if (Error e = stopAndWait(svc, kStopLimit, *deps_.clock)) {
        log("tunnel stop failed: " + e.Text());
        return e;
      }
      log("tunnel stopped: replaced for a new connection");
      return {};
    }
    // A stop in progress is waited out whatever the reason, so startOrJoin later finds it stopped
    // and starts it.
    case kServiceStopPending:
      log("tunnel wait: stop already in progress (" + reason + ")");
      if (Error e = stopAndWait(svc, kStopLimit, *deps_.clock)) {
        log("tunnel stop did not finish: " + e.Text() + " (" + reason + ")");
        return e;
      }
      return {};
    default:
      log("tunnel is stopped; it will be started once (" + reason + ")");
      return {};
  }
}

Error ServiceTunnel::storeConfig(const std::string& text) {
  // Sealing comes first, so a protector failure returns before any directory is created.
  Result<std::string> sealed = deps_.protector->Protect(text);
  if (!sealed) return sealed.error();
  std::error_code ec;
  fs::path dir = fs::path(confPath_).parent_path();
  fs::create_directories(dir, ec);
  if (ec) return errors::New("create " + dir.string() + ": " + ec.message());
  // Only a plain directory of our own is made private and written to: never the target of a
  // link (or whatever else) standing under that name.
  fs::file_status st = fs::symlink_status(dir, ec);
  // symlink_status does not follow links, so a symbolic link at this path fails the check.
  if (ec || st.type() != fs::file_type::directory) return errors::New(dir.string() + " is not a plain directory");
  // With perms alone, fs::permissions replaces the mode, leaving exactly owner read, write and
  // execute.
  fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) return errors::New("chmod " + dir.string() + ": " + ec.message());
  return base::WriteFileAtomic(confPath_, *sealed);
}

Error ServiceTunnel::startOrJoin(Service& svc, const std::string& reason) {
  Result<ServiceStatus> st = svc.Query();
  if (!st) return st.error();
  // A service that is running or starting is not started again; waitReady then polls it like a
  // fresh start.
  if (st->state == kServiceRunning || st->state == kServiceStartPending) {
    log("tunnel already " + serviceStateName(st->state) + "; waiting for the address and default route (" + reason +
        ")");
    return {};
  }
  log("tunnel start: " + reason);
  Error e = svc.Start();
  // ErrServiceAlreadyRunning is tolerated because the service may have started between the query
  // and Start.
  if (e && !errors::Is(e, ErrServiceAlreadyRunning)) {
    log("tunnel start failed: " + e.Text() + " (" + reason + ")");
    return errors::Wrap(e, "start tunnel service");
  }
  return {};
}

Error ServiceTunnel::pause(const base::Context& ctx) {
  // When a waitForChange hook is given, it replaces the fixed sleep with the same ctx and kPoll.
  // Its error ends the phase like a cancelled sleep.
  if (deps_.waitForChange) return deps_.waitForChange(ctx, kPoll);
  return deps_.clock->Sleep(ctx, kPoll);
}

Result<ServiceTunnel::PhaseEnd> ServiceTunnel::pollPhase(const base::Context& ctx, Service& svc, const WgConfig& cfg,
                                                         const std::string& reason, base::Clock::duration limit,
                                                         bool afterApply, bool& seenRunning) {
  const base::Clock::time_point deadline = deps_.clock->Now() + limit;
  // Readiness is judged against the first IPv4 interface address, or the invalid prefix when there
  // is none.
  const base::Prefix want = firstIPv4(cfg);
  while (deps_.clock->Now() < deadline) {
    Result<ServiceStatus> st = svc.Query();
    if (!st) {
      // In the phase after the apply, query failures are returned without a log line.
      if (!afterApply) log("tunnel query failed: " + st.error().Text() + " (" + reason + ")");
      return st.error();
    }
    if (st->state == kServiceStopped) {
      log(std::string(afterApply ? "tunnel stopped after the address apply: " : "tunnel stopped while starting: ") +
          exitCodes(*st) + " (" + reason + ")");
      return stoppedError(*st);
    }
    // Before the apply, readiness is checked only once the service runs. After the apply, it is
    // checked in any state that is not stopped, start pending included.
    if (st->state == kServiceRunning || afterApply) {
      if (deps_.networkReadyName(cfg.name, want)) {
        log(std::string(afterApply ? "tunnel up: address and default route present after one apply ("
                                   : "tunnel up: service running, address and default route present (") +
            reason + ")");
        return PhaseEnd::Ready;
      }
      // seenRunning is set only when the service runs but is not ready yet. It is shared by
      // reference across both phases.
      if (st->state == kServiceRunning) seenRunning = true;
    }
    if (Error e = pause(ctx)) {
      log(std::string(afterApply ? "tunnel start cancelled after the address apply ("
                                 : "tunnel start cancelled while waiting (") +
          reason + ")");
      // Cancellation keeps the pause's text after ErrTunnelNotStarted's.
      return errors::WithText(ErrTunnelNotStarted, ErrTunnelNotStarted.Text() + ": " + e.Text());
    }
  }
  return PhaseEnd::TimedOut;
}

Error ServiceTunnel::waitReady(const base::Context& ctx, Service& svc, const WgConfig& cfg, const std::string& reason) {
  bool seenRunning = false;
  Result<PhaseEnd> first = pollPhase(ctx, svc, cfg, reason, kReadyLimit, false, seenRunning);
  if (!first) return first.error();
  if (*first == PhaseEnd::Ready) return {};
  // A service that never reached running gets no direct apply.
  if (!seenRunning) {
    log("tunnel did not reach running within 20s (" + reason + ")");
    return ErrTunnelNotStarted;
  }
  log("tunnel running but address or default route still missing; applying them once (" + reason + ")");
  // An apply failure is only logged; the second phase runs anyway.
  if (Error e = deps_.configureOnce(cfg)) {
    log("tunnel address apply failed: " + e.Text() + " (" + reason + ")");
  }
  Result<PhaseEnd> second = pollPhase(ctx, svc, cfg, reason, kAfterApplyLimit, true, seenRunning);
  if (!second) return second.error();
  if (*second == PhaseEnd::Ready) return {};
  log("tunnel address or default route still missing; leaving the service running (" + reason + ")");
  // The service is left running and the caller gets ErrTunnelNoAddress.
  return ErrTunnelNoAddress;
}

Error ServiceTunnel::Down() {
  // Cleared first, so an Up after any Down never keeps a running tunnel.
  applied_.clear();
  log("tunnel service stop requested");
  Result<std::unique_ptr<ServiceConnection>> conn = deps_.services->Connect();
  if (!conn) {
    log("tunnel stop failed: service manager unavailable");
    return conn.error();
  }
  std::error_code ec;
  Result<std::unique_ptr<Service>> svc = (*conn)->Open(kTunnelServiceName);
  // The stored configuration holds the private key: it goes whether or not a service exists.
  fs::remove(confPath_, ec);
  // Any Open failure counts as already absent and is success. A failure to remove the file is not
  // reported.
  if (!svc) {
    log("tunnel already absent");
    return {};
  }
  // A failed stop returns before the clean-up hook runs.
  if (Error e = stopAndWait(**svc, kStopLimit, *deps_.clock)) {
    log("tunnel stop failed: " + e.Text());
    return e;
  }
  log("tunnel stopped");
  if (deps_.cleanUpAfterStop) {
    // A clean-up failure is only logged and Down still succeeds.
    if (Error e = deps_.cleanUpAfterStop()) log("tunnel clean-up after stop: " + e.Text());
  }
  return {};
}

Result<TunnelStats> ServiceTunnel::Stats() {
  Result<std::unique_ptr<ServiceConnection>> conn = deps_.services->Connect();
  if (!conn) return conn.error();
  Result<std::unique_ptr<Service>> svc = (*conn)->Open(kTunnelServiceName);
  if (!svc) {
    // A missing service reports zero stats with Running false; other open errors are returned.
    if (errors::Is(svc.error(), ErrServiceNotFound)) return TunnelStats{};
    return svc.error();
  }
  Result<ServiceStatus> st = (*svc)->Query();
  if (!st) return st.error();
  // Start-pending and stop-pending services also report as not running.
  if (st->state != kServiceRunning) return TunnelStats{};
  TunnelStats out;
  out.Running = true;
  out.Interface = kTunnelName;
  // Without a readDevice hook, or when reading fails, the result is Running with zero counters.
  if (!deps_.readDevice) return out;
  Result<UapiDevice> dev = deps_.readDevice(st->processId);
  if (!dev) return out;
  for (const UapiPeer& p : dev->peers) {
    out.RxBytes += p.rxBytes;
    out.TxBytes += p.txBytes;
    // A handshake counts only when it is after the epoch: seconds above 0, or 0 seconds with some
    // nanoseconds. A peer at (0, 0) never handshook, and the largest seconds value across peers is
    // kept.
    bool after1970 = p.lastHandshakeSec > 0 || (p.lastHandshakeSec == 0 && p.lastHandshakeNsec > 0);
    if (after1970 && p.lastHandshakeSec > out.LastHandshake) out.LastHandshake = p.lastHandshakeSec;
  }
  return out;
}

Result<bool> ServiceTunnel::NetworkReady(const std::string& address) {
  // Uses the injected readiness check in place of a fixed one.
  return NetworkReadyFor(address, deps_.networkReadyName);
}

}  // namespace veltrin::tunnel
