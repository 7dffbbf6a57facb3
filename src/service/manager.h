// The connection manager: answers every request on the service socket, owns the wanted
// connection and the preferences, drives the tunnel, persists its state and applies the kill
// switch. Everything OS-specific comes in as an interface or a function value; a missing
// optional one switches its feature off. The reconnect supervisor's operations (Observe,
// NoteWake, TryReconnect, Restore) share its state and locks.
//
// Locks: `opMu` is held for every tunnel start and stop; `mu` guards the state. Order: opMu
// before mu; a thread holding mu never waits for opMu; TryReconnect only tries opMu.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/version.h"
#include "ipc/conn.h"
#include "ipc/protocol.h"
#include "policy/allowlist.h"
#include "service/reconnect.h"
#include "service/session.h"
#include "tunnel/tunnel.h"

namespace veltrin::service {

inline constexpr const char* kServiceVersion = base::kVersion;
// A connection's request (and, before it, the caller check) must arrive within kRequestDeadline;
// handling it and writing the answer may then take up to kServeDeadline.
inline constexpr std::chrono::seconds kRequestDeadline{5};
inline constexpr std::chrono::seconds kServeDeadline{180};

// Installs (on) or removes (off) the kill switch's filters: the VPN server is reachable outside
// the tunnel, the tunnel's own resolvers only through it.
using KillSwitchApplier = std::function<Error(bool on, const std::optional<base::AddrPort>& server,
                                              const std::vector<base::Addr>& tunnelResolvers)>;

class Manager {
public:
  using LogFunc = std::function<void(const std::string&)>;

  std::string Version = kServiceVersion;
  tunnel::Tunnel* Tunnel = nullptr;
  std::function<Result<policy::List>()> LoadAllowlist;
  policy::Resolver* Resolver = nullptr;
  std::function<Time()> Now;                     // optional: the system clock
  std::function<Error(ipc::Conn&)> Authorize;    // optional: every caller is served
  SessionStore* Store = nullptr;                 // optional: nothing persisted
  std::function<std::chrono::seconds()> Uptime;  // time since the system started
  KillSwitchApplier ApplyKillSwitch;             // optional
  std::function<std::string()> LogTail;          // optional
  LogFunc StdLog;                                // the standard log (ring log in the service)
  LogFunc ServiceLog;                            // "service.log"
  // The platform's filters do not outlive a reboot: ReapplyKillSwitch then installs them with
  // the switch on even when no endpoint is known (everything but the local exceptions blocked),
  // as filters that persist would still be in force.
  bool FiltersLostAtBoot = false;

  // Serves one connection: one request, one response, then closes it.
  void ServeConn(const base::Context& ctx, ipc::Conn& conn);
  // Decodes and dispatches one request payload.
  ipc::Response Handle(const base::Context& ctx, std::string_view payload);
  // Installs the filters again when the kill switch preference is on (service start).
  Error ReapplyKillSwitch();

  // Reconnect supervisor.
  void Observe(Time now);
  void NoteWake(Time now);
  // When the next planned attempt is due; Time{} when none is planned (or one is under way).
  Time NextAttempt();
  // See try_reconnect.h.
  bool TryReconnect(const base::Context& ctx);
  void Restore(std::chrono::seconds sinceBoot, const SessionState& state);

  // A copy of the reconnect record, for diagnostics and tests.
  Reconnect ReconnectState();
  // Disconnects that have arrived and wait for the tunnel start in progress, so that tests can
  // order a disconnect behind a start without sleeping.
  int PendingStops();

private:
  ipc::Response connect(const base::Context& ctx, const std::optional<ipc::TunnelConfig>& cfg);
  ipc::Response disconnect();
  ipc::Response prefsLocked(const std::optional<ipc::Prefs>& prefs);
  ipc::Status statusLocked();
  void persistLocked();
  Error applyKillSwitchLocked();
  // The resolvers of the wanted connection's configuration (none when it has none).
  std::vector<base::Addr> tunnelResolversLocked() const;
  Time now() const;
  bool readyLocked(const std::string& address);
  void stdlog(const std::string& s) const;
  void svclog(const std::string& s) const;

  struct Prepared {
    std::string config;
    std::string address;
    std::string endpoint;
    base::AddrPort server;
  };
  // The checks of a connect, including the endpoint's name lookup; touches no state, so it runs
  // without mu (one slow lookup must not stall every other caller). A refusal is the answer.
  std::optional<ipc::Response> prepareConnect(const base::Context& ctx, const std::optional<ipc::TunnelConfig>& cfg,
                                              Prepared& out) const;

  std::mutex mu;
  std::mutex opMu;
  // Disconnects waiting for opMu: a connect whose start just ended lets them go first, so that
  // a disconnect sent during a start decides the connect's answer.
  std::mutex stopsMu;
  std::condition_variable stopsCv;
  int pendingStops = 0;
  bool starting = false;
  std::int64_t connectedSince = 0;
  std::string address;
  std::string endpoint;
  Reconnect recon;
  bool autoConnect = false;
  bool killSwitch = false;

  friend class ReconnectTry;
};

// A refusal with a code and an optional message.
ipc::Response Refuse(const std::string& code, const std::string& message = "");

}  // namespace veltrin::service
