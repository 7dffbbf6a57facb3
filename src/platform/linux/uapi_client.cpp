/*
 * Talks to a wireguard-go device over its Unix socket. UapiSocketPath places the socket, possibly
 * under another process's /proc root. UapiExchange sends one request and collects one reply that
 * ends in a blank line. UapiGet and UapiSet wrap that exchange with parsing or reply checking.
 * Every wait inside an exchange is measured against one deadline fixed at the start, so connect,
 * send and receive together never outlast the timeout.
 */
#include "platform/linux/uapi_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/linux/fd.h"

namespace veltrin::platform::linux {

namespace {

// Caps the reply at 1 MiB (1 << 20 bytes). The check runs after each append, so the buffer can
// pass the cap by at most one 4096-byte chunk before the error.
constexpr size_t kMaxReply = 1 << 20;

Error sysError(const std::string& what) { return errors::New(what + ": " + std::strerror(errno)); }

// Recomputes the time left on every pass, so retrying after EINTR or an empty poll never stretches
// the deadline. Less than one whole millisecond left already counts as timed out.
Error waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return errors::New("uapi: timed out");
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, int(left.count()));
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return sysError("uapi: poll");
  }
}

}  // namespace

std::string UapiSocketDir() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical("/var/run/wireguard", ec);
  return ec ? "/var/run/wireguard" : p.string();
}

std::string UapiSocketPath(const std::string& device, std::int64_t pid) {
  std::string dir = UapiSocketDir();
  // Example: device "wg0", pid 1234 and a resolved directory of /run/wireguard give
  // /proc/1234/root/run/wireguard/wg0.sock.
  if (pid > 0) dir = "/proc/" + std::to_string(pid) + "/root" + dir;
  return dir + "/" + device + ".sock";
}

Result<std::string> UapiExchange(const std::string& socketPath, std::string_view request,
                                 std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  sockaddr_un addr{};
  // The path needs room for its terminating NUL inside sun_path, hence >= rather than >.
  if (socketPath.size() >= sizeof(addr.sun_path)) return errors::New("uapi: socket path too long");
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return sysError("uapi: socket");
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    if (errno != EINPROGRESS) return sysError("uapi: connect " + socketPath);
    if (Error e = waitFor(fd.get(), POLLOUT, deadline)) return e;
  }
  size_t sent = 0;
  while (sent < request.size()) {
    if (Error e = waitFor(fd.get(), POLLOUT, deadline)) return e;
    ssize_t n = send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return sysError("uapi: send");
    if (n > 0) sent += size_t(n);
  }
  std::string reply;
  char buf[4096];
  // Stops at the first blank line or when the peer closes. A reply cut short by EOF is returned as
  // read, and the parser or reply check judges it.
  while (reply.find("\n\n") == std::string::npos) {
    if (Error e = waitFor(fd.get(), POLLIN, deadline)) return e;
    ssize_t n = recv(fd.get(), buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return sysError("uapi: receive");
    }
    reply.append(buf, size_t(n));
    if (reply.size() > kMaxReply) return errors::New("uapi: reply too large");
  }
  return reply;
}

Result<tunnel::UapiDevice> UapiGet(const std::string& socketPath) {
  Result<std::string> reply = UapiExchange(socketPath, "get=1\n\n");
  if (!reply) return reply.error();
  Result<tunnel::UapiDevice> dev = tunnel::ParseUapiGet(*reply);
  // The reply carries the private key; it is not kept.
  explicit_bzero(reply->data(), reply->size());
  return dev;
}

Error UapiSet(const std::string& socketPath, std::string_view request) {
  Result<std::string> reply = UapiExchange(socketPath, request);
  if (!reply) return reply.error();
  return tunnel::CheckUapiSetReply(*reply);
}

}  // namespace veltrin::platform::linux
