/*
 * Runs one tunnel as a foreground process: Host reads and unseals the configuration, clears
 * leftovers of an earlier run, starts wireguard-go as a Device child, configures it over its UAPI
 * socket and the interface once through configureOnce, then blocks in serve until a stop signal or
 * the child's exit. StopSignals turns SIGTERM and SIGINT into a byte on a pipe, and the child's
 * pidfd signals its exit, so one poll watches both. Every state change is written to the host
 * state file through report, which the service managers read back.
 */
#include "platform/linux/tunnel_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "platform/linux/host_state.h"
#include "platform/linux/interface_config.h"
#include "platform/linux/process.h"
#include "platform/linux/uapi_client.h"
#include "tunnel/netplan.h"
#include "tunnel/uapi_text.h"
#include "tunnel/wg_config.h"

namespace veltrin::platform::linux {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

int gStopPipe = -1;

// Only write, which is async-signal-safe, runs in the handler; the pipe is non-blocking, so a full
// pipe drops the byte instead of blocking inside the handler.
void onStopSignal(int) {
  char b = 1;
  [[maybe_unused]] ssize_t w = write(gStopPipe, &b, 1);
}

// SIGTERM and SIGINT wake the host through a pipe while this lives; the previous handlers
// come back afterwards.
class StopSignals {
public:
  StopSignals() {
    // If the pipe cannot be made, no handlers are installed and Fd() stays -1, which poll ignores.
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) < 0) return;
    gStopPipe = fds_[1];
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, &oldTerm_);
    sigaction(SIGINT, &sa, &oldInt_);
  }
  ~StopSignals() {
    sigaction(SIGTERM, &oldTerm_, nullptr);
    sigaction(SIGINT, &oldInt_, nullptr);
    gStopPipe = -1;
    if (fds_[0] >= 0) close(fds_[0]);
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int Fd() const { return fds_[0]; }

private:
  int fds_[2] = {-1, -1};
  struct sigaction oldTerm_ {
  }, oldInt_{};
};

// wireguard-go as a child that dies with the host; its output goes to the log line by line.
class Device {
public:
  ~Device() {
    Stop();
    if (reader_.joinable()) reader_.join();
    if (pidfd_ >= 0) close(pidfd_);
  }

  Error Start(const std::string& name, const LogFunc& logf) {
    std::string prog = FindProgram({"/usr/bin/wireguard-go", "/usr/local/bin/wireguard-go", "/usr/sbin/wireguard-go"});
    if (prog.empty()) return errors::New("wireguard-go not found");
    std::string dir = UapiSocketDir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0) return errors::New(std::string("pipe: ") + std::strerror(errno));
    SpawnOptions opts;
    opts.dieWithParent = true;
    opts.stdoutFd = out[1];
    // The banner about the kernel module is skipped in the foreground mode of the daemon.
    opts.env = {"WG_PROCESS_FOREGROUND=1", "LOG_LEVEL=error"};
    opts.privateDir = dir;
    Result<pid_t> pid = Spawn({prog, "-f", name}, opts);
    // Without a private mount namespace the shared socket folder is used, and a socket there that
    // no longer answers is removed first.
    if (!pid && errors::Is(pid.error(), ErrNoPrivateMount)) {
      logf("tunnel host: no private mount namespace; using the shared wireguard socket folder");
      clearStaleSocket(UapiSocketPath(name, 0));
      opts.privateDir.clear();
      pid = Spawn({prog, "-f", name}, opts);
    }
    // The parent's copy of the write end is closed, so the reader sees end of file once
    // wireguard-go and its descendants have closed theirs.
    close(out[1]);
    if (!pid) {
      close(out[0]);
      return pid.error();
    }
    pid_ = *pid;
    // The pidfd is -1 if pidfd_open fails; serve then falls back to checking Exited every 500 ms.
    pidfd_ = int(syscall(SYS_pidfd_open, pid_, 0));
    reader_ = std::thread([fd = out[0], logf] { forwardLines(fd, logf); });
    return {};
  }

  // Waits until the device's UAPI socket answers; fails when wireguard-go ends first.
  Error WaitSocket(const std::string& path, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Exited()) return errors::New("wireguard-go ended before its control socket appeared");
      // Success needs an answer to a get request, not just an existing socket file.
      if (UapiExchange(path, "get=1\n\n", 1s).ok()) return {};
      // Short steps: every millisecond here delays the tunnel's start, and a try is one connect.
      std::this_thread::sleep_for(2ms);
    }
    return errors::New("wireguard-go control socket did not appear in time");
  }

  // True once wireguard-go has ended (its status is then kept).
  bool Exited() {
    if (pid_ <= 0) return true;
    int st = 0;
    // Once reaped, pid_ is 0, so later calls return true at once and Stop and the destructor have
    // nothing left to do.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = ExitStatusOf(st);
      pid_ = 0;
      return true;
    }
    return false;
  }

  // SIGTERM, then SIGKILL when it has not ended within 5 seconds.
  void Stop() {
    if (Exited()) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 500 && !Exited(); i++) std::this_thread::sleep_for(10ms);
    if (Exited()) return;
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    status_ = ExitStatusOf(st);
    pid_ = 0;
  }

  pid_t Pid() const { return pid_; }
  int PidFd() const { return pidfd_; }
  int Status() const { return status_; }

private:
  static void clearStaleSocket(const std::string& path) {
    std::error_code ec;
    if (fs::exists(path, ec) && !UapiExchange(path, "get=1\n\n", 500ms).ok()) fs::remove(path, ec);
  }

  static void forwardLines(int fd, const LogFunc& logf) {
    std::string pending;
    char buf[1024];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n < 0) continue;
      pending.append(buf, size_t(n));
      // Each complete line is logged and removed; empty lines are dropped, and a partial line
      // waits for more bytes.
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        if (nl > 0) logf("wireguard-go: " + pending.substr(0, nl));
      }
    }
    if (!pending.empty()) logf("wireguard-go: " + pending);
    close(fd);
  }

  pid_t pid_ = 0;
  int pidfd_ = -1;
  int status_ = 0;
  std::thread reader_;
};

struct HostFiles {
  std::string dataDir;
  std::string statePath;
  std::string dnsBackup;
  std::string name;
};

HostFiles filesFor(const std::string& configPath) {
  fs::path p(configPath);
  HostFiles f;
  // e.g. D/conf/Veltrin.conf.sealed gives data directory D and interface name Veltrin, cut at the
  // first dot.
  f.dataDir = p.parent_path().parent_path().string();
  f.statePath = HostStatePath(f.dataDir);
  f.dnsBackup = (fs::path(f.dataDir) / "resolv.conf.saved").string();
  std::string file = p.filename().string();
  f.name = file.substr(0, file.find('.'));
  return f;
}

class Host {
public:
  Host(const HostFiles& files, const LogFunc& logf) : f_(files), logf_(logf), dns_(files.dnsBackup) {}

  Error Run(const std::string& configPath, platform::Protector& protector) {
    report(tunnel::kServiceStartPending, 0, 0);
    Result<tunnel::WgConfig> cfg = readConfig(configPath, protector);
    if (!cfg) return fail(kHostConfigUnreadable, cfg.error());
    // A tunnel that crashed may have left its rules and resolver file behind, and the
    // wireguard-go of a host that was killed may still be taking its interface down.
    cleanUp();
    waitForInterfaceGone(3s);
    if (Error e = device_.Start(f_.name, logf_)) return fail(kHostDeviceStartFailed, e);
    std::string sock = UapiSocketPath(f_.name, device_.Pid());
    if (Error e = device_.WaitSocket(sock, 10s)) return fail(kHostDeviceStartFailed, e);
    std::uint32_t mark = cfg->iface.fwMark;
    // The firewall mark planned for policy routing replaces the configuration's own, when a plan
    // exists.
    if (auto pr = tunnel::PlanPolicyRouting(*cfg)) mark = pr->fwmark;
    std::string request = tunnel::BuildUapiSet(*cfg, mark);
    Error set = UapiSet(sock, request);
    // The request is wiped as soon as it is sent, as the unsealed text is in readConfig.
    explicit_bzero(request.data(), request.size());
    if (set) return fail(kHostDeviceConfigFailed, errors::Wrap(set, "configure device"));
    // The controller probes the interface and repairs it once; a failure here is not fatal.
    if (Error e = configureOnce(*cfg, &dns_)) logf_("tunnel host: interface configuration failed: " + e.Text());
    report(tunnel::kServiceRunning, 0, 0);
    return serve();
  }

private:
  Result<tunnel::WgConfig> readConfig(const std::string& path, platform::Protector& protector) {
    Result<std::string> sealed = base::ReadFile(path, 1 << 20);
    if (!sealed) return errors::Wrap(sealed.error(), "read configuration");
    Result<std::string> text = protector.Unprotect(*sealed);
    if (!text) return errors::Wrap(text.error(), "unseal configuration");
    Result<tunnel::WgConfig> cfg = tunnel::ParseWgConfig(*text, f_.name);
    // The plaintext is wiped whether or not parsing succeeded.
    explicit_bzero(text->data(), text->size());
    return cfg;
  }

  void waitForInterfaceGone(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    Result<std::unique_ptr<Rtnl>> rt = Rtnl::Open();
    // Returns at once when rtnetlink cannot be opened; otherwise checks every 20 ms until the link
    // is gone or the limit passes, and goes on either way.
    while (rt && (*rt)->LinkIndex(f_.name).ok() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
  }

  Error serve() {
    pollfd fds[2] = {{stop_.Fd(), POLLIN, 0}, {device_.PidFd(), POLLIN, 0}};
    while (true) {
      // With a pidfd the wait has no timeout; without one, a 500 ms timeout lets Exited be
      // checked.
      int n = poll(fds, device_.PidFd() >= 0 ? 2 : 1, device_.PidFd() >= 0 ? -1 : 500);
      // A poll error other than EINTR ends the loop like a stop request.
      if (n < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) break;
      if (device_.Exited()) {
        cleanUp();
        return fail(kHostDeviceExited,
                    errors::New("wireguard-go ended unexpectedly: status " + std::to_string(device_.Status())));
      }
    }
    // An ordered stop reports StopPending, clears rules and resolver, ends wireguard-go, then
    // reports Stopped with exit code 0.
    report(tunnel::kServiceStopPending, 0, 0);
    cleanUp();
    device_.Stop();
    report(tunnel::kServiceStopped, 0, 0);
    return {};
  }

  // Policy rules and the resolver go before the interface, so that traffic never points at a
  // tunnel that is gone.
  void cleanUp() {
    if (Error e = removeRouting()) logf_("tunnel host: remove routing: " + e.Text());
    if (Error e = dns_.Restore(f_.name)) logf_("tunnel host: restore dns: " + e.Text());
  }

  Error fail(std::uint32_t code, const Error& e) {
    device_.Stop();
    // Every failure is reported with exit code 1 and the host's specific code, which Query in the
    // service managers passes on.
    report(tunnel::kServiceStopped, 1, code);
    return e;
  }

  void report(int state, std::uint32_t exitCode, std::uint32_t specific) {
    // The host's own pid lets the managers tell its report apart from one left by an earlier host.
    HostState st{state, exitCode, specific, getpid(), device_.Pid()};
    if (Error e = WriteHostState(f_.statePath, st)) logf_("tunnel host: state file: " + e.Text());
  }

  HostFiles f_;
  // A reference: the LogFunc passed to RunTunnel must outlive the Host.
  const LogFunc& logf_;
  DnsConfig dns_;
  StopSignals stop_;
  // Declared after stop_, so it is destroyed first: wireguard-go is stopped while the signal
  // handlers are still in place.
  Device device_;
};

}  // namespace

Error RunTunnel(const std::string& configPath, platform::Protector& protector, const LogFunc& logf) {
  HostFiles files = filesFor(configPath);
  logf("tunnel process start");
  Error e;
  // The name is checked before Host is built, so a bad file name neither installs handlers nor
  // writes a state file.
  if (!tunnel::ValidTunnelName(files.name)) {
    e = errors::New("invalid tunnel configuration file name " + configPath);
  } else {
    Host host(files, logf);
    e = host.Run(configPath, protector);
  }
  logf(e ? "tunnel process exit: " + e.Text() : "tunnel process exit: stopped");
  return e;
}

}  // namespace veltrin::platform::linux
