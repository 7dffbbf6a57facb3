// The service's local socket on Linux: a Unix stream socket with read/write deadlines, the
// caller's peer credentials for the service, and a client that checks who owns the server end
// before it sends anything (a socket planted by another user must never receive a key).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ipc/conn.h"

namespace veltrin::platform::linux {

struct PeerCred {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Reads and writes are for one thread at a time; Close, SetDeadline and Peer for any thread.
class UnixConn : public ipc::Conn {
public:
  explicit UnixConn(int fd) : fd_(fd) {}
  ~UnixConn() override;
  UnixConn(const UnixConn&) = delete;
  UnixConn& operator=(const UnixConn&) = delete;

  Result<size_t> Read(std::span<std::uint8_t> buf) override;
  Error Write(std::span<const std::uint8_t> data) override;
  Error SetDeadline(base::Clock::time_point deadline) override;
  void Close() override;

  // The credentials of the process at the other end, as the kernel recorded them at connect.
  Result<PeerCred> Peer() const;
  int Fd() const { return fd_; }

private:
  // An error once the connection is closed or its deadline has passed.
  Error usable(const char* op) const;
  // Waits until the socket is ready for events or the deadline passes.
  Error waitReady(short events, const char* op);
  static constexpr size_t kReadAhead = 4096;

  int fd_;
  std::atomic<long long> deadlineNs_{0};  // steady-clock nanoseconds; 0 = none
  std::atomic<bool> closed_{false};
  // Received but not yet read: aheadBuf_[ahead_, aheadEnd_).
  std::unique_ptr<std::uint8_t[]> aheadBuf_;
  size_t ahead_ = 0;
  size_t aheadEnd_ = 0;
  mutable std::mutex peerMu_;
  mutable std::optional<PeerCred> peer_;
};

class UnixListener : public ipc::Listener {
public:
  // Binds path (a stale socket file there is replaced), sets its mode and listens.
  static Result<std::unique_ptr<UnixListener>> Listen(const std::string& path, mode_t mode);
  ~UnixListener() override;
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  // Waits for the next connection; errors once Close was called ("use of closed listener").
  Result<std::unique_ptr<UnixConn>> AcceptUnix();
  Result<std::unique_ptr<ipc::Conn>> Accept() override;
  // Wakes a blocked Accept, stops listening and removes the socket file if it is still ours.
  // Safe from any thread.
  void Close() override;
  const std::string& Path() const { return path_; }

private:
  UnixListener(int fd, int wakeRead, int wakeWrite, std::string path, dev_t dev, ino_t ino)
      : fd_(fd), wakeRead_(wakeRead), wakeWrite_(wakeWrite), path_(std::move(path)), dev_(dev), ino_(ino) {}
  int fd_;
  int wakeRead_;
  int wakeWrite_;
  std::string path_;
  // The socket file we bound: Close removes it only while it is still ours (a replacement
  // listener may already have bound a new file at the same path).
  dev_t dev_;
  ino_t ino_;
  std::atomic<bool> closed_{false};
};

// The socket path: $RUNTIME_DIRECTORY (its first entry) or /run/veltrin, then "service.sock".
std::string ServiceSocketPath();

// Connects to path within ctx. A missing socket, or one nobody listens on, gives
// ipc::ErrServiceNotRunning at once. When expectedUid is set, a server owned by another user is
// refused before anything is written.
Result<std::unique_ptr<ipc::Conn>> DialUnix(const base::Context& ctx, const std::string& path,
                                            std::optional<uid_t> expectedUid);

// The client's dialer: the service socket, served by root.
ipc::Dialer DialPipe(std::string path = ServiceSocketPath(), std::optional<uid_t> expectedUid = 0);

}  // namespace veltrin::platform::linux
