/*
 * Builds the Linux tunnel by connecting platform pieces to the portable ServiceTunnel controller.
 * LinuxTunnel owns the service manager, the DNS configurator and the change waiter. It gives the
 * controller callbacks that reach these objects and forwards Up, Down, Stats and NetworkReady to
 * it. NewServiceManager chooses systemd when it is running and the standalone supervisor
 * otherwise. CleanUpTunnelLeftovers removes tunnel routing and restores resolver settings.
 */
#include "platform/linux/linux_tunnel.h"

#include <unistd.h>

#include <filesystem>

#include "platform/linux/dns_config.h"
#include "platform/linux/interface_config.h"
#include "platform/linux/net_watch.h"
#include "platform/linux/systemd_services.h"
#include "platform/linux/tunnel_supervisor.h"
#include "platform/linux/uapi_client.h"
#include "tunnel/service_tunnel.h"

namespace veltrin::platform::linux {

namespace fs = std::filesystem;

namespace {

// The live DnsConfig and CleanUpTunnelLeftovers use the same path, so a cleanup restores what a
// running tunnel saved.
std::string dnsBackupPath(const std::string& dataDir) { return (fs::path(dataDir) / "resolv.conf.saved").string(); }

// Owns the collaborators the controller borrows.
class LinuxTunnel : public tunnel::Tunnel {
public:
  LinuxTunnel(const std::string& dataDir, const std::string& exePath, platform::Protector& protector, LogFunc logf)
      : services_(NewServiceManager(dataDir)), dns_(dnsBackupPath(dataDir)), waiter_(dataDir) {
    tunnel::ServiceTunnelDeps d;
    d.dataDir = dataDir;
    d.executablePath = [exePath]() -> Result<std::string> {
      // The check runs on every call, so a binary that appears or disappears later is noticed.
      if (access(exePath.c_str(), X_OK) != 0) return errors::New("tunnel host executable " + exePath + " not found");
      return exePath;
    };
    d.services = services_.get();
    d.protector = &protector;
    d.logf = std::move(logf);
    d.networkReadyName = networkReadyName;
    // The callbacks capture this and reach dns_ and waiter_, so they must not outlive the tunnel
    // object.
    d.configureOnce = [this](const tunnel::WgConfig& cfg) { return configureOnce(cfg, &dns_); };
    d.readDevice = [](std::int64_t pid) { return UapiGet(UapiSocketPath(tunnel::kTunnelName, pid)); };
    d.cleanUpAfterStop = [dataDir] { return CleanUpTunnelLeftovers(dataDir); };
    d.waitForChange = [this](const base::Context& ctx, base::Clock::duration dur) { return waiter_.Wait(ctx, dur); };
    ctl_ = std::make_unique<tunnel::ServiceTunnel>(std::move(d));
  }

  Error Up(const base::Context& ctx, const std::string& config) override { return ctl_->Up(ctx, config); }
  Error Down() override { return ctl_->Down(); }
  Result<tunnel::TunnelStats> Stats() override { return ctl_->Stats(); }
  Result<bool> NetworkReady(const std::string& address) override { return ctl_->NetworkReady(address); }

private:
  std::unique_ptr<tunnel::ServiceManager> services_;
  DnsConfig dns_;
  ChangeWaiter waiter_;
  // Declared last, so it is destroyed first, while services_, dns_ and waiter_, which its
  // callbacks use, are still alive.
  std::unique_ptr<tunnel::ServiceTunnel> ctl_;
};

}  // namespace

std::unique_ptr<tunnel::ServiceManager> NewServiceManager(const std::string& dataDir) {
  if (SystemdRunning()) return std::make_unique<SystemdServices>(dataDir);
  return std::make_unique<TunnelSupervisor>(dataDir);
}

std::unique_ptr<tunnel::Tunnel> NewLinuxTunnel(const std::string& dataDir, const std::string& exePath,
                                               platform::Protector& protector, LogFunc logf) {
  return std::make_unique<LinuxTunnel>(dataDir, exePath, protector, std::move(logf));
}

Error CleanUpTunnelLeftovers(const std::string& dataDir) {
  // Both steps always run, even when the first fails, and their errors are joined.
  Error routing = removeRouting();
  Error dns = DnsConfig(dnsBackupPath(dataDir)).Restore(tunnel::kTunnelName);
  return errors::Join({routing, dns});
}

}  // namespace veltrin::platform::linux
