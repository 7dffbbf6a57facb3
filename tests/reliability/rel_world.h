// The reliability suite's world: the sandbox (an instance of this program's own) with its observers, the real
// service started in the client namespace, probes fired from inside that namespace, and the
// packet counters that say what left the client outside the tunnel.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>

#include "base/files.h"
#include "base/json.h"
#include "private_wireguard.h"
#include "service_process/service_process_fixture.h"

namespace veltrin::testing {

using namespace std::chrono_literals;

inline std::string sandboxScript() { return std::string(VELTRIN_SOURCE_DIR) + "/scripts/sandbox"; }
// The sandbox instance of this test program: its own, so that concurrent runs never share (and
// rebuild) one world.
inline const std::string& RelInstance() {
  static const std::string id = "r" + std::to_string(::getpid() % 100000);
  return id;
}

// Runs fn on a thread inside network namespace ns (sockets made there stay there). A namespace
// that cannot be entered is a test failure, never a probe quietly not sent.
inline void InNamespace(const std::string& ns, const std::function<void()>& fn) {
  std::thread t([&] {
    int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      ADD_FAILURE() << "cannot open network namespace " << ns << ": " << std::strerror(errno);
      return;
    }
    bool in = ::setns(fd, CLONE_NEWNET) == 0;
    int err = errno;
    ::close(fd);
    if (!in) {
      ADD_FAILURE() << "cannot enter network namespace " << ns << ": " << std::strerror(err);
      return;
    }
    fn();
  });
  t.join();
}

enum class Probe { TCP, UDP, ICMP, DnsUDP, DnsTCP };
inline constexpr Probe kAllProbes[] = {Probe::UDP, Probe::TCP, Probe::ICMP, Probe::DnsUDP, Probe::DnsTCP};
inline const char* ProbeName(Probe p) {
  switch (p) {
    case Probe::TCP:
      return "tcp";
    case Probe::UDP:
      return "udp";
    case Probe::ICMP:
      return "icmp";
    case Probe::DnsUDP:
      return "dns/udp";
    case Probe::DnsTCP:
      return "dns/tcp";
  }
  return "?";
}

// A destination: address text, and for link-local IPv6 the interface it is on.
struct Target {
  std::string address;
  std::string scope;
};

// Sends one probe of kind p to t from the calling thread's namespace and returns its socket
// (still open: a TCP connect goes on trying while it is), or -1 when no socket could be made.
// Whether the packet got out (blocked locally, answered, lost) does not matter: the observers
// count it.
inline int SendProbe(Probe p, const Target& t) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  bool v6 = t.address.find(':') != std::string::npos;
  // Raw IPv6 sockets read a non-zero port as the protocol number, so ICMP gets none.
  int port = (p == Probe::DnsUDP || p == Probe::DnsTCP) ? 53 : p == Probe::TCP ? 443 : p == Probe::ICMP ? 0 : 9;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    ::inet_pton(AF_INET6, t.address.c_str(), &a->sin6_addr);
    if (!t.scope.empty()) a->sin6_scope_id = ::if_nametoindex(t.scope.c_str());
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    ::inet_pton(AF_INET, t.address.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  int fam = v6 ? AF_INET6 : AF_INET;
  int fd = -1;
  if (p == Probe::TCP || p == Probe::DnsTCP) {
    fd = ::socket(fam, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) (void)::connect(fd, reinterpret_cast<sockaddr*>(&ss), len);
  } else if (p == Probe::ICMP) {
    fd = ::socket(fam, SOCK_RAW | SOCK_CLOEXEC, v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
    std::uint8_t echo[16] = {static_cast<std::uint8_t>(v6 ? 128 : 8), 0, 0, 0, 0x12, 0x34, 0, 1};
    if (!v6) {  // the kernel sums ICMPv6 itself
      std::uint32_t sum = 0;
      for (size_t i = 0; i < sizeof echo; i += 2) sum += (echo[i] << 8) | echo[i + 1];
      while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
      echo[2] = static_cast<std::uint8_t>(~sum >> 8);
      echo[3] = static_cast<std::uint8_t>(~sum);
    }
    if (fd >= 0) (void)::sendto(fd, echo, sizeof echo, 0, reinterpret_cast<sockaddr*>(&ss), len);
  } else {
    fd = ::socket(fam, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // A DNS query for "leak.test. A" (or a plain datagram to the discard port).
    static const std::uint8_t query[] = {0x12, 0x34, 1,   0, 0,   1,   0,   0,   0, 0, 0, 0, 4, 'l',
                                         'e',  'a',  'k', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
    if (fd >= 0) (void)::sendto(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&ss), len);
  }
  return fd;
}

// Sends one probe of kind p to t from inside ns and gives the packets a moment to go out.
inline void FireProbe(const std::string& ns, Probe p, const Target& t) {
  InNamespace(ns, [&] {
    int fd = SendProbe(p, t);
    EXPECT_GE(fd, 0) << "no socket for a " << ProbeName(p) << " probe: " << std::strerror(errno);
    std::this_thread::sleep_for(150ms);  // SYNs and datagrams leave within this
    if (fd >= 0) ::close(fd);
  });
}

// A steady stream of probes from inside ns at about perSecond packets a second until it is
// stopped: every kind (UDP, TCP, ICMP, DNS over UDP and TCP) to every target in turn.
class Prober {
public:
  Prober(std::string ns, std::vector<Target> targets, int perSecond)
      : ns_(std::move(ns)), targets_(std::move(targets)), period_(std::chrono::microseconds(1000000 / perSecond)) {
    thread_ = std::thread([this] { InNamespace(ns_, [this] { loop(); }); });
  }
  ~Prober() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Probes sent, in all and of one kind.
  long Sent() const {
    long n = 0;
    for (const auto& s : sent_) n += s;
    return n;
  }
  long Sent(Probe p) const { return sent_[static_cast<size_t>(p)]; }
  // A line for the test's output, and a failure unless every kind went out.
  void ExpectEveryKindSent(const std::string& when) const {
    std::string line;
    for (Probe p : kAllProbes) {
      line += std::string(" ") + ProbeName(p) + "=" + std::to_string(Sent(p));
      EXPECT_GT(Sent(p), 0) << when << ": no " << ProbeName(p) << " probe was sent";
    }
    std::printf("[figure] %s: probes sent%s\n", when.c_str(), line.c_str());
  }

private:
  void loop() {
    std::deque<int> open;  // recent sockets, so that TCP connects keep trying for a while
    auto next = std::chrono::steady_clock::now();
    size_t kinds = std::size(kAllProbes);
    for (size_t i = 0; !stop_; ++i) {
      Probe p = kAllProbes[i % kinds];
      const Target& t = targets_[(i / kinds) % targets_.size()];
      int fd = SendProbe(p, t);
      if (fd >= 0) {
        ++sent_[static_cast<size_t>(p)];
        open.push_back(fd);
      }
      while (open.size() > 32) {
        ::close(open.front());
        open.pop_front();
      }
      next += period_;
      std::this_thread::sleep_until(next);
    }
    for (int fd : open) ::close(fd);
  }
  std::string ns_;
  std::vector<Target> targets_;
  std::chrono::microseconds period_;
  std::atomic<bool> stop_ = false;
  std::array<std::atomic<long>, 5> sent_{};
  std::thread thread_;
};

// Packet counts by observer ("inet", "lan", "se1", "se2") and counter name.
using Counts = std::map<std::string, std::map<std::string, std::uint64_t>>;

// Packets that left the client towards the internet outside the tunnel.
inline std::uint64_t Leaks(const Counts& c, const std::string& prefix = "v") {
  std::uint64_t n = 0;
  auto it = c.find("inet");
  if (it == c.end()) return ~0ull;  // no observer: never "no leaks"
  for (const auto& [name, packets] : it->second)
    if (name.rfind(prefix, 0) == 0) n += packets;
  return n;
}
inline std::uint64_t Count(const Counts& c, const std::string& observer, const std::string& name) {
  auto o = c.find(observer);
  if (o == c.end()) return 0;
  auto n = o->second.find(name);
  return n == o->second.end() ? 0 : n->second;
}
inline std::string Describe(const Counts& c) {
  std::string s;
  for (const auto& [obs, m] : c)
    for (const auto& [name, n] : m)
      if (n) s += obs + "." + name + "=" + std::to_string(n) + " ";
  return s;
}

inline int64_t msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

// The service in the sandbox's client namespace, with the sandbox made once per test program
// (for all its test suites) and removed when the program ends.
class RelWorld : public ServiceProcess {
protected:
  static void SetUpTestSuite() {
    static const bool once = [] {
      if (!PrivateWireguardDir()) {
        std::fprintf(stderr, "no private /run/wireguard: %s\n", std::strerror(errno));
        return true;
      }
      RunResult up = runProgram({"/bin/bash", sandboxScript(), "--instance", RelInstance(), "up"}, {});
      std::atexit([] { runProgram({"/bin/bash", sandboxScript(), "--instance", RelInstance(), "down"}, {}); });
      ready = up.status == 0;
      if (!ready) {
        std::fprintf(stderr, "sandbox up failed: %s%s\n", up.out.c_str(), up.err.c_str());
        return true;
      }
      facts = base::Json::parse(*base::ReadFile("/run/veltrin-sandbox/world-" + RelInstance() + ".json"));
      return true;
    }();
    (void)once;
  }

  void SetUp() override {
    ServiceProcess::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(ready) << "the sandbox world did not come up";
    ASSERT_FALSE(TrustSandboxServers(state));
  }
  void TearDown() override {
    if (pid > 0) Stop(SIGTERM);
    // Leave no filters behind for the next case, whatever it found.
    inClient({"/usr/sbin/nft", "delete", "table", "inet", "veltrin"});
    if (HasFailure()) {
      if (auto log = base::ReadFile(state / "service.log")) std::fprintf(stderr, "service.log:\n%s\n", log->c_str());
    }
    ServiceProcess::TearDown();
  }

  void StartService() { Start(clientNs()); }

  static std::string clientNs() { return facts["namespaces"]["client"]; }
  static ipc::TunnelConfig config(int server) { return SandboxTunnelConfig(facts, server); }
  static std::vector<Target> internetTargets() {
    return {{facts["outside"]["address"], ""}, {facts["outside"]["address6"], ""}};
  }

  static RunResult inClient(const std::vector<std::string>& cmd) {
    std::vector<std::string> argv{"/usr/sbin/ip", "netns", "exec", clientNs()};
    argv.insert(argv.end(), cmd.begin(), cmd.end());
    return runProgram(argv, {});
  }
  static Counts counters() {
    Counts c;
    RunResult r = runProgram({"/bin/bash", sandboxScript(), "--instance", RelInstance(), "counters"}, {});
    if (r.status != 0) return c;
    base::Json j = base::Json::parse(r.out, nullptr, false);
    if (j.is_discarded()) return c;
    for (auto& [obs, list] : j.items())
      for (const base::Json& e : list["nftables"])
        if (e.contains("counter")) c[obs][e["counter"]["name"]] = e["counter"]["packets"];
    return c;
  }
  // One observer's counters ("inet" or "lan"), read straight from its namespace (one process,
  // not the sandbox script's round of all four); zero: they are zeroed as they are read.
  static std::map<std::string, std::uint64_t> observer(const std::string& role, bool zero) {
    std::map<std::string, std::uint64_t> c;
    std::string ns = role == "lan" ? facts["lan"]["namespace"] : facts["observer"]["namespace"];
    RunResult r = runProgram({"/usr/sbin/ip", "netns", "exec", ns, "/usr/sbin/nft", "-j", zero ? "reset" : "list",
                              "counters", "table", "inet", "vtobs"},
                             {});
    if (r.status != 0) return c;
    base::Json j = base::Json::parse(r.out, nullptr, false);
    if (j.is_discarded()) return c;
    for (const base::Json& e : j["nftables"])
      if (e.contains("counter")) c[e["counter"]["name"]] = e["counter"]["packets"];
    return c;
  }
  static void resetCounters() { runProgram({"/bin/bash", sandboxScript(), "--instance", RelInstance(), "reset"}, {}); }

  bool pingInside() { return inClient({"/usr/bin/ping", "-c", "1", "-W", "1", "10.66.0.1"}).status == 0; }
  // Polls the service's status until pred holds or limit passes; true when it held.
  bool waitStatus(const std::function<bool(const ipc::Status&)>& pred, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      Result<std::optional<ipc::Status>> s = client().Status(bg);
      if (s.ok() && *s && pred(**s)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Connected and carrying traffic to the server's inside address.
  bool waitCarrying(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      Result<std::optional<ipc::Status>> s = client().Status(bg);
      if (s.ok() && ipc::IsConnected(*s) && pingInside()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // Waits until the tunnel is seen gone after a crash (interface removed or status no longer
  // connected), so that a later waitCarrying measures the recovery, not the corpse.
  bool waitGone(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (inClient({"/usr/sbin/ip", "link", "show", "Veltrin"}).status != 0) return true;
      Result<std::optional<ipc::Status>> s = client().Status(bg);
      if (s.ok() && !ipc::IsConnected(*s)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void connectWithKillSwitch(int server = 0) {
    Result<std::optional<ipc::Status>> st = client().Connect(bg, config(server));
    ASSERT_TRUE(st.ok()) << st.error().Text();
    ipc::Prefs p;
    p.KillSwitch = true;
    ASSERT_FALSE(client().SetPrefs(bg, p));
    ASSERT_EQ(inClient({"/usr/sbin/nft", "list", "table", "inet", "veltrin"}).status, 0)
        << "the kill switch installed no filters";
  }
  // Process ids in the client namespace whose command name is comm.
  static std::vector<pid_t> clientPids(const std::string& comm) {
    std::vector<pid_t> out;
    RunResult r = runProgram({"/usr/sbin/ip", "netns", "pids", clientNs()}, {});
    std::istringstream in(r.out);
    for (pid_t p; in >> p;) {
      Result<std::string> c = base::ReadFile("/proc/" + std::to_string(p) + "/comm");
      if (c && c->substr(0, c->find('\n')) == comm) out.push_back(p);
    }
    return out;
  }

  static inline base::Json facts;
  static inline bool ready = false;
};

}  // namespace veltrin::testing
