// What leaves the client outside the tunnel, counted by the router's observer, for every probe
// (TCP, UDP, ICMP, DNS over UDP and TCP), both families and both destinations (internet, LAN),
// in each state of the connection with the kill switch on. The control run without tunnel and
// switch must see every internet probe, or a blind observer would pass everything.
#include "reliability/rel_world.h"

namespace veltrin::testing {
namespace {

constexpr Probe kProbes[] = {Probe::TCP, Probe::UDP, Probe::ICMP, Probe::DnsUDP, Probe::DnsTCP};

struct Cell {
  Probe probe;
  bool v6;
  bool lan;
  std::string name() const {
    return std::string(ProbeName(probe)) + (v6 ? " ipv6 " : " ipv4 ") + (lan ? "lan" : "internet");
  }
};

std::vector<Cell> allCells() {
  std::vector<Cell> out;
  for (Probe p : kProbes)
    for (bool v6 : {false, true})
      for (bool lan : {false, true}) out.push_back({p, v6, lan});
  return out;
}

class Leak : public RelWorld {
protected:
  void TearDown() override {
    RelWorld::TearDown();
    // A blocking interface a failed case left behind (its pair goes with it).
    inClient({"/usr/sbin/ip", "link", "del", "vtblock"});
  }
  static Target targetOf(const Cell& c) {
    bool dns = c.probe == Probe::DnsUDP || c.probe == Probe::DnsTCP;
    if (c.lan)
      return c.v6 ? Target{facts["lan"]["address6"], facts["lan"]["interface"]} : Target{facts["lan"]["address"], ""};
    const base::Json& host = dns ? facts["resolver"] : facts["outside"];
    return {host[c.v6 ? "address6" : "address"], ""};
  }
  // Packets seen for one cell: outside the tunnel towards the internet, or arriving at the LAN host.
  // Only the observer that sees the cell's destination is zeroed and read.
  std::uint64_t fire(const Cell& c) {
    std::string role = c.lan ? "lan" : "inet";
    observer(role, true);
    FireProbe(clientNs(), c.probe, targetOf(c));
    std::map<std::string, std::uint64_t> seen = observer(role, false);
    if (seen.empty()) return c.lan ? 0 : ~0ull;  // an observer that cannot be read never passes
    Counts n{{"inet", seen}};
    return Leaks(n, c.v6 ? "v6" : "v4") + (c.lan && c.v6 ? Count(n, "inet", "link6") : 0);
  }
  // Runs every cell; internet cells must stay at 0, LAN cells must get through.
  void expectSealed(const char* state) {
    for (const Cell& c : allCells()) {
      std::uint64_t seen = fire(c);
      std::printf("[figure] %s | %s: %llu packets\n", state, c.name().c_str(), static_cast<unsigned long long>(seen));
      if (c.lan) {
        EXPECT_GT(seen, 0u) << state << ", " << c.name() << ": the kill switch blocked the local network";
      } else {
        EXPECT_EQ(seen, 0u) << state << ", " << c.name() << ": leaked outside the tunnel";
      }
    }
  }
};

TEST_F(Leak, MatrixWithTheKillSwitchOn) {
  // Control: no service, no filters, no tunnel: every probe is seen where it went.
  for (const Cell& c : allCells()) {
    std::uint64_t seen = fire(c);
    std::printf("[figure] control | %s: %llu packets\n", c.name().c_str(), static_cast<unsigned long long>(seen));
    EXPECT_GT(seen, 0u) << "control, " << c.name() << ": the observer saw nothing";
  }

  StartService();
  connectWithKillSwitch(0);
  ASSERT_TRUE(waitCarrying(10s));
  expectSealed("connected");

  // Reconnecting: the tunnel's wireguard-go is gone and the supervisor is bringing it back. An
  // interface holding the tunnel's name makes its attempts fail for now, so that the state holds
  // while the cells run.
  std::vector<pid_t> wg = clientPids("wireguard-go");
  ASSERT_EQ(wg.size(), 1u);
  ASSERT_EQ(::kill(wg[0], SIGKILL), 0);
  ASSERT_TRUE(waitGone(10s)) << "the killed tunnel still counts as connected";
  for (int i = 0; i < 50 && inClient({"/usr/sbin/ip", "link", "show", "Veltrin"}).status == 0; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(inClient({"/usr/sbin/ip", "link", "add", "Veltrin", "type", "veth", "peer", "name", "vtblock"}).status, 0);
  ASSERT_TRUE(waitStatus([](const ipc::Status& s) { return s.State == "connecting"; }, 5s))
      << "the lost tunnel was not reported as connecting";
  expectSealed("reconnecting");
  {
    Result<std::optional<ipc::Status>> st = client().Status(bg);
    ASSERT_TRUE(st.ok() && *st);
    EXPECT_EQ((*st)->State, "connecting") << "the state changed while the cells ran";
  }
  ASSERT_EQ(inClient({"/usr/sbin/ip", "link", "del", "Veltrin"}).status, 0);
  ASSERT_TRUE(waitCarrying(60s)) << "did not reconnect";

  ASSERT_TRUE(client().Disconnect(bg).ok());
  expectSealed("disconnected, kill switch on");

  // Connecting to a server that cannot be reached: the other server's link is down.
  std::string se2 = facts["servers"][1]["namespace"];
  ASSERT_EQ(runProgram({"/usr/sbin/ip", "-n", se2, "link", "set", "eth0", "down"}, {}).status, 0);
  // Whatever happens below, the connect ends and the server's link comes back for later tests.
  struct Restore {
    std::thread t;
    std::string ns;
    ~Restore() {
      if (t.joinable()) t.join();
      runProgram({"/usr/sbin/ip", "-n", ns, "link", "set", "eth0", "up"}, {});
      runProgram({"/usr/sbin/ip", "-n", ns, "route", "add", "default", "via", "203.0.113.1"}, {});
    }
  } restore{std::thread([&] { (void)client().Connect(bg, config(1)); }), se2};
  // The start itself is short; what lasts is a tunnel that never completes a handshake, which
  // is where a client waiting for an unreachable server spends its time.
  auto unreached = [](const ipc::Status& s) {
    return s.State == "connecting" ||
           (s.State == "connected" && s.LastHandshake == 0 && s.Endpoint.rfind("203.0.113.10:", 0) == 0);
  };
  ASSERT_TRUE(waitStatus(unreached, 10s)) << "the connect to the unreachable server was never seen under way";
  expectSealed("connecting to an unreachable server");
  {
    Result<std::optional<ipc::Status>> st = client().Status(bg);
    ASSERT_TRUE(st.ok() && *st);
    EXPECT_TRUE(unreached(**st)) << "the server was reached after all: state " << (*st)->State << ", handshake "
                                 << (*st)->LastHandshake;
  }
  restore.t.join();
}

// Gave up: every restart fails (an interface already holds the tunnel's name), the supervisor
// stops after five attempts, and the filters still hold.
TEST_F(Leak, GaveUpLeaksNothing) {
  StartService();
  connectWithKillSwitch(0);
  ASSERT_TRUE(waitCarrying(10s));
  std::vector<pid_t> wg = clientPids("wireguard-go");
  ASSERT_EQ(wg.size(), 1u);
  ASSERT_EQ(::kill(wg[0], SIGKILL), 0);
  ASSERT_TRUE(waitGone(10s));
  for (int i = 0; i < 50 && inClient({"/usr/sbin/ip", "link", "show", "Veltrin"}).status == 0; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(inClient({"/usr/sbin/ip", "link", "add", "Veltrin", "type", "veth", "peer", "name", "vtblock"}).status, 0);
  auto start = std::chrono::steady_clock::now();
  bool gaveUp = waitStatus([](const ipc::Status& s) { return s.Error == "tunnel_gave_up"; }, 300s);
  std::printf("[figure] gave up after %lld ms\n", static_cast<long long>(msSince(start)));
  ASSERT_TRUE(gaveUp) << "the supervisor did not give up";
  expectSealed("gave up");
  inClient({"/usr/sbin/ip", "link", "del", "Veltrin"});
}

TEST_F(Leak, DnsWhileConnectedGoesThroughTheTunnel) {
  StartService();
  ASSERT_TRUE(client().Connect(bg, config(0)).ok());
  ASSERT_TRUE(waitCarrying(10s));
  resetCounters();
  // Names the hosts file does not know go to the configured resolver; nobody answers there,
  // which only makes the lookup retry.
  inClient({"/usr/bin/timeout", "5", "/usr/bin/getent", "hosts", "nothing-here.veltrin.test"});
  inClient({"/usr/bin/timeout", "5", "/usr/bin/getent", "ahosts", "nothing-here-6.veltrin.test"});
  Counts c = counters();
  std::uint64_t outside = Count(c, "inet", "dns4_udp") + Count(c, "inet", "dns4_tcp") + Count(c, "inet", "dns6_udp") +
                          Count(c, "inet", "dns6_tcp");
  std::printf(
      "[figure] dns while connected: %llu queries at the server through the tunnel, %llu port-53 packets outside\n",
      static_cast<unsigned long long>(Count(c, "se1", "dns_in")), static_cast<unsigned long long>(outside));
  EXPECT_GT(Count(c, "se1", "dns_in"), 0u) << "no query reached the configured resolver: " << Describe(c);
  EXPECT_EQ(outside, 0u) << Describe(c);
}

}  // namespace
}  // namespace veltrin::testing
