// The Linux composition root of the service program: the Linux implementations plugged into
// the portable host, the command line and the installation steps.
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "apply_update.h"
#include "parts.h"
#include "parts_common.h"
#include "platform/linux/background.h"
#include "platform/linux/data_dir.h"
#include "platform/linux/killswitch_nft.h"
#include "platform/linux/linux_tunnel.h"
#include "platform/linux/machine_protector.h"
#include "platform/linux/net_watch.h"
#include "platform/linux/peer_identity.h"
#include "platform/linux/registration.h"
#include "platform/linux/ring_log.h"
#include "platform/linux/system_resolver.h"
#include "platform/linux/unix_socket.h"
#include "service/filelog.h"
#include "update/apply.h"

namespace veltrin::cmd {
namespace {

namespace fs = std::filesystem;
namespace pl = platform::linux;

// CLOCK_BOOTTIME counts time since boot, including time spent suspended, and the result is cut to
// whole seconds. If the call fails, ts stays zeroed and the uptime reads 0.
std::chrono::seconds uptime() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec);
}

fs::path machineKeyPath(const std::string& dataDir) { return fs::path(dataDir) / pl::kMachineKeyFile; }

// Resolves the running binary through /proc/self/exe. It returns an empty string when the link
// cannot be read, and that string is passed on as is to the tunnel and to the service
// registration.
std::string exePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// Each call dials the service socket anew; CommonCommandParts uses this as the factory for the
// command line's client.
ipc::Client serviceClient() { return ipc::Client(pl::DialPipe()); }

class LinuxParts {
public:
  service::HostParts HostParts();
  service::CommandParts CommandParts();
  service::InstallParts InstallParts();

  // The machine key of the data directory, shared by the session file and the stored tunnel
  // configuration. Lives as long as these parts.
  pl::MachineProtector& Protector(const std::string& dataDir);

private:
  pl::SystemResolver resolver_;
  std::unique_ptr<pl::MachineProtector> protector_;
};

// The closures capture this, so the LinuxParts must outlive the returned HostParts. NewTunnel and
// NewStore both go through Protector, so the tunnel configuration and the session file share one
// machine key.
service::HostParts LinuxParts::HostParts() {
  service::HostParts p;
  p.EnsureDataDir = [] { return pl::EnsureDataDir(); };
  p.NewTunnel = [this](const std::string& dir) -> std::unique_ptr<tunnel::Tunnel> {
    return pl::NewLinuxTunnel(dir, exePath(), Protector(dir), [](const std::string& s) { service::logLine(s); });
  };
  p.NewStore = [this](const std::string& dir) -> std::unique_ptr<service::SessionStore> {
    return std::make_unique<SealedSessionStore>(Protector(dir), dir);
  };
  p.StartWatch = [](const base::Context& ctx, service::Manager& m) {
    Result<std::string> dir = pl::DataDir();
    // When the data directory cannot be found, the watch still starts, with an empty path, instead
    // of failing.
    return pl::StartNetworkWatch(ctx, WatchHooksFor(m), dir ? *dir : std::string());
  };
  p.Listen = []() -> Result<std::unique_ptr<ipc::Listener>> {
    std::string path = pl::ServiceSocketPath();
    std::error_code ec;
    // Errors from creating the folder are ignored here; a missing parent folder then shows up as
    // Listen's error.
    fs::create_directories(fs::path(path).parent_path(), ec);
    // Any local user may connect; the caller check on every connection decides who is served.
    auto l = pl::UnixListener::Listen(path, pl::kServiceSocketMode);
    if (!l) return l.error();
    return std::unique_ptr<ipc::Listener>(std::move(*l));
  };
  // Authorize() is called once for each HostParts built, and its result is stored. CallerKey,
  // Uptime and ApplyKillSwitch are stored as plain functions.
  p.Authorize = pl::Authorize();
  p.CallerKey = pl::CallerKey;
  p.Uptime = uptime;
  p.ApplyKillSwitch = pl::ApplyKillSwitch;
  p.KillSwitchSurvivesReboot = false;  // nftables rules live in memory only
  p.ReadServiceLog = [](const std::string& dir) { return pl::readServiceLog(dir); };
  p.Resolver = &resolver_;
  UseServiceLogs(p);
  return p;
}

service::InstallParts LinuxParts::InstallParts() {
  service::InstallParts p;
  // Elevated means an effective user ID of 0, that is, root.
  p.Elevated = [] { return ::geteuid() == 0; };
  p.EnsureDataDir = [] { return pl::EnsureDataDir(); };
  p.DataDir = [] { return pl::DataDir(); };
  p.ExeDir = [] { return pl::ExeDir(); };
  p.Resolver = &resolver_;
  p.RecordInstaller = [](const std::string& dir) { return pl::recordInstallerOwner(dir); };
  p.RegisterAndStart = [] { return pl::RegisterAndStartService(exePath()); };
  // Removal needs the data directory; when it cannot be found, that error is returned and nothing
  // is removed.
  p.RemoveServices = []() -> Error {
    Result<std::string> dir = pl::DataDir();
    if (!dir) return dir.error();
    return pl::RemoveServices(*dir);
  };
  p.ClearKillSwitch = [] { return pl::clearKillSwitch(); };
  // The closure captures this, so these parts must outlive the InstallParts that hold it.
  p.Protector = [this](const std::string& dir) -> platform::Protector& { return Protector(dir); };
  return p;
}

// The protector is created on the first call, and the dataDir of later calls is ignored. Every
// caller therefore gets the key of the first directory asked for.
pl::MachineProtector& LinuxParts::Protector(const std::string& dataDir) {
  if (!protector_) protector_ = std::make_unique<pl::MachineProtector>(machineKeyPath(dataDir));
  return *protector_;
}

// Starts from the shared commands and adds the update steps that only Linux has.
service::CommandParts LinuxParts::CommandParts() {
  service::CommandParts c = CommonCommandParts(InstallParts(), serviceClient);
  c.ApplyUpdate = ApplyUpdate;
  // The build fails if the updater's untrusted exit code and the service's exit code ever differ.
  static_assert(update::kExitUntrusted == service::kExitUpdateUntrusted, "the app reads this status");
  c.UpdateUntrusted = update::IsUntrusted;
  return c;
}

}  // namespace

bool StartedAsService() { return pl::StartedAsService(); }

int RunBackgroundService() {
  // parts is local, but it outlives pl::RunBackgroundService, which the HostParts closure needs
  // because it captures parts by reference.
  LinuxParts parts;
  pl::BackgroundParts bg;
  bg.UseLog = LogToRing<pl::RingLog>;
  bg.HostParts = [&parts] { return parts.HostParts(); };
  bg.Version = service::kServiceVersion;
  return pl::RunBackgroundService(bg);
}

// The tunnel host sends its standard log to the ring log through the same sink the background
// service uses.
int RunTunnelHost(const std::string& configPath) { return pl::RunTunnelHost(configPath, LogToRing<pl::RingLog>); }

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // parts lives for the whole command run, which keeps valid the this pointer captured by its
  // closures.
  LinuxParts parts;
  return service::RunCommand(args, parts.CommandParts(), out, err);
}

}  // namespace veltrin::cmd
