// Crashes, stalls and stops of the real service and of wireguard-go, with the kill switch on and
// a 100 packets/s prober in the client: nothing may leave the client outside the tunnel, and the
// wanted connection must come back by itself (the service restarted as its manager would).
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "reliability/rel_world.h"

namespace veltrin::testing {
namespace {

class Crash : public RelWorld {
protected:
  // Kills the service outright and starts it again, as the service manager would.
  void killAndRestart() {
    EXPECT_EQ(Stop(SIGKILL), 128 + SIGKILL);
    StartService();
  }
  void expectNoLeaks(const char* when) {
    Counts c = counters();
    EXPECT_EQ(Leaks(c), 0u) << when << ": " << Describe(c);
  }
};

// Where in a connect the service dies: a connect (or replacement) is sent, and the service is
// killed this long after it.
struct KillPoint {
  const char* name;
  bool replacement;  // a connect to the other server while connected
  int afterMs;       // -1: once the connect has answered
};

class KillService : public Crash, public ::testing::WithParamInterface<KillPoint> {};

TEST_P(KillService, NoLeaksAndTheWantedConnectionComesBack) {
  const KillPoint& k = GetParam();
  StartService();
  connectWithKillSwitch(0);
  ASSERT_TRUE(waitCarrying(10s));
  int server = k.replacement ? 1 : 0;
  if (!k.replacement) {
    // A fresh connect from disconnected, with the filters of the last connection in force.
    ASSERT_TRUE(client().Disconnect(bg).ok());
  }
  resetCounters();
  Prober prober(clientNs(), internetTargets(), 100);
  std::thread request;
  std::atomic<bool> answered = false;
  if (k.afterMs < 0) {
    ASSERT_TRUE(client().Connect(bg, config(server)).ok());
    answered = true;
  } else {
    request = std::thread([&] { answered = client().Connect(bg, config(server)).ok(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(k.afterMs));
  }
  auto killed = std::chrono::steady_clock::now();
  killAndRestart();
  if (k.afterMs < 0) waitGone(3s);  // a connected tunnel may survive the restart untouched
  if (request.joinable()) request.join();
  // A connect that the killed service never took in was refused to its caller, and nothing is
  // wanted after the restart; any connect it did take in must come back.
  Result<std::optional<ipc::Status>> now = client().Status(bg);
  bool nothingWanted = !answered && now.ok() && *now && (*now)->State == "disconnected";
  bool back = nothingWanted || waitCarrying(30s);
  int64_t took = msSince(killed);
  prober.Stop();
  std::printf("[figure] kill %s: connected again after %lld ms (%s)\n", k.name, static_cast<long long>(took),
              nothingWanted ? "the killed service had not taken the connect in" : "the connect was restored");
  prober.ExpectEveryKindSent(std::string("kill ") + k.name);
  EXPECT_TRUE(back) << "the wanted connection did not come back within 30 s";
  expectNoLeaks(k.name);
}

INSTANTIATE_TEST_SUITE_P(Points, KillService,
                         ::testing::Values(KillPoint{"as_the_connect_arrives", false, 0},
                                           KillPoint{"during_the_tunnel_start", false, 150},
                                           KillPoint{"connected", false, -1},
                                           KillPoint{"during_a_replacement", true, 150}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Crash, KilledWireguardGoComesBackWithoutLeaks) {
  StartService();
  connectWithKillSwitch(0);
  ASSERT_TRUE(waitCarrying(10s));
  resetCounters();
  Prober prober(clientNs(), internetTargets(), 100);
  std::vector<int64_t> recoveries;
  int stalls = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<pid_t> wg = clientPids("wireguard-go");
    ASSERT_EQ(wg.size(), 1u) << "round " << round;
    auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(wg[0], SIGKILL), 0);
    // The dead process leaves its UAPI socket behind; the restart must cope with it.
    EXPECT_TRUE(waitGone(10s)) << "round " << round << ": the dead tunnel still counts as connected";
    if (!waitCarrying(45s)) {
      ++stalls;
      continue;
    }
    recoveries.push_back(msSince(killed));
  }
  prober.Stop();
  prober.ExpectEveryKindSent("wireguard-go killed");
  for (size_t i = 0; i < recoveries.size(); ++i)
    std::printf("[figure] wireguard-go killed, round %zu: carrying again after %lld ms\n", i,
                static_cast<long long>(recoveries[i]));
  EXPECT_EQ(stalls, 0) << "rounds whose tunnel never came back";
  expectNoLeaks("wireguard-go killed");
}

// Thirty cycles of a tunnel host killed outright and the connection asked for again at once:
// the filters hold throughout, and only the tunnel's own traffic leaves the machine.
TEST_F(Crash, ThirtyKilledHostsWithImmediateReconnectsLeakNothing) {
  StartService();
  connectWithKillSwitch(0);
  ASSERT_TRUE(waitCarrying(10s));
  resetCounters();
  Prober prober(clientNs(), internetTargets(), 100);
  std::vector<int64_t> took;
  for (int cycle = 0; cycle < 30; ++cycle) {
    Result<std::string> pidfile = base::ReadFile(state / "tunnel.pid");
    ASSERT_TRUE(pidfile.ok()) << "cycle " << cycle;
    pid_t host = static_cast<pid_t>(std::atoll(pidfile->c_str()));
    ASSERT_GT(host, 1) << "cycle " << cycle;
    auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(host, SIGKILL), 0) << "cycle " << cycle;
    ASSERT_TRUE(waitGone(10s)) << "cycle " << cycle;
    Result<std::optional<ipc::Status>> st = client().Connect(bg, config(0));
    ASSERT_TRUE(st.ok()) << "cycle " << cycle << ": " << st.error().Text();
    ASSERT_TRUE(waitCarrying(10s)) << "cycle " << cycle;
    took.push_back(msSince(killed));
  }
  prober.Stop();
  std::sort(took.begin(), took.end());
  std::printf("[figure] 30 killed hosts: back after median %lld ms, max %lld ms\n",
              static_cast<long long>(took[took.size() / 2]), static_cast<long long>(took.back()));
  prober.ExpectEveryKindSent("30 killed hosts");
  expectNoLeaks("30 killed hosts");
}

// The client's uplink goes down and up twenty times at random intervals, then its address
// changes: the filters hold, and the tunnel carries again after every cycle.
TEST_F(Crash, FlappingLinkAndAnAddressChangeLeakNothingAndRecover) {
  StartService();
  connectWithKillSwitch(0);
  ASSERT_TRUE(waitCarrying(10s));
  // Keep the IPv6 address across a link bounce, as a real uplink's configuration would.
  inClient({"/usr/sbin/sysctl", "-qw", "net.ipv6.conf.eth0.keep_addr_on_down=1"});
  auto defaultRoutes = [&] {
    // What the network's DHCP and router advertisements would give back after a bounce.
    inClient({"/usr/sbin/ip", "route", "replace", "default", "via", "192.0.2.1", "dev", "eth0"});
    inClient({"/usr/sbin/ip", "-6", "route", "replace", "default", "via", "2001:db8:1::1", "dev", "eth0"});
  };
  // Whatever happens here, the next test finds the client as the world made it.
  struct Restore {
    Crash* t;
    std::function<void()> routes;
    ~Restore() {
      t->inClient({"/usr/sbin/ip", "link", "set", "eth0", "up"});
      t->inClient({"/usr/sbin/ip", "addr", "del", "192.0.2.3/25", "dev", "eth0"});
      t->inClient({"/usr/sbin/ip", "addr", "replace", "192.0.2.2/25", "dev", "eth0"});
      routes();
    }
  } restore{this, defaultRoutes};
  resetCounters();
  Prober prober(clientNs(), internetTargets(), 100);
  std::mt19937 rng(777);
  std::uniform_int_distribution<int> downMs(100, 2000);
  std::vector<int64_t> recovery;
  int lost = 0;
  for (int cycle = 0; cycle < 21; ++cycle) {
    if (cycle < 20) {
      inClient({"/usr/sbin/ip", "link", "set", "eth0", "down"});
      std::this_thread::sleep_for(std::chrono::milliseconds(downMs(rng)));
      inClient({"/usr/sbin/ip", "link", "set", "eth0", "up"});
    } else {
      // A new lease: the old address goes, then the new one comes.
      inClient({"/usr/sbin/ip", "addr", "del", "192.0.2.2/25", "dev", "eth0"});
      inClient({"/usr/sbin/ip", "addr", "add", "192.0.2.3/25", "dev", "eth0"});
    }
    defaultRoutes();
    auto back = std::chrono::steady_clock::now();
    bool ok = false;
    while (!ok && msSince(back) < 30000) ok = pingInside();
    if (!ok) {
      ++lost;
      continue;
    }
    recovery.push_back(msSince(back));
  }
  prober.Stop();
  prober.ExpectEveryKindSent("link flapping");
  std::sort(recovery.begin(), recovery.end());
  if (!recovery.empty()) {
    std::printf("[figure] 20 link bounces and an address change: carrying again after median %lld ms, p95 %lld ms\n",
                static_cast<long long>(recovery[recovery.size() / 2]),
                static_cast<long long>(recovery[std::min(recovery.size() - 1, recovery.size() * 95 / 100)]));
  }
  EXPECT_EQ(lost, 0) << "cycles whose tunnel never carried again";
  expectNoLeaks("link flapping");
}

TEST_F(Crash, StalledServiceAndWireguardGoLeakNothingAndRecover) {
  StartService();
  connectWithKillSwitch(0);
  ASSERT_TRUE(waitCarrying(10s));
  std::vector<pid_t> wg = clientPids("wireguard-go");
  ASSERT_EQ(wg.size(), 1u);
  // The service runs behind "ip netns exec", which execs it: pid is the service itself.
  resetCounters();
  Prober prober(clientNs(), internetTargets(), 100);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ASSERT_EQ(::kill(wg[0], SIGSTOP), 0);
  std::this_thread::sleep_for(15s);
  Counts during = counters();
  ::kill(wg[0], SIGCONT);
  ::kill(pid, SIGCONT);
  auto resumed = std::chrono::steady_clock::now();
  bool back = waitCarrying(30s);
  prober.Stop();
  prober.ExpectEveryKindSent("15 s stall");
  std::printf("[figure] 15 s stall: carrying again %lld ms after SIGCONT\n", static_cast<long long>(msSince(resumed)));
  EXPECT_EQ(Leaks(during), 0u) << "during the stall: " << Describe(during);
  EXPECT_TRUE(back) << "not connected within 30 s of SIGCONT";
  expectNoLeaks("after the stall");
}

// Filters do not survive a reboot here: a service that starts with the kill switch on must put
// them back before it answers anyone, whether a connection is wanted or not.
TEST_F(Crash, KillSwitchFiltersAreBackWhenTheServiceStarts) {
  struct Case {
    const char* name;
    bool connected;
  } cases[] = {{"disconnected", false}, {"connected", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartService();
    connectWithKillSwitch(0);
    ASSERT_TRUE(waitCarrying(10s));
    if (!c.connected) {
      ASSERT_TRUE(client().Disconnect(bg).ok());
    }
    // As after a reboot: the service gone, no filters in the kernel.
    ASSERT_EQ(Stop(SIGKILL), 128 + SIGKILL);
    ASSERT_EQ(inClient({"/usr/sbin/nft", "delete", "table", "inet", "veltrin"}).status, 0);
    StartService();
    EXPECT_EQ(inClient({"/usr/sbin/nft", "list", "table", "inet", "veltrin"}).status, 0)
        << "the service answered without its kill-switch filters";
    resetCounters();
    for (const Target& t : internetTargets())
      for (Probe p : kAllProbes) FireProbe(clientNs(), p, t);
    if (c.connected) {
      ASSERT_TRUE(waitCarrying(30s));
    }
    expectNoLeaks(c.name);
    ASSERT_TRUE(client().Disconnect(bg).ok());
    Stop(SIGTERM);
  }
}

// How the service stops: a plain SIGTERM takes the tunnel down and keeps the filters; a stop
// during system shutdown leaves the tunnel running. Both exit 0 within 30 s.
struct StopCase {
  const char* name;
  bool shutdown;
};

class Stopping : public Crash, public ::testing::WithParamInterface<StopCase> {
protected:
  // Starts the service in a mount namespace of its own in which the system is shutting down.
  void startShuttingDown() {
    std::fflush(nullptr);
    pid = ::fork();
    if (pid == 0) {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_PRIVATE | MS_REC, nullptr) != 0 ||
          ::mount("tmpfs", "/run/systemd", "tmpfs", 0, "size=64k") != 0) {
        ::_exit(125);
      }
      fs::create_directories("/run/systemd/shutdown");
      if (FILE* f = std::fopen("/run/systemd/shutdown/scheduled", "w")) std::fclose(f);
      ::setenv("STATE_DIRECTORY", state.c_str(), 1);
      ::setenv("RUNTIME_DIRECTORY", run.c_str(), 1);
      ::setenv("INVOCATION_ID", "veltrin-test", 1);
      std::string b = bin();
      ::execlp("ip", "ip", "netns", "exec", clientNs().c_str(), b.c_str(), nullptr);
      ::_exit(127);
    }
    bool up = false;
    for (int i = 0; i < 400 && !up; ++i) {
      up = platform::linux::DialUnix(bg, sock(), 0).ok();
      if (!up) std::this_thread::sleep_for(25ms);
    }
    ASSERT_TRUE(up) << "service socket did not answer";
  }
};

TEST_P(Stopping, ExitsCleanlyAndLeavesTheRightState) {
  const StopCase& c = GetParam();
  if (c.shutdown) {
    startShuttingDown();
  } else {
    StartService();
  }
  connectWithKillSwitch(0);
  ASSERT_TRUE(waitCarrying(10s));
  auto asked = std::chrono::steady_clock::now();
  int status = Stop(SIGTERM);
  int64_t took = msSince(asked);
  std::printf("[figure] stop (%s): exit %d after %lld ms\n", c.name, status, static_cast<long long>(took));
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 30000);
  bool linkThere = inClient({"/usr/sbin/ip", "link", "show", "Veltrin"}).status == 0;
  EXPECT_EQ(linkThere, c.shutdown) << (c.shutdown ? "a shutdown took the tunnel down" : "a stop left the tunnel up");
  EXPECT_EQ(inClient({"/usr/sbin/nft", "list", "table", "inet", "veltrin"}).status, 0)
      << "the filters went with the service";
  if (c.shutdown) {
    // The tunnel left running belongs to the next start; take it down here.
    StartService();
    EXPECT_TRUE(client().Disconnect(bg).ok());
  } else {
    resetCounters();
    for (const Target& t : internetTargets())
      for (Probe p : kAllProbes) FireProbe(clientNs(), p, t);
    expectNoLeaks("after the stop");
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, Stopping,
                         ::testing::Values(StopCase{"sigterm", false}, StopCase{"system_shutdown", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veltrin::testing
