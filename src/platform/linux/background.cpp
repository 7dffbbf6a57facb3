#include "platform/linux/background.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <systemd/sd-bus.h>
#include <thread>

#include "platform/linux/data_dir.h"
#include "platform/linux/machine_protector.h"
#include "platform/linux/ring_log.h"
#include "platform/linux/tunnel_host.h"
#include "service/filelog.h"
#include "service/host.h"
#include "service/stdlog.h"

namespace veltrin::platform::linux {
namespace {

// Tells systemd (when it started us with a notify socket) that start-up is done.
void notifySystemd(const char* state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (!path || !*path) return;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  size_t n = std::strlen(path);
  if (n >= sizeof a.sun_path) {
    ::close(fd);
    return;
  }
  std::memcpy(a.sun_path, path, n);
  if (a.sun_path[0] == '@') a.sun_path[0] = '\0';  // abstract namespace
  (void)::sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n));
  ::close(fd);
}

std::chrono::nanoseconds clockNs(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// A system shutdown, as opposed to a stop of this service: the system manager itself says it is
// "stopping" (asked over its private socket, root only, which stays up until the very end, unlike
// the message bus), or a shutdown is scheduled (logind's root-only mark). /run/nologin proves
// nothing on its own: administrators create it to close logins. Otherwise it is a plain stop and
// the tunnel goes down.
bool systemShuttingDown() {
  std::error_code ec;
  if (std::filesystem::exists("/run/systemd/shutdown/scheduled", ec)) return true;
  sd_bus* raw = nullptr;
  if (::sd_bus_new(&raw) < 0) return false;
  std::unique_ptr<sd_bus, decltype(&::sd_bus_flush_close_unref)> bus(raw, ::sd_bus_flush_close_unref);
  if (::sd_bus_set_address(raw, "unix:path=/run/systemd/private") < 0 || ::sd_bus_start(raw) < 0) return false;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  char* state = nullptr;
  int r = ::sd_bus_get_property_string(raw, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                       "org.freedesktop.systemd1.Manager", "SystemState", &err, &state);
  ::sd_bus_error_free(&err);
  bool stopping = r >= 0 && state && std::strcmp(state, "stopping") == 0;
  std::free(state);
  return stopping;
}

}  // namespace

bool StartedAsService() {
  const char* id = std::getenv("INVOCATION_ID");
  return id && *id;
}

int RunTunnelHost(const std::string& configPath, const UseRingLog& useLog) {
  ::signal(SIGPIPE, SIG_IGN);
  // The data directory is the parent of the configuration's folder.
  std::filesystem::path dataDir = std::filesystem::path(configPath).parent_path().parent_path();
  std::unique_ptr<platform::linux::RingLog> ring;
  if (auto r = platform::linux::RingLog::Open(dataDir / platform::linux::kRingLogFile, "TUN")) {
    ring = std::move(*r);
    if (useLog) useLog(*ring);
  }
  service::SetEnsureDataDir([] { return platform::linux::EnsureDataDir(); });
  platform::linux::MachineProtector protector(dataDir / platform::linux::kMachineKeyFile);
  Error e = platform::linux::RunTunnel(configPath, protector, [](const std::string& s) { service::logLine(s); });
  if (e) {
    service::StdLog(e.Text());
    return 1;
  }
  return 0;
}

int RunBackgroundService(const BackgroundParts& parts) {
  // Signals are taken by the control loop below, not by handlers.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<platform::linux::RingLog> ring;
  if (Result<std::string> dir = platform::linux::EnsureDataDir()) {
    if (auto r = platform::linux::RingLog::Open(std::filesystem::path(*dir) / platform::linux::kRingLogFile, "SVC")) {
      ring = std::move(*r);
      if (parts.UseLog) parts.UseLog(*ring);
    }
  }
  service::SetEnsureDataDir([] { return platform::linux::EnsureDataDir(); });

  service::Host host(parts.HostParts(), parts.Version);
  int code = host.Start();
  if (code != 0) return 1;
  notifySystemd("READY=1");

  // Resume from sleep: the boot clock runs on while suspended, the monotonic clock does not.
  auto [resumeCtx, endResume] = base::Context::WithCancel(base::Context::Background());
  std::thread resume([&, ctx = resumeCtx] {
    auto gap = clockNs(CLOCK_BOOTTIME) - clockNs(CLOCK_MONOTONIC);
    while (!ctx.WaitFor(std::chrono::seconds(2))) {
      auto now = clockNs(CLOCK_BOOTTIME) - clockNs(CLOCK_MONOTONIC);
      if (now - gap > std::chrono::seconds(5)) {
        service::StdLog("resume from sleep");
        host.Resume();
      }
      gap = now;
    }
  });

  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGHUP) {
      host.ReplaceListener();
      continue;
    }
    if (sig == SIGUSR1) {
      host.Resume();
      continue;
    }
    bool shutdown = systemShuttingDown();
    service::StdLog(shutdown ? "system shutdown: the tunnel stays up" : "service stop: taking the tunnel down");
    notifySystemd("STOPPING=1");
    host.Stop(shutdown);
    break;
  }
  endResume();
  resume.join();
  return 0;
}

}  // namespace veltrin::platform::linux
