// The tunnel end to end in a sandbox world: the controller with the standalone supervisor starts
// the real tunnel host (a driver standing in for the service executable), which runs
// wireguard-go against the sandbox's VPN servers.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "platform/linux/dns_config.h"
#include "platform/linux/host_state.h"
#include "platform/linux/interface_config.h"
#include "platform/linux/linux_tunnel.h"
#include "platform/linux/machine_protector.h"
#include "platform/linux/net_watch.h"
#include "platform/linux/netlink.h"
#include "policy/validate.h"
#include "policy/wgconf.h"
#include "tunnel/netplan.h"
#include "tunnel/sandbox_world.h"
#include "tunnel/service_tunnel.h"
#include "tunnel/tunnel_code.h"

namespace veltrin {
namespace {

namespace fs = std::filesystem;
namespace lx = platform::linux;
using namespace std::chrono_literals;
using testing::World;

// One sandbox world serves the whole suite: it is created once in SetUpTestSuite and read by every
// test for keys, addresses, servers and ping targets. It stays null if creation fails.
World* gWorld = nullptr;

class TunnelWorld : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Result<World> w = testing::CreateAndEnterWorld();
    // A failed ASSERT here only leaves SetUpTestSuite early. gWorld then stays null, and each test
    // fails at the check in SetUp instead of running without a world.
    ASSERT_TRUE(w.ok()) << w.error().Text();
    gWorld = new World(*w);
  }

  static void TearDownTestSuite() {
    // Nothing was allocated when world creation failed.
    if (!gWorld) return;
    testing::RemoveWorld(*gWorld);
    delete gWorld;
    gWorld = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(gWorld, nullptr);
    // The path depends only on the process id, so every test in one run reuses the same directory.
    // TearDown removes it so each test starts empty.
    dataDir_ = fs::temp_directory_path() / ("veltrin-tunnel-it-" + std::to_string(getpid()));
    fs::create_directories(dataDir_);
    fs::permissions(dataDir_, fs::perms::owner_all);
    std::string out;
    // Kept so that /etc/resolv.conf can be compared against it after the tunnel stops. A missing
    // file reads as an empty string on both sides.
    originalResolv_ = base::ReadFile("/etc/resolv.conf").value_or("");
    // The driver builds its protector from the config path's grandparent plus kMachineKeyFile.
    // Both sides therefore use the same key file only if the config lies two directory levels
    // under dataDir_.
    protector_ = std::make_unique<lx::MachineProtector>(dataDir_ / lx::kMachineKeyFile);
    // The host runs as VELTRIN_TUNNEL_DRIVER. Log lines reach logLine, which locks mu_ so that
    // appends and countLog never overlap.
    tunnel_ = lx::NewLinuxTunnel(dataDir_.string(), VELTRIN_TUNNEL_DRIVER, *protector_,
                                 [this](const std::string& l) { logLine(l); });
  }

  void TearDown() override {
    if (tunnel_) {
      // Every test expects a final Down to report no error, including tests that already called
      // Down or killed a process.
      EXPECT_FALSE(tunnel_->Down()) << "down at teardown";
    }
    // The driver writes service.log into the data directory, so it has to be printed before
    // remove_all deletes it.
    if (HasFailure()) std::printf("service.log:\n%s\n", base::ReadFile(dataDir_ / "service.log").value_or("").c_str());
    tunnel_.reset();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dataDir_, ec);
  }

  void logLine(const std::string& l) {
    std::lock_guard lk(mu_);
    log_.push_back(l);
  }
  size_t countLog(const std::string& line) {
    std::lock_guard lk(mu_);
    return size_t(std::count(log_.begin(), log_.end(), line));
  }

  static std::string render(const testing::WorldServer& s) {
    ipc::TunnelConfig tc;
    tc.PrivateKey = gWorld->clientPrivateKey;
    tc.Address = gWorld->clientAddress;
    tc.DNS = {gWorld->dns};
    tc.PeerPublicKey = s.publicKey;
    tc.Endpoint = s.host + ":" + std::to_string(s.port);
    tc.AllowedIPs = {"0.0.0.0/0", "::/0"};
    tc.PersistentKeepalive = 25;
    Result<policy::Config> cfg = policy::Validate(&tc, *policy::ParsePrefix("10.66.0.0/16"));
    EXPECT_TRUE(cfg.ok()) << cfg.error().Text();
    Result<std::string> text = policy::Render(*cfg, *policy::ParseAddr(s.address));
    EXPECT_TRUE(text.ok());
    return *text;
  }

  // The reason travels in the context and ends up in the log. For example, the default yields
  // "tunnel start: user connect", which the replacement test counts.
  Error up(const std::string& config, const std::string& reason = "user connect") {
    return tunnel_->Up(tunnel::WithTunnelReason(base::Context::Background(), reason), config);
  }

  // True only when ping exits 0. It sends count probes 0.2 s apart, each waiting at most 1 s, so
  // count 3 takes about 0.4 s plus the replies.
  static bool ping(const std::string& addr, int count = 1) {
    return testing::Run({"/usr/bin/ping", "-n", "-q", "-c", std::to_string(count), "-i", "0.2", "-W", "1", addr}) == 0;
  }

  // A missing or unreadable state file yields a value-initialised HostState rather than an error,
  // so callers check fields such as pid > 0.
  lx::HostState hostState() { return lx::ReadHostState(lx::HostStatePath(dataDir_.string())).value_or({}); }

  fs::path dataDir_;
  std::string originalResolv_;
  std::unique_ptr<lx::MachineProtector> protector_;
  std::unique_ptr<tunnel::Tunnel> tunnel_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(TunnelWorld, ConnectCarriesTrafficOnlyThroughTheTunnel) {
  ASSERT_FALSE(up(render(gWorld->servers[0])));
  EXPECT_TRUE(ping("10.66.0.1", 3)) << "the inside host answers through the tunnel";
  // Full-tunnel routing: the outside host is reached only through the server, which does not
  // forward, while the server's own address still carries the encrypted packets.
  EXPECT_FALSE(ping(gWorld->outsideAddress));

  // Stats is read after traffic has flowed, so the handshake time and both byte counters should
  // already be above zero.
  Result<tunnel::TunnelStats> st = tunnel_->Stats();
  ASSERT_TRUE(st.ok()) << st.error().Text();
  EXPECT_TRUE(st->Running);
  EXPECT_EQ(st->Interface, "Veltrin");
  EXPECT_GT(st->LastHandshake, 0);
  EXPECT_GT(st->RxBytes, 0u);
  EXPECT_GT(st->TxBytes, 0u);
  // A second ping between two Stats reads shows that the counters follow traffic.
  ASSERT_TRUE(ping("10.66.0.1", 2));
  Result<tunnel::TunnelStats> later = tunnel_->Stats();
  ASSERT_TRUE(later.ok());
  EXPECT_GT(later->RxBytes, st->RxBytes);
  EXPECT_GT(later->TxBytes, st->TxBytes);

  // An error from NetworkReady counts as not ready.
  EXPECT_EQ(tunnel_->NetworkReady(gWorld->clientAddress).value_or(false), true);
  std::string resolv = base::ReadFile("/etc/resolv.conf").value_or("");
  EXPECT_NE(resolv.find("nameserver " + gWorld->dns), std::string::npos) << resolv;
}

TEST_F(TunnelWorld, SecondConnectKeepsTheSameTunnelAndAnotherServerReplacesIt) {
  std::string se1 = render(gWorld->servers[0]);
  ASSERT_FALSE(up(se1));
  // The pid from the host's state file identifies which host instance is running across Up calls.
  std::int64_t firstHost = hostState().pid;
  ASSERT_GT(firstHost, 0);

  ASSERT_FALSE(up(se1));
  EXPECT_EQ(hostState().pid, firstHost) << "same configuration: not restarted";
  EXPECT_EQ(countLog("tunnel start: user connect"), 1u);

  // A different server changes the config text, so the host is replaced: the pid changes and
  // exactly one replacement line is logged.
  ASSERT_FALSE(up(render(gWorld->servers[1])));
  EXPECT_NE(hostState().pid, firstHost);
  EXPECT_EQ(countLog("tunnel stopped: replaced for a new connection"), 1u);
  EXPECT_TRUE(ping("10.66.0.1", 2)) << "through the second server";
}

TEST_F(TunnelWorld, HostKilledIsReportedStoppedAndRestartsQuickly) {
  std::string cfg = render(gWorld->servers[0]);
  ASSERT_FALSE(up(cfg));
  pid_t host = pid_t(hostState().pid);
  // SIGKILL gives the host no chance to clean up, so the controller must notice the death on its
  // own.
  ASSERT_EQ(kill(host, SIGKILL), 0);
  // One 10 s deadline covers both waits below, each polling every 20 ms.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (tunnel_->Stats().value_or({}).Running && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(tunnel_->Stats().value_or({}).Running);
  // wireguard-go ends with its host, taking the interface along.
  auto rt = lx::Rtnl::Open();
  ASSERT_TRUE(rt.ok());
  while ((*rt)->LinkIndex("Veltrin").ok() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE((*rt)->LinkIndex("Veltrin").ok());

  // Times Up returning and the first answered ping from the reconnect call, and stores the former
  // as restart_ms among the test's recorded properties.
  auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(up(cfg, "reconnect attempt 1"));
  auto running = std::chrono::steady_clock::now();
  ASSERT_TRUE(ping("10.66.0.1"));
  auto usable = std::chrono::steady_clock::now();
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  std::printf("restart after the host was killed: running in %lld ms, first ping answered after %lld ms\n",
              (long long)ms(running - start), (long long)ms(usable - start));
  RecordProperty("restart_ms", int(ms(running - start)));
}

TEST_F(TunnelWorld, DeviceCrashStopsTheHostWithItsExitCodes) {
  ASSERT_FALSE(up(render(gWorld->servers[0])));
  lx::HostState st = hostState();
  // devicePid is the device process under the host. Killing it, not the host, must make the host
  // stop itself.
  ASSERT_GT(st.devicePid, 0);
  ASSERT_EQ(kill(pid_t(st.devicePid), SIGKILL), 0);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls the host's state file until it reports kServiceStopped or 10 s pass.
  while (hostState().state != tunnel::kServiceStopped && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  st = hostState();
  EXPECT_EQ(st.state, tunnel::kServiceStopped);
  EXPECT_EQ(st.exitCode, 1u);
  EXPECT_EQ(st.specificExitCode, lx::kHostDeviceExited);
  // The host removed its rules and the resolver file on the way out.
  EXPECT_EQ(base::ReadFile("/etc/resolv.conf").value_or(""), originalResolv_);
}

TEST_F(TunnelWorld, ConfigureOnceRepairsADamagedInterface) {
  std::string text = render(gWorld->servers[0]);
  ASSERT_FALSE(up(text));
  // Parses the rendered text back so that configureOnce gets the same config the host applied.
  tunnel::WgConfig cfg = *tunnel::ParseWgConfig(text, "Veltrin");
  base::Prefix addr = tunnel::firstIPv4(cfg);
  struct Damage {
    const char* name;
    std::function<Error(lx::Rtnl&, int)> apply;
  };
  // Each case breaks one piece of the live interface's setup through netlink and expects
  // configureOnce alone to restore it.
  std::vector<Damage> cases = {
      {"address deleted", [&](lx::Rtnl& rt, int idx) { return rt.DelAddress(idx, addr); }},
      {"default route deleted",
       [&](lx::Rtnl& rt, int idx) {
         lx::NlRoute r;
         r.destination = *base::ParsePrefix("0.0.0.0/0");
         // Only the default route in the tunnel's own table through the interface is removed.
         r.table = tunnel::kTunnelTable;
         r.outputInterface = idx;
         return rt.DelRoute(r);
       }},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    // A fresh netlink handle and interface index are taken for each case.
    auto rt = lx::Rtnl::Open();
    ASSERT_TRUE(rt.ok());
    int idx = *(*rt)->LinkIndex("Veltrin");
    ASSERT_FALSE(d.apply(**rt, idx));
    // value_or(true) makes a failed readiness check fail this expectation rather than pass it.
    EXPECT_FALSE(tunnel_->NetworkReady(gWorld->clientAddress).value_or(true));
    // The saved resolver copy lives in the data directory, the same file the Down test expects to
    // be gone.
    lx::DnsConfig dns((dataDir_ / "resolv.conf.saved").string());
    ASSERT_FALSE(lx::configureOnce(cfg, &dns));
    EXPECT_TRUE(tunnel_->NetworkReady(gWorld->clientAddress).value_or(false));
    EXPECT_TRUE(ping("10.66.0.1"));
  }
}

TEST_F(TunnelWorld, IPv6FailureIsToleratedWhenIPv4IsReady) {
  std::string text = render(gWorld->servers[0]);
  ASSERT_FALSE(up(text));
  tunnel::WgConfig cfg = *tunnel::ParseWgConfig(text, "Veltrin");
  // Turning IPv6 off on the interface through procfs makes any IPv6 route write fail.
  std::ofstream("/proc/sys/net/ipv6/conf/Veltrin/disable_ipv6") << "1\n";
  auto rt = lx::Rtnl::Open();
  ASSERT_TRUE(rt.ok());
  int idx = *(*rt)->LinkIndex("Veltrin");
  tunnel::FamilyPlan v6 = tunnel::PlanFamily(tunnel::Family::V6, cfg);
  // Configuring only IPv6 exposes the failure directly. rfind(..., 0) == 0 checks that the message
  // starts with "set routes: ".
  Error direct = lx::configureFamily(**rt, idx, cfg, v6);
  ASSERT_TRUE(direct) << "the IPv6 route cannot be written with IPv6 off";
  EXPECT_EQ(direct.Text().rfind("set routes: ", 0), 0u) << direct.Text();
  // With IPv4 in place, configureOnce still reports success despite the IPv6 failure. nullptr is
  // passed for the DNS argument.
  EXPECT_FALSE(lx::configureOnce(cfg, nullptr));
  EXPECT_TRUE(ping("10.66.0.1"));
}

TEST_F(TunnelWorld, WatcherWakesOnInterfaceChangesAndStopsCleanly) {
  std::mutex mu;
  int wakes = 0, observes = 0, reconnects = 0;
  // Hooks are observe (tick), wake (change) and reconnect. Each counts under mu because the
  // watcher calls them off the test thread.
  tunnel::WatchHooks hooks{
      [&](base::SystemTime) {
        std::lock_guard lk(mu);
        observes++;
      },
      [&](base::SystemTime) {
        std::lock_guard lk(mu);
        wakes++;
      },
      [&](const base::Context&) {
        std::lock_guard lk(mu);
        reconnects++;
      },
  };
  // Snapshot order is wakes, observes, reconnects, matching atStop[0..2] below.
  auto counts = [&] {
    std::lock_guard lk(mu);
    return std::array<int, 3>{wakes, observes, reconnects};
  };
  // Started before Up so that the interface, address and route additions Up makes arrive as
  // changes.
  auto stop = lx::StartNetworkWatch(base::Context::Background(), hooks);
  ASSERT_FALSE(up(render(gWorld->servers[0])));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((counts()[0] == 0 || counts()[1] == 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  stop();
  std::array<int, 3> atStop = counts();
  EXPECT_GT(atStop[0], 0) << "the new interface, its address and routes are changes";
  EXPECT_GT(atStop[1], 0) << "the 2-second tick";
  EXPECT_EQ(atStop[2], atStop[0] + atStop[1]) << "every wake and tick is followed by a reconnect try";
  // Down removes the interface, which would produce more wakes if the watcher were still running.
  ASSERT_FALSE(tunnel_->Down());
  // Gives any late hook call time to land before the counts are compared.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(counts(), atStop) << "nothing after stop";
}

TEST_F(TunnelWorld, DownRemovesInterfaceRoutingDnsAndStoredConfiguration) {
  ASSERT_FALSE(up(render(gWorld->servers[0])));
  // The stored config must exist while the tunnel is up and be removed by Down.
  std::string stored = tunnel::TunnelConfigPath(dataDir_.string());
  ASSERT_TRUE(fs::exists(stored));
  // The tunnel must have replaced the resolver file; otherwise the restore check below proves
  // nothing.
  ASSERT_NE(base::ReadFile("/etc/resolv.conf").value_or(""), originalResolv_);

  ASSERT_FALSE(tunnel_->Down());
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_FALSE(tunnel_->Stats().value_or({}).Running);
  auto rt = lx::Rtnl::Open();
  ASSERT_TRUE(rt.ok());
  EXPECT_FALSE((*rt)->LinkIndex("Veltrin").ok()) << "interface gone";
  // Neither family may keep a rule at either tunnel priority or any route in the tunnel table.
  for (tunnel::Family f : {tunnel::Family::V4, tunnel::Family::V6}) {
    for (const lx::NlRule& r : (*rt)->Rules(f).value_or({})) {
      EXPECT_NE(r.priority, tunnel::kMainSuppressPriority);
      EXPECT_NE(r.priority, tunnel::kTunnelRulePriority);
    }
    for (const lx::NlRoute& r : (*rt)->Routes(f).value_or({})) EXPECT_NE(r.table, tunnel::kTunnelTable);
  }
  EXPECT_EQ(base::ReadFile("/etc/resolv.conf").value_or(""), originalResolv_);
  EXPECT_FALSE(fs::exists(dataDir_ / "resolv.conf.saved"));
  EXPECT_TRUE(ping(gWorld->outsideAddress)) << "traffic leaves directly again";
}

}  // namespace
}  // namespace veltrin
