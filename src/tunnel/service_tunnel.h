// The tunnel controller: brings the WireGuard tunnel up and down as a separate service whose
// process hosts the tunnel, stores its configuration sealed in the data directory, waits until
// the interface is usable (repairing it once), and writes every step to the service log.
#pragma once

#include <functional>
#include <string>

#include "platform/protector.h"
#include "tunnel/service_manager.h"
#include "tunnel/tunnel.h"
#include "tunnel/uapi_text.h"
#include "tunnel/wg_config.h"

namespace veltrin::tunnel {

inline constexpr const char* kTunnelName = "Veltrin";
inline constexpr const char* kTunnelServiceName = "WireGuardTunnel$Veltrin";
inline constexpr const char* kTunnelDisplayName = "Veltrin tunnel";

// "<dataDir>/Configurations/Veltrin.conf.sealed"
std::string TunnelConfigPath(const std::string& dataDir);

// The tunnel interface's readiness as the Tunnel interface reports it: the address text is
// parsed as a prefix (a parse error is returned with false), a non-IPv4 prefix is false without
// error, else readyName(kTunnelName, prefix).
Result<bool> NetworkReadyFor(const std::string& address,
                             const std::function<bool(const std::string&, const base::Prefix&)>& readyName);

struct ServiceTunnelDeps {
  std::string dataDir;
  // The running executable, registered as the tunnel host ("<exe> /tunnel <config path>").
  std::function<Result<std::string>()> executablePath;
  ServiceManager* services = nullptr;
  platform::Protector* protector = nullptr;
  // The service log ("service.log").
  std::function<void(const std::string&)> logf;
  // True when the named interface carries the IPv4 prefix's address and a default route.
  std::function<bool(const std::string& name, const base::Prefix& prefix)> networkReadyName;
  // Writes addresses, routes, interface settings and DNS onto the interface once.
  std::function<Error(const WgConfig&)> configureOnce;
  // The running tunnel device's state, given the tunnel host's process id.
  std::function<Result<UapiDevice>(std::int64_t processId)> readDevice;
  // Optional: undoes what a tunnel host that died without stopping left behind (policy rules,
  // resolver settings); called by Down once the service is stopped. Errors go to the log.
  std::function<Error()> cleanUpAfterStop;
  TunnelClock* clock = nullptr;  // the system clock when absent
  // Optional: waits up to d for a change that may make the tunnel ready (returning early is
  // fine); ends with ctx's error when ctx ends. Absent: clock->Sleep.
  std::function<Error(const base::Context& ctx, base::Clock::duration d)> waitForChange;
};

class ServiceTunnel : public Tunnel {
public:
  explicit ServiceTunnel(ServiceTunnelDeps deps);

  Error Up(const base::Context& ctx, const std::string& config) override;
  Error Down() override;
  Result<TunnelStats> Stats() override;
  Result<bool> NetworkReady(const std::string& address) override;

  // The configuration text the running tunnel was last started with; empty when none.
  const std::string& applied() const { return applied_; }
  const std::string& confPath() const { return confPath_; }

private:
  Result<std::unique_ptr<Service>> ensureTunnelService(ServiceConnection& conn);
  Error prepareService(Service& svc, const std::string& reason, const std::string& text);
  Error storeConfig(const std::string& text);
  Error startOrJoin(Service& svc, const std::string& reason);
  Error waitReady(const base::Context& ctx, Service& svc, const WgConfig& cfg, const std::string& reason);
  // One phase of waitReady: polls until ready (success), stopped, ctx end or limit.
  enum class PhaseEnd { Ready, TimedOut };
  Result<PhaseEnd> pollPhase(const base::Context& ctx, Service& svc, const WgConfig& cfg, const std::string& reason,
                             base::Clock::duration limit, bool afterApply, bool& seenRunning);
  Error pause(const base::Context& ctx);
  void log(const std::string& line) const;

  ServiceTunnelDeps deps_;
  std::string confPath_;
  std::string applied_;
};

}  // namespace veltrin::tunnel
