#include "platform/linux/net_watch.h"

#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace veltrin::platform::linux {

namespace {

constexpr unsigned kGroups =
    RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV4_RULE | RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE;

void drainFd(int fd) {
  char buf[4096];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

tunnel::ChangeRegistrar NetlinkChangeRegistrar() {
  return [](std::function<void()> onChange) -> std::function<void()> {
    Result<std::unique_ptr<Rtnl>> nl = Rtnl::Open(kGroups);
    if (!nl) return {};
    int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0) return {};
    std::shared_ptr<Rtnl> sock = std::move(*nl);
    auto th = std::make_shared<std::thread>([sock, stop, onChange = std::move(onChange)] {
      pollfd fds[2] = {{sock->Fd(), POLLIN, 0}, {stop, POLLIN, 0}};
      while (true) {
        int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        if (sock->DrainNotifications()) onChange();
      }
    });
    return [th, stop] {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t w = write(stop, &one, sizeof one);
      if (th->joinable()) th->join();
      close(stop);
    };
  };
}

std::function<void()> StartNetworkWatch(const base::Context& ctx, tunnel::WatchHooks hooks) {
  return tunnel::startWatch(ctx, std::move(hooks), NetlinkChangeRegistrar());
}

ChangeWaiter::ChangeWaiter(const std::string& dir) {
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
  if (wake_ < 0) return ctx.WaitFor(d);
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
    int r = poll(fds, n, int(left) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (nl_) nl_->DrainNotifications();
    if (inotify_ >= 0) drainFd(inotify_);
    break;
  }
  return ctx.Err();
}

}  // namespace veltrin::platform::linux
