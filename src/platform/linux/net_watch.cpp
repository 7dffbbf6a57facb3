/*
 * Watches the kernel and the data directory for changes that matter to the tunnel and turns them
 * into callbacks or wake-ups. NetlinkChangeRegistrar and TunnelEventRegistrar each start a thread
 * that polls their sources together with a stop eventfd. They call onChange for network changes,
 * or when the tunnel host appears to have ended: its link going away, a rewrite of the host state
 * file, or an exit reported through a pidfd. StartNetworkWatch passes both registrars to the
 * portable watcher. ChangeWaiter performs one bounded wait on similar sources.
 */
#include "platform/linux/net_watch.h"

#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/linux/host_state.h"
#include "tunnel/service_tunnel.h"

namespace veltrin::platform::linux {

namespace {

// Covers link, address and route changes for both families, but rule changes only for IPv4.
constexpr unsigned kGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_RULE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;

// Used on non-blocking descriptors: it reads until nothing is left, so the next poll waits for new
// events.
void drainFd(int fd) {
  char buf[4096];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

// Runs body(stopFd) on a thread of its own until the returned cancel function writes stopFd.
std::function<void()> runUntilCancelled(std::function<void(int stopFd)> body) {
  int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // On failure no thread starts, and the empty function returned tells the caller that nothing is
  // running.
  if (stop < 0) return {};
  // A shared_ptr lets the copyable cancel function own the thread. Cancel must run before the last
  // copy is dropped, because destroying a std::thread that was never joined terminates the
  // program.
  auto th = std::make_shared<std::thread>([stop, body = std::move(body)] { body(stop); });
  return [th, stop] {
    std::uint64_t one = 1;
    // Writing 1 makes the stop descriptor readable, which ends the body's poll loop; it is closed
    // only after join, so the thread never polls a closed descriptor.
    [[maybe_unused]] ssize_t w = write(stop, &one, sizeof one);
    if (th->joinable()) th->join();
    close(stop);
  };
}

// The pidfds of the processes the host state file names, each opened once per process; one that
// has ended is reported once and closed.
class ProcessWatch {
public:
  ~ProcessWatch() {
    for (auto& [pid, fd] : fds_) close(fd);
  }
  void follow(const std::string& statePath) {
    Result<HostState> hs = ReadHostState(statePath);
    if (!hs) return;
    for (std::int64_t pid : {hs->pid, hs->devicePid}) {
      // Skips invalid pids, pids already watched and pids that already ended, so a state file
      // still naming a dead process does not report it again.
      if (pid <= 0 || fds_.count(pid) || ended_.count(pid)) continue;
      // If pidfd_open fails, for example because the process is already gone, that pid is simply
      // left unwatched.
      int fd = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
      if (fd >= 0) fds_[pid] = fd;
    }
  }
  void addTo(std::vector<pollfd>& fds) const {
    for (auto& [pid, fd] : fds_) fds.push_back({fd, POLLIN, 0});
  }
  // True when one of them ended.
  bool reap(const std::vector<pollfd>& polled) {
    bool any = false;
    for (const pollfd& p : polled) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Polled entries are matched to pids by descriptor; entries for the stop, netlink and
      // inotify descriptors match nothing here.
      for (auto it = fds_.begin(); it != fds_.end(); ++it) {
        if (it->second != p.fd) continue;
        close(it->second);
        ended_.insert(it->first);
        fds_.erase(it);
        any = true;
        break;
      }
    }
    return any;
  }

private:
  std::map<std::int64_t, int> fds_;
  std::set<std::int64_t> ended_;
};

// True when the inotify events read name the file.
bool namesFile(int inotifyFd, const std::string& file) {
  // The buffer is aligned for inotify_event so the casts below are aligned; each event is its
  // header followed by len bytes of padded name.
  alignas(inotify_event) char buf[4096];
  bool hit = false;
  ssize_t n;
  while ((n = read(inotifyFd, buf, sizeof buf)) > 0) {
    for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= n;) {
      auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      // Events about the watched directory itself have len 0 and are skipped.
      if (ev->len > 0 && file == ev->name) hit = true;
      off += ssize_t(sizeof(inotify_event) + ev->len);
    }
  }
  return hit;
}

}  // namespace

tunnel::ChangeRegistrar NetlinkChangeRegistrar() {
  return [](std::function<void()> onChange) -> std::function<void()> {
    Result<std::unique_ptr<Rtnl>> nl = Rtnl::Open(kGroups);
    if (!nl) return {};
    std::shared_ptr<Rtnl> sock = std::move(*nl);
    return runUntilCancelled([sock, onChange = std::move(onChange)](int stop) {
      pollfd fds[2] = {{sock->Fd(), POLLIN, 0}, {stop, POLLIN, 0}};
      while (true) {
        int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        if (sock->DrainNotices(tunnel::kTunnelName).other) onChange();
      }
    });
  };
}

tunnel::ChangeRegistrar TunnelEventRegistrar(const std::string& dataDir) {
  return [dataDir](std::function<void()> onChange) -> std::function<void()> {
    Result<std::unique_ptr<Rtnl>> nl = Rtnl::Open(RTMGRP_LINK);
    if (!nl) return {};
    std::shared_ptr<Rtnl> sock = std::move(*nl);
    int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // If the watch cannot be added, the descriptor is dropped and the loop runs on netlink and
    // pidfds alone.
    if (in >= 0 && inotify_add_watch(in, dataDir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      close(in);
      in = -1;
    }
    std::string statePath = HostStatePath(dataDir);
    std::string stateFile = std::filesystem::path(statePath).filename().string();
    auto cancel = runUntilCancelled([sock, in, statePath, stateFile, onChange = std::move(onChange)](int stop) {
      ProcessWatch procs;
      procs.follow(statePath);
      std::vector<pollfd> fds;
      while (true) {
        // Rebuilt on each pass because the set of pidfds changes. Stop is at index 0, netlink at
        // 1, and inotify at 2 when present, which the checks below rely on.
        fds.assign({{stop, POLLIN, 0}, {sock->Fd(), POLLIN, 0}});
        if (in >= 0) fds.push_back({in, POLLIN, 0});
        procs.addTo(fds);
        int n = poll(fds.data(), nfds_t(fds.size()), -1);
        if (n < 0 && errno == EINTR) continue;
        // A poll error or a stop request ends the thread.
        if (n < 0 || (fds[0].revents & POLLIN)) break;
        bool ended = (fds[1].revents & POLLIN) && sock->DrainNotices(tunnel::kTunnelName).namedGone;
        if (in >= 0 && (fds[2].revents & POLLIN) && namesFile(in, stateFile)) {
          ended = true;  // the host reports every change of state here, its end included
          // Rereading the state file picks up a new host pid or device pid.
          procs.follow(statePath);
        }
        if (procs.reap(fds)) ended = true;
        if (ended) onChange();
      }
      // The thread closes the inotify descriptor it was given; when no thread started, the
      // registrar closes it instead.
      if (in >= 0) close(in);
    });
    if (!cancel && in >= 0) close(in);
    return cancel;
  };
}

std::function<void()> StartNetworkWatch(const base::Context& ctx, tunnel::WatchHooks hooks,
                                        const std::string& dataDir) {
  tunnel::WatchOptions opts;
  if (!dataDir.empty()) opts.tunnelEvents = TunnelEventRegistrar(dataDir);
  return tunnel::startWatch(ctx, std::move(hooks), NetlinkChangeRegistrar(), opts);
}

ChangeWaiter::ChangeWaiter(const std::string& dir) {
  // Each source is optional: if netlink, the inotify watch or the eventfd fails to open, Wait runs
  // without that source.
  if (Result<std::unique_ptr<Rtnl>> nl = Rtnl::Open(kGroups)) nl_ = std::move(*nl);
  inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_ >= 0 && inotify_add_watch(inotify_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
    close(inotify_);
    inotify_ = -1;
  }
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ChangeWaiter::~ChangeWaiter() {
  if (inotify_ >= 0) close(inotify_);
  if (wake_ >= 0) close(wake_);
}

Error ChangeWaiter::Wait(const base::Context& ctx, base::Clock::duration d) {
  // Without the wake eventfd, cancellation cannot interrupt poll, so the plain context wait is
  // used.
  if (wake_ < 0) return ctx.WaitFor(d);
  // Clears wake-ups left over from an earlier Wait, so only a cancellation during this call ends
  // it early.
  drainFd(wake_);
  int wake = wake_;
  base::Registration reg = ctx.OnDone([wake] {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(wake, &one, sizeof one);
  });
  auto deadline = base::Clock::now() + d;
  pollfd fds[3];
  nfds_t n = 0;
  fds[n++] = {wake_, POLLIN, 0};
  if (nl_) fds[n++] = {nl_->Fd(), POLLIN, 0};
  if (inotify_ >= 0) fds[n++] = {inotify_, POLLIN, 0};
  while (!ctx.Err()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::Clock::now()).count();
    if (left <= 0) break;
    // The cast truncates, so 1.9 ms left reads as 1; the extra millisecond keeps poll from
    // returning before the deadline.
    int r = poll(fds, n, int(left) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    // Any readiness ends the wait, after the pending events are read away so the next Wait does
    // not return at once on old ones.
    if (nl_) nl_->DrainNotifications();
    if (inotify_ >= 0) drainFd(inotify_);
    break;
  }
  // A change and a timeout both return ctx.Err(), so the caller cannot tell them apart.
  return ctx.Err();
}

}  // namespace veltrin::platform::linux
