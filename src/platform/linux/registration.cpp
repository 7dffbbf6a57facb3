#include "platform/linux/registration.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/files.h"
#include "ipc/client.h"
#include "platform/linux/linux_tunnel.h"
#include "platform/linux/process.h"
#include "platform/linux/systemd_services.h"
#include "platform/linux/unix_socket.h"
#include "tunnel/service_manager.h"
#include "tunnel/service_tunnel.h"

namespace veltrin::platform::linux {
namespace {

namespace fs = std::filesystem;
namespace pl = platform::linux;
using namespace std::chrono_literals;

constexpr const char* kUnitPath = "/etc/systemd/system/veltrin.service";
// Where the package installs the unit; enabling and starting it is then the package's job.
constexpr const char* kPackagedUnitPaths[] = {"/lib/systemd/system/veltrin.service",
                                              "/usr/lib/systemd/system/veltrin.service"};

bool packagedUnit() {
  std::error_code ec;
  for (const char* p : kPackagedUnitPaths) {
    if (fs::exists(p, ec)) return true;
  }
  return false;
}

fs::path pidfilePath() { return fs::path(pl::ServiceSocketPath()).parent_path() / "service.pid"; }

Error systemctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string prog = pl::FindProgram({"/usr/bin/systemctl", "/bin/systemctl"});
  if (prog.empty()) return errors::New("systemctl not found");
  argv[0] = prog;
  Result<pl::CommandResult> r = pl::RunCommand(argv, 60s);
  if (!r) return r.error();
  if (r->exitStatus != 0) return errors::New("systemctl " + args[0] + ": " + r->output);
  return {};
}

std::optional<pid_t> runningStandalone() {
  Result<std::string> text = base::ReadFile(pidfilePath(), 64);
  if (!text) return std::nullopt;
  pid_t pid = static_cast<pid_t>(std::atoll(text->c_str()));
  if (pid <= 1 || ::kill(pid, 0) != 0) return std::nullopt;
  // The process must still be ours: a reused process id belongs to another program.
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  // A package upgrade replaces the file under a running service: the kernel then names the old
  // one "... (deleted)", and that process is still the one to stop.
  std::string name = exe.filename().string();
  if (const std::string deleted = " (deleted)"; name.ends_with(deleted)) name.resize(name.size() - deleted.size());
  if (ec || name != "veltrin-service") return std::nullopt;
  return pid;
}

Error stopStandalone() {
  std::optional<pid_t> pid = runningStandalone();
  if (!pid) return {};
  ::kill(*pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::kill(*pid, 0) != 0) break;
    std::this_thread::sleep_for(200ms);
  }
  if (::kill(*pid, 0) == 0) return errors::New("service did not stop in time");
  std::error_code ec;
  fs::remove(pidfilePath(), ec);
  return {};
}

Error startStandalone(const std::string& exePath) {
  if (Error e = stopStandalone()) return e;
  std::error_code ec;
  fs::create_directories(pidfilePath().parent_path(), ec);
  pl::SpawnOptions opts;
  opts.newSession = true;
  // The supervisor plays systemd's part, so it marks the start the same way.
  opts.env = {"INVOCATION_ID=veltrin-standalone"};
  Result<pid_t> pid = pl::Spawn({exePath}, opts);
  if (!pid) return pid.error();
  if (Error e = base::WriteFileAtomic(pidfilePath(), std::to_string(*pid) + "\n",
                                      fs::perms::owner_read | fs::perms::owner_write)) {
    return e;
  }
  // Started means answering on its socket.
  for (int i = 0; i < 100; ++i) {
    if (pl::DialUnix(base::Context::Background(), pl::ServiceSocketPath(), 0).ok()) return {};
    std::this_thread::sleep_for(100ms);
  }
  return errors::New("service did not start in time");
}

}  // namespace

// Restarted 2 s after every failure, with no start limit: the service keeps the kill switch and
// the wanted connection, so it must never stay down after a run of crashes. A plain stop is not
// a failure and is not undone.
//
// Confinement, as far as the service's work allows. It stays root with these capabilities:
// network administration (nftables, routes, addresses, marks), raw sockets, reading callers'
// /proc/PID/exe across users (ptrace read access) and fixing its data directory's owner. /etc
// stays writable: the tunnel's unit goes to /etc/systemd/system and, without resolved, DNS is
// changed in /etc/resolv.conf. The umask stays 022 because that resolver file must remain
// readable by everyone. No system-call filter and no namespace of its own for /proc: the caller
// check reads other users' processes, and the programs it runs (nft, systemctl, resolvectl)
// would each widen a filter again.
std::string ServiceUnitText(const std::string& exePath) {
  return "[Unit]\n"
         "Description=Veltrin\n"
         "DefaultDependencies=no\n"
         "Before=network-pre.target\n"
         "Wants=network-pre.target\n"
         "After=local-fs.target\n"
         "StartLimitIntervalSec=0\n"
         "\n[Service]\n"
         "Type=notify\n"
         "ExecStart=\"" +
         exePath +
         "\"\n"
         "Restart=on-failure\n"
         "RestartSec=2\n"
         "StateDirectory=veltrin\n"
         "StateDirectoryMode=0700\n"
         "RuntimeDirectory=veltrin\n"
         "RuntimeDirectoryMode=0755\n"
         "RuntimeDirectoryPreserve=yes\n"
         "TimeoutStopSec=30\n"
         "KillMode=process\n"
         "CapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW CAP_SYS_PTRACE CAP_CHOWN\n"
         "NoNewPrivileges=yes\n"
         "ProtectSystem=yes\n"
         "ProtectHome=yes\n"
         "PrivateTmp=yes\n"
         "PrivateMounts=yes\n"
         "DevicePolicy=closed\n"
         "DeviceAllow=/dev/net/tun rw\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "RestrictAddressFamilies=AF_UNIX AF_NETLINK AF_INET AF_INET6\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "SystemCallArchitectures=native\n"
         "\n[Install]\n"
         "WantedBy=multi-user.target\n";
}

Error RegisterAndStartService(const std::string& exePath) {
  if (!pl::SystemdRunning()) return startStandalone(exePath);
  if (packagedUnit()) return {};
  if (Error e = base::WriteFileAtomic(
          kUnitPath, ServiceUnitText(exePath),
          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)) {
    return e;
  }
  if (Error e = systemctl({"daemon-reload"})) return e;
  if (Error e = systemctl({"enable", "veltrin.service"})) return e;
  return systemctl({"restart", "veltrin.service"});
}

Error RemoveServices(const std::string& dataDir) {
  std::vector<Error> errs;
  std::unique_ptr<tunnel::ServiceManager> sm = pl::NewServiceManager(dataDir);
  if (Result<std::unique_ptr<tunnel::ServiceConnection>> conn = sm->Connect()) {
    errs.push_back(tunnel::deleteService(**conn, tunnel::kTunnelServiceName, tunnel::SystemTunnelClock()));
  }
  if (pl::SystemdRunning()) {
    std::error_code ec;
    if (!fs::exists(kUnitPath, ec) && packagedUnit()) {
      // The package's unit stays registered (the package removes it); the service stops.
      (void)systemctl({"stop", "veltrin.service"});
    } else if (fs::exists(kUnitPath, ec)) {
      (void)systemctl({"disable", "--now", "veltrin.service"});
      fs::remove(kUnitPath, ec);
      if (ec) errs.push_back(errors::New("remove " + std::string(kUnitPath) + ": " + ec.message()));
      (void)systemctl({"daemon-reload"});
    }
  } else {
    errs.push_back(stopStandalone());
  }
  return errors::Join(errs);
}

}  // namespace veltrin::platform::linux
