/*
 * Tests whether UDP, TCP or ICMP traffic gets from one namespace of a World to another. Sockets
 * are created and bound inside their namespace through World::In and then used from the test
 * thread, keeping that namespace. A probe reports whether its token arrived at the receiver and
 * whether an answer made it back. OpenConnection sets up a TCP connection while it still can, so
 * Delivers can later test whether an existing connection keeps carrying data.
 */
#include "killswitch/probes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace veltrin::killswitch_test {

namespace {

// Owns one descriptor and closes it on destruction; -1 means none.
class Sock {
public:
  Sock() = default;
  explicit Sock(int fd) : fd_(fd) {}
  ~Sock() {
    if (fd_ >= 0) ::close(fd_);
  }
  Sock(Sock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  // Swapping hands the old descriptor to the moved-from object, whose destructor closes it.
  Sock& operator=(Sock&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_ = -1;
};

// Any colon marks IPv6, including a scoped form such as "fe80::1%eth0".
bool isV6(const std::string& addr) { return addr.find(':') != std::string::npos; }

// addr "" is the family's any-address; a "%interface" scope is looked up in the calling thread's
// namespace.
sockaddr_storage sockAddr(int family, const std::string& addr, int port, socklen_t& len) {
  sockaddr_storage ss{};
  if (family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(std::uint16_t(port));
    a->sin6_addr = in6addr_any;
    size_t pct = addr.find('%');
    // A string inet_pton cannot read leaves the any-address in place.
    if (!addr.empty()) ::inet_pton(AF_INET6, addr.substr(0, pct).c_str(), &a->sin6_addr);
    // The interface index is looked up in the calling thread's namespace; an unknown name gives
    // scope 0.
    if (pct != std::string::npos) a->sin6_scope_id = ::if_nametoindex(addr.substr(pct + 1).c_str());
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(std::uint16_t(port));
    if (!addr.empty()) ::inet_pton(AF_INET, addr.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  return ss;
}

// A socket made inside the namespace and bound there; it stays in that namespace whoever uses it.
Sock makeSocket(const World& w, Role r, int family, int type, const std::string& bindAddr, int port) {
  Sock s;
  w.In(r, [&] {
    // Non-blocking so connect and recv never stall the test; the timeouts come from poll instead.
    int fd = ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = 0;
    sockaddr_storage a = sockAddr(family, bindAddr, port, len);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
      ADD_FAILURE() << "bind " << bindAddr << ":" << port << " in " << w.Name(r) << ": " << std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return;
    }
    // On failure s stays empty with fd -1, which the callers check.
    s = Sock(fd);
  });
  return s;
}

// Where the sender sends to, resolved in its own namespace.
sockaddr_storage destination(const World& w, const Probe& p, int family, socklen_t& len) {
  sockaddr_storage ss{};
  // The scope name in toAddr, such as "%eth0", must be resolved in the sender's namespace, where
  // that interface exists.
  w.In(p.from, [&] { ss = sockAddr(family, p.toAddr, p.toPort, len); });
  return ss;
}

// What the receiver binds to: the probed address, or any address for a scoped (link-local) one,
// whose scope names the sender's interface.
std::string receiverAddr(const Probe& p) {
  // For "fe80::1%eth0" the receiver binds the any-address, since eth0 names the sender's link.
  return std::string(p.toAddr).find('%') == std::string::npos ? p.toAddr : "";
}

bool readable(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  // Timeout and poll error both count as not readable.
  return ::poll(&p, 1, int(wait.count())) > 0;
}

// Waits for a datagram holding token; fills the sender's address.
bool receive(int fd, const std::string& token, sockaddr_storage* from, socklen_t* fromLen) {
  auto deadline = std::chrono::steady_clock::now() + kProbeWait;
  char buf[512];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(fd, left)) return false;
    socklen_t len = sizeof(sockaddr_storage);
    ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(from), &len);
    // Datagrams with other contents, such as late ones from earlier probes, are dropped and the
    // wait goes on until the shared deadline.
    if (n >= 0 && std::string(buf, size_t(n)) == token) {
      *fromLen = len;
      return true;
    }
  }
}

std::string newToken() {
  // Seeded once per process, so each probe's token differs from the last.
  static std::mt19937_64 rng{std::random_device{}()};
  return "probe-" + std::to_string(rng());
}

Outcome udpProbe(const World& w, const Probe& p) {
  int family = isV6(p.toAddr) ? AF_INET6 : AF_INET;
  // Bound to the address probed, so that the answer comes from it and not from the host's first
  // address.
  Sock receiver = makeSocket(w, p.to, family, SOCK_DGRAM, receiverAddr(p), p.toPort);
  Sock sender = makeSocket(w, p.from, family, SOCK_DGRAM, p.fromAddr, p.fromPort);
  Outcome o;
  if (receiver.fd() < 0 || sender.fd() < 0) return o;
  std::string token = newToken();
  socklen_t len = 0;
  sockaddr_storage dst = destination(w, p, family, len);
  // A blocked send fails with EPERM; the receiver's silence is what counts.
  (void)::sendto(sender.fd(), token.data(), token.size(), 0, reinterpret_cast<sockaddr*>(&dst), len);
  sockaddr_storage src{};
  socklen_t srcLen = 0;
  o.arrived = receive(receiver.fd(), token, &src, &srcLen);
  if (!o.arrived) return o;
  // The reply goes to the address the token came from, so it tests the return path through the
  // same filters.
  std::string reply = "re-" + token;
  (void)::sendto(receiver.fd(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&src), srcLen);
  sockaddr_storage ignored{};
  socklen_t ignoredLen = 0;
  // An answer is only waited for once the token has arrived.
  o.answered = receive(sender.fd(), reply, &ignored, &ignoredLen);
  return o;
}

Outcome tcpProbe(const World& w, const Probe& p) {
  int family = isV6(p.toAddr) ? AF_INET6 : AF_INET;
  Sock listener = makeSocket(w, p.to, family, SOCK_STREAM, receiverAddr(p), p.toPort);
  // Port 0 lets the kernel choose the client's port.
  Sock client = makeSocket(w, p.from, family, SOCK_STREAM, p.fromAddr, 0);
  Outcome o;
  if (listener.fd() < 0 || client.fd() < 0 || ::listen(listener.fd(), 8) != 0) return o;
  socklen_t len = 0;
  sockaddr_storage dst = destination(w, p, family, len);
  int rc = ::connect(client.fd(), reinterpret_cast<sockaddr*>(&dst), len);
  // A non-blocking connect normally returns EINPROGRESS; any other error ends the probe with
  // nothing seen.
  if (rc != 0 && errno != EINPROGRESS) return o;
  pollfd pf{client.fd(), POLLOUT, 0};
  if (rc != 0 && ::poll(&pf, 1, int(kProbeWait.count())) <= 0) return o;
  int err = 0;
  socklen_t errLen = sizeof err;
  ::getsockopt(client.fd(), SOL_SOCKET, SO_ERROR, &err, &errLen);
  o.answered = err == 0;
  // arrived needs a queued connection on the listener within 100 ms after the handshake.
  if (readable(listener.fd(), std::chrono::milliseconds(100))) {
    Sock accepted(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    o.arrived = accepted.fd() >= 0;
  }
  return o;
}

Outcome icmpProbe(const World& w, const Probe& p) {
  std::vector<std::string> argv = {"ping", "-n", "-q", "-c", "1", "-W", "1"};
  // fromAddr is a C string, so a non-empty first character means a source address was given.
  if (*p.fromAddr) argv.insert(argv.end(), {"-I", p.fromAddr});
  argv.push_back(p.toAddr);
  bool ok = w.Exec(p.from, argv) == 0;
  // ping cannot tell a lost request from a lost reply, so both fields take its result.
  return {ok, ok};
}

}  // namespace

Outcome RunProbe(const World& w, const Probe& p) {
  switch (p.proto) {
    case Proto::UDP:
      return udpProbe(w, p);
    case Proto::TCP:
      return tcpProbe(w, p);
    case Proto::ICMP:
      return icmpProbe(w, p);
  }
  // An unknown protocol gives an Outcome with both fields left at their defaults.
  return {};
}

OpenConnection::OpenConnection(const World& w, const Probe& p) {
  int family = isV6(p.toAddr) ? AF_INET6 : AF_INET;
  Sock listener = makeSocket(w, p.to, family, SOCK_STREAM, receiverAddr(p), p.toPort);
  Sock client = makeSocket(w, p.from, family, SOCK_STREAM, p.fromAddr, 0);
  if (listener.fd() < 0 || client.fd() < 0 || ::listen(listener.fd(), 8) != 0) return;
  socklen_t len = 0;
  sockaddr_storage dst = destination(w, p, family, len);
  if (::connect(client.fd(), reinterpret_cast<sockaddr*>(&dst), len) != 0 && errno != EINPROGRESS) return;
  // The descriptors move into the members only once the listener has a connection to accept; on
  // any earlier return the Socks close them here.
  if (!readable(listener.fd(), kProbeWait)) return;
  server_ = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  listener_ = listener.release();
  client_ = client.release();
}

OpenConnection::~OpenConnection() {
  for (int fd : {listener_, client_, server_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool OpenConnection::Delivers() {
  std::string token = newToken();
  // A refused send (EPERM) or one that is queued and never delivered both count as not carried.
  (void)::send(client_, token.data(), token.size(), MSG_NOSIGNAL);
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + kProbeWait;
  char buf[256];
  // The stream may deliver the token in pieces, so bytes accumulate until it is found.
  while (got.find(token) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(server_, left)) return false;
    ssize_t n = ::recv(server_, buf, sizeof buf, 0);
    // n <= 0 covers a closed connection and errors alike.
    if (n <= 0) return false;
    got.append(buf, size_t(n));
  }
  return true;
}

}  // namespace veltrin::killswitch_test
