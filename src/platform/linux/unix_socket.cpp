/*
 * Provides the service's local stream-socket transport. UnixConn reads and writes a nonblocking
 * socket by trying the call first and polling only on EAGAIN. Its deadline is held as atomic
 * nanoseconds that every attempt checks. Its Close only sets a flag and shuts the socket down,
 * which wakes a thread blocked in poll. UnixListener binds and publishes a socket file, remembers
 * the file's device and inode, and uses a self-pipe to release a blocked AcceptUnix. DialUnix
 * connects, retrying while the backlog is full, and can verify the server's uid before handing the
 * connection out; DialPipe packages it as a reusable Dialer.
 */
#include "platform/linux/unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ipc/client.h"

namespace veltrin::platform::linux {
namespace {

// Nanoseconds since the clock's epoch, so a deadline fits in one atomic integer. The value 0 is
// reserved for "no deadline".
long long toNs(base::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Error sysError(const std::string& op, int err) { return errors::New(op + ": " + std::strerror(err)); }

// Built at first use: a namespace-scope error cannot wrap another file's sentinel safely, as
// the order of static initialisation across files is unspecified.
Error timeoutError() {
  static const Error e = errors::WithText(errors::ErrDeadlineExceeded, "i/o timeout");
  return e;
}
const Error ErrClosed = errors::New("use of closed network connection");

Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return errors::New("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

}  // namespace

// Close only shuts the socket down; the descriptor number is released here. While the object
// lives, another thread still polling fd_ therefore cannot meet a reused number.
UnixConn::~UnixConn() {
  Close();
  ::close(fd_);
}

Error UnixConn::usable(const char* op) const {
  if (closed_) return errors::Wrap(ErrClosed, op);
  if (long long d = deadlineNs_.load(); d != 0 && d <= toNs(base::Clock::now())) {
    return errors::Wrap(timeoutError(), op);
  }
  return {};
}

Error UnixConn::waitReady(short events, const char* op) {
  for (;;) {
    if (Error e = usable(op)) return e;
    int timeout = 1000;  // without a deadline, wake now and then to notice Close from another thread
    if (long long d = deadlineNs_.load(); d != 0) {
      long long left = d - toNs(base::Clock::now());
      // Rounds the time left up to whole milliseconds and caps it at one second. With 2.5 ms left,
      // (2500000 + 999999) / 1000000 = 3. An expired deadline gives 0, and the next pass through
      // usable reports the timeout.
      timeout = static_cast<int>(std::clamp<long long>((left + 999999) / 1000000, 0, 1000));
    }
    pollfd p{fd_, events, 0};
    int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno != EINTR) return sysError(op, errno);
    // Any event, including hang-up or error, counts as ready. The recv or send that follows then
    // reports what actually happened.
    if (n > 0) return {};
  }
}

// Both try the socket first and wait only when it is not ready: the answer to a request is often
// there already, and a local stream socket has room for a small write. A short read goes through
// a buffer of the connection's own, so that a frame's header and its payload take one receive.
Result<size_t> UnixConn::Read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  if (Error e = usable("read unix")) return e;
  if (ahead_ < aheadEnd_) {
    size_t n = std::min(buf.size(), aheadEnd_ - ahead_);
    std::memcpy(buf.data(), aheadBuf_.get() + ahead_, n);
    ahead_ += n;
    return n;
  }
  // Example: an 8-byte read while 100 bytes are waiting receives all 100 into aheadBuf_, returns 8
  // and leaves [8, 100) for the next calls. A read of 4096 bytes or more bypasses the buffer.
  const bool viaBuffer = buf.size() < kReadAhead;
  if (viaBuffer && !aheadBuf_) aheadBuf_ = std::make_unique<std::uint8_t[]>(kReadAhead);
  for (;;) {
    if (Error e = usable("read unix")) return e;
    ssize_t n = viaBuffer ? ::recv(fd_, aheadBuf_.get(), kReadAhead, MSG_DONTWAIT)
                          : ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) {
      if (!viaBuffer) return static_cast<size_t>(n);
      size_t out = std::min(buf.size(), static_cast<size_t>(n));
      std::memcpy(buf.data(), aheadBuf_.get(), out);
      ahead_ = out;
      aheadEnd_ = static_cast<size_t>(n);
      return out;
    }
    if (n == 0) return errors::ErrEOF;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (Error e = waitReady(POLLIN, "read unix")) return e;
      continue;
    }
    // A peer that reset the connection is reported as an ordinary end of stream, the same as a
    // zero-byte receive.
    if (errno == ECONNRESET) return errors::ErrEOF;
    return sysError("read unix", errno);
  }
}

Error UnixConn::Write(std::span<const std::uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    if (Error e = usable("write unix")) return e;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
    // Partial sends advance done and loop until all bytes are out.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (Error e = waitReady(POLLOUT, "write unix")) return e;
      continue;
    }
    return sysError("write unix", errno);
  }
  return {};
}

Error UnixConn::SetDeadline(base::Clock::time_point deadline) {
  // A deadline already in the past makes the next usable check fail at once. A thread blocked in
  // waitReady notices a new deadline within at most one second.
  deadlineNs_ = toNs(deadline);
  return {};
}

void UnixConn::Close() {
  // The exchange lets shutdown happen only once. Shutting down wakes any thread in poll, and its
  // next usable check returns ErrClosed.
  if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

Result<PeerCred> UnixConn::Peer() const {
  // Fixed when the connection was made: read once.
  std::lock_guard lk(peerMu_);
  if (peer_) return *peer_;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return sysError("peer credentials", errno);
  peer_ = PeerCred{cred.pid, cred.uid, cred.gid};
  return *peer_;
}

Result<std::unique_ptr<UnixListener>> UnixListener::Listen(const std::string& path, mode_t mode) {
  Result<sockaddr_un> addr = socketAddress(path);
  if (!addr) return addr.error();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return sysError("socket", errno);
  struct stat st {};
  // An existing socket file is treated as stale and unlinked so that bind can succeed. Any other
  // file type is left in place, and the listen fails.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      ::close(fd);
      return errors::New("listen " + path + ": a file that is not a socket is in the way");
    }
    ::unlink(path.c_str());
  }
  // No umask games around the bind: the umask is process-wide and other threads create files
  // meanwhile. A caller that connects before the chmod meets the same per-connection check.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    int err = errno;
    ::close(fd);
    return sysError("bind " + path, err);
  }
  struct stat bound {};
  // Records the device and inode of the freshly bound file for Close. On any failure after bind,
  // the file just created is removed again.
  if (::chmod(path.c_str(), mode) != 0 || ::listen(fd, 1024) != 0 || ::lstat(path.c_str(), &bound) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return sysError("listen " + path, err);
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return sysError("pipe", err);
  }
  return std::unique_ptr<UnixListener>(new UnixListener(fd, wake[0], wake[1], path, bound.st_dev, bound.st_ino));
}

UnixListener::~UnixListener() {
  Close();
  ::close(fd_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

Result<std::unique_ptr<ipc::Conn>> UnixListener::Accept() {
  Result<std::unique_ptr<UnixConn>> c = AcceptUnix();
  if (!c) return c.error();
  return std::unique_ptr<ipc::Conn>(std::move(*c));
}

Result<std::unique_ptr<UnixConn>> UnixListener::AcceptUnix() {
  for (;;) {
    if (closed_) return errors::New("use of closed listener");
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // Waits with no timeout on both the listening socket and the wake pipe.
    int n = ::poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("accept", errno);
    }
    // The wake byte is never drained. Once Close has written it, every concurrent and later
    // AcceptUnix returns here too.
    if (closed_ || (p[1].revents & POLLIN)) return errors::New("use of closed listener");
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c >= 0) return std::make_unique<UnixConn>(c);
    // EAGAIN can mean another caller took the pending connection first. ECONNABORTED means the
    // client left before the accept. Both cases simply retry.
    if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of descriptors: back off instead of spinning; connections wait in the backlog.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    return sysError("accept", errno);
  }
}

void UnixListener::Close() {
  if (closed_.exchange(true)) return;
  char b = 1;
  (void)!::write(wakeWrite_, &b, 1);
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
}

std::string ServiceSocketPath() {
  std::string dir = "/run/veltrin";
  // RUNTIME_DIRECTORY can list several directories separated by colons, and only the first is
  // used. So "/run/veltrin:/run/other" gives /run/veltrin/service.sock. An unset or empty variable
  // keeps /run/veltrin.
  if (const char* r = std::getenv("RUNTIME_DIRECTORY"); r && *r) {
    dir = r;
    if (auto colon = dir.find(':'); colon != std::string::npos) dir.resize(colon);
  }
  return dir + "/service.sock";
}

Result<std::unique_ptr<ipc::Conn>> DialUnix(const base::Context& ctx, const std::string& path,
                                            std::optional<uid_t> expectedUid) {
  if (Error e = ctx.Err()) return e;
  Result<sockaddr_un> addr = socketAddress(path);
  if (!addr) return addr.error();
  // Each attempt uses a new socket owned by conn. Any early return, including a uid mismatch,
  // closes it through UnixConn's destructor.
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return sysError("socket", errno);
    auto conn = std::make_unique<UnixConn>(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      if (expectedUid) {
        Result<PeerCred> peer = conn->Peer();
        if (!peer) return peer.error();
        if (peer->uid != *expectedUid) {
          return errors::New("dial " + path + ": the socket is served by uid " + std::to_string(peer->uid) +
                             ", not uid " + std::to_string(*expectedUid));
        }
      }
      return std::unique_ptr<ipc::Conn>(std::move(conn));
    }
    int err = errno;
    if (err == ENOENT || err == ECONNREFUSED) return ipc::ErrServiceNotRunning;
    if (err != EAGAIN && err != EINTR) return sysError("dial " + path, err);
    // The backlog is full: wait a little, within the caller's deadline.
    if (Error e = ctx.WaitFor(std::chrono::milliseconds(10))) return e;
  }
}

ipc::Dialer DialPipe(std::string path, std::optional<uid_t> expectedUid) {
  // The path is moved into the closure and expectedUid is copied. The Dialer can therefore be
  // called many times, each call running a fresh DialUnix.
  return [path = std::move(path), expectedUid](const base::Context& ctx) { return DialUnix(ctx, path, expectedUid); };
}

}  // namespace veltrin::platform::linux
