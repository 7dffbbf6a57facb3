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
  if (ec || exe.filename() != "veltrin-service") return std::nullopt;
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
         "\n[Install]\n"
         "WantedBy=multi-user.target\n";
}

Error RegisterAndStartService(const std::string& exePath) {
  if (!pl::SystemdRunning()) return startStandalone(exePath);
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
    if (fs::exists(kUnitPath, ec)) {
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
