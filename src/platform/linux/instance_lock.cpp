/*
 * Keeps one application copy per user with a non-blocking exclusive flock on a file in the runtime
 * folder. The holder also listens on a Unix socket beside the lock, and a background thread calls
 * the show callback whenever a same-user client sends "show". Acquire returns false only when
 * another process holds the lock. Any other failure lets the program run unlocked. Release stops
 * the listener before dropping the lock.
 */
#include "platform/linux/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace veltrin::platform::linux {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLockName = "veltrin-ui.lock";
constexpr const char* kSocketName = "veltrin-ui.sock";

// Fails when the path, with its terminating zero byte, does not fit in sun_path.
bool socketAddress(const fs::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (p.string().size() >= sizeof addr.sun_path) return false;
  std::strcpy(addr.sun_path, p.c_str());
  return true;
}

}  // namespace

LinuxInstanceLock::LinuxInstanceLock(fs::path dir) : dir_(std::move(dir)) {
  if (dir_.empty()) {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run && fs::path(run).is_absolute()) dir_ = run;
  }
}

LinuxInstanceLock::~LinuxInstanceLock() { Release(); }

bool LinuxInstanceLock::Acquire() {
  if (lockFd_ >= 0) return true;
  if (dir_.empty()) return true;
  int fd = ::open((dir_ / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Failures to open, such as a missing folder or a symbolic link refused by O_NOFOLLOW, return
  // true: the copy runs without the lock.
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    bool held = errno == EWOULDBLOCK;
    ::close(fd);
    // Only EWOULDBLOCK means another copy holds the lock; any other flock error lets this copy
    // run.
    return !held;
  }
  lockFd_ = fd;
  sockaddr_un addr;
  fs::path sock = dir_ / kSocketName;
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s >= 0 && socketAddress(sock, addr)) {
    // Only the lock holder binds here, so a file left at the path is a dead copy's.
    ::unlink(sock.c_str());
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(s, 4) == 0) {
      listenFd_ = s;
      server_ = std::thread([this, s] { serve(s); });
      return true;
    }
  }
  if (s >= 0) ::close(s);
  // A socket that cannot be set up still leaves the lock held; this copy just cannot be activated
  // by others.
  return true;
}

void LinuxInstanceLock::serve(int listenFd) {
  for (;;) {
    int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // Any other accept error ends the thread. Release uses this: after shutdown, the blocked
      // accept fails and serve returns.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    char buf[8] = {};
    timeval tv{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The 1 s receive timeout keeps a silent client from blocking the thread. Clients from another
    // user are closed without being read.
    bool sameUser = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    ssize_t n = sameUser ? ::read(c, buf, sizeof buf - 1) : -1;
    ::close(c);
    if (n >= 4 && std::strncmp(buf, "show", 4) == 0) {
      std::lock_guard lk(mu_);
      if (show_) show_();
    }
  }
}

void LinuxInstanceLock::Release() {
  // Order matters: shutdown wakes the accept in serve, join waits for the thread, and only then is
  // the descriptor closed and the socket file removed.
  if (listenFd_ >= 0) {
    ::shutdown(listenFd_, SHUT_RDWR);
    if (server_.joinable()) server_.join();
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink((dir_ / kSocketName).c_str());
  }
  if (lockFd_ >= 0) {
    ::close(lockFd_);
    lockFd_ = -1;
  }
}

void LinuxInstanceLock::ActivateOther() {
  sockaddr_un addr;
  if (dir_.empty() || !socketAddress(dir_ / kSocketName, addr)) return;
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  // Fire and forget: if no copy is listening, connect fails and nothing is sent.
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) (void)!::write(s, "show\n", 5);
  ::close(s);
}

void LinuxInstanceLock::OnActivate(std::function<void()> show) {
  std::lock_guard lk(mu_);
  show_ = std::move(show);
}

}  // namespace veltrin::platform::linux
