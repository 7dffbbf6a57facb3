// The controller against a scripted service manager and a fake clock.
#include "tunnel/service_tunnel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "platform/fake/clock.h"
#include "platform/fake/protector.h"
#include "tunnel/tunnel_code.h"

namespace veltrin::tunnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A and B differ only in the endpoint, which is enough for the controller to treat B as a
// different tunnel.
const char* kConfigA =
    "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.66.12.7/32\n"
    "DNS = 10.66.0.1\nMTU = 1420\n\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
    "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 198.51.100.10:51820\n";
const char* kConfigB =
    "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.66.12.7/32\n"
    "DNS = 10.66.0.1\nMTU = 1420\n\n[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
    "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = 203.0.113.10:51821\n";

using FakeClock = platform::fake::SteppedClock;
using FakeProtector = platform::fake::TaggedProtector;

// One scripted service; the connection hands out views of it.
struct Script {
  // Whether Open finds the service; Create sets it and a successful Delete clears it.
  bool registered = false;
  // The last configuration passed to Create or Update.
  ServiceConfig config;
  ServiceStatus status;
  int afterStart = kServiceRunning;  // the state a start leads to
  // Copied into status before the state is set, so its exit codes survive a start that ends in
  // stopped.
  ServiceStatus stoppedWith;         // exit codes of a start that ends in "stopped"
  // When false, Stop succeeds but the status stays unchanged, so the controller waits for a stop
  // that never comes.
  bool stopWorks = true;
  // Each one, when set, is returned by its own call: Start, Connect or Query.
  Error startError, connectError, queryError;
  // Call counters; starts and stops also count calls that fail.
  int starts = 0, stops = 0, creates = 0, updates = 0;
};

class FakeService : public Service {
public:
  explicit FakeService(Script& s) : s_(s) {}
  Result<ServiceStatus> Query() override {
    if (s_.queryError) return s_.queryError;
    return s_.status;
  }
  Error Start() override {
    // Counted before the error check.
    s_.starts++;
    if (s_.startError) return s_.startError;
    if (s_.afterStart == kServiceStopped) {
      s_.status = s_.stoppedWith;
    }
    s_.status.state = s_.afterStart;
    return {};
  }
  Error Stop() override {
    s_.stops++;
    // Stopping an already stopped service fails with ErrServiceNotActive, and the call is still
    // counted.
    if (s_.status.state == kServiceStopped) return ErrServiceNotActive;
    // A working stop resets status to its default value.
    if (s_.stopWorks) s_.status = ServiceStatus{};
    return {};
  }
  Error Update(const ServiceConfig& c) override {
    s_.updates++;
    s_.config = c;
    return {};
  }
  Error Delete() override {
    // Deleting an unregistered service fails with ErrServiceMarkedForDeletion.
    if (!s_.registered) return ErrServiceMarkedForDeletion;
    s_.registered = false;
    return {};
  }

private:
  Script& s_;
};

// Manager and connection in one object: every connection forwards here, so all views share the one
// Script.
class FakeManager : public ServiceManager, public ServiceConnection {
public:
  explicit FakeManager(Script& s) : s_(s) {}
  Result<std::unique_ptr<ServiceConnection>> Connect() override {
    if (s_.connectError) return s_.connectError;
    // The returned connection keeps a raw pointer to this manager and must not outlive it.
    struct Conn : ServiceConnection {
      FakeManager* m;
      Result<std::unique_ptr<Service>> Open(const std::string& n) override { return m->Open(n); }
      Result<std::unique_ptr<Service>> Create(const ServiceConfig& c) override { return m->Create(c); }
    };
    auto c = std::make_unique<Conn>();
    c->m = this;
    return std::unique_ptr<ServiceConnection>(std::move(c));
  }
  Result<std::unique_ptr<Service>> Open(const std::string& name) override {
    // Only the tunnel service name is known; any other name, or an unregistered service, gives
    // ErrServiceNotFound wrapped with the name.
    if (!s_.registered || name != kTunnelServiceName) return errors::Wrap(ErrServiceNotFound, name);
    return std::unique_ptr<Service>(new FakeService(s_));
  }
  Result<std::unique_ptr<Service>> Create(const ServiceConfig& c) override {
    s_.creates++;
    s_.registered = true;
    s_.config = c;
    return std::unique_ptr<Service>(new FakeService(s_));
  }

private:
  Script& s_;
};

class ServiceTunnelTest : public ::testing::Test {
public:
  void SetUp() override {
    // One directory per process and test name keeps parallel or repeated runs apart; TearDown
    // removes it.
    dir_ = fs::temp_directory_path() / ("veltrin-ctl-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Each call builds a new ServiceTunnel and replaces the previous one. The callbacks read fixture
  // members at call time, so tests can change ready_, device_ and the others after make().
  ServiceTunnel& make() {
    ServiceTunnelDeps d;
    d.dataDir = dir_.string();
    d.executablePath = [] { return Result<std::string>(std::string("/opt/veltrin/veltrin-service")); };
    d.services = &manager_;
    d.protector = &protector_;
    d.logf = [this](const std::string& l) { log_.push_back(l); };
    // Records each question as "name prefix" and answers with ready_.
    d.networkReadyName = [this](const std::string& name, const base::Prefix& p) {
      readyAsked_.push_back(name + " " + p.String());
      return ready_;
    };
    // Counts repairs. With configureFixes_ set, a repair makes the network ready; it returns
    // configureError_ either way.
    d.configureOnce = [this](const WgConfig&) {
      configures_++;
      if (configureFixes_) ready_ = true;
      return configureError_;
    };
    // The argument is ignored; each read returns the current device_.
    d.readDevice = [this](std::int64_t) { return device_; };
    d.clock = &clock_;
    tunnel_ = std::make_unique<ServiceTunnel>(std::move(d));
    return *tunnel_;
  }

  Error up(const std::string& text, const std::string& reason = "user connect") {
    // The reason travels in the context and appears in the controller's log lines.
    return tunnel_->Up(WithTunnelReason(base::Context::Background(), reason), text);
  }
  bool logged(const std::string& line) const { return std::find(log_.begin(), log_.end(), line) != log_.end(); }
  // Seconds shown by the fake clock since its zero point, which is how long the controller waited.
  double elapsedSeconds() const { return std::chrono::duration<double>(clock_.now.time_since_epoch()).count(); }

  fs::path dir_;
  // Declared before manager_, which holds a reference to it and so must be initialised after it.
  Script script_;
  FakeManager manager_{script_};
  FakeProtector protector_;
  FakeClock clock_;
  std::vector<std::string> log_, readyAsked_;
  bool ready_ = true, configureFixes_ = false;
  int configures_ = 0;
  Error configureError_;
  // Starts as an empty device, so Stats works without setup.
  Result<UapiDevice> device_ = UapiDevice{};
  std::unique_ptr<ServiceTunnel> tunnel_;
};

TEST_F(ServiceTunnelTest, FirstUpRegistersStoresSealedAndStarts) {
  ServiceTunnel& t = make();
  ASSERT_FALSE(up(kConfigA));
  EXPECT_EQ(script_.creates, 1);
  EXPECT_EQ(script_.config.name, "WireGuardTunnel$Veltrin");
  EXPECT_EQ(script_.config.displayName, "Veltrin tunnel");
  EXPECT_EQ(script_.config.command,
            (std::vector<std::string>{"/opt/veltrin/veltrin-service", "/tunnel", t.confPath()}));
  EXPECT_EQ(t.confPath(), (dir_ / "Configurations" / "Veltrin.conf.sealed").string());
  // The fake protector seals by prefixing "sealed:", so the file shows the exact text that was
  // stored.
  EXPECT_EQ(base::ReadFile(t.confPath()).value_or(""), std::string("sealed:") + kConfigA);
  EXPECT_EQ(script_.starts, 1);
  EXPECT_EQ(t.applied(), kConfigA);
  // Readiness is asked once, with the interface name and the configuration's address.
  EXPECT_EQ(readyAsked_, std::vector<std::string>{"Veltrin 10.66.12.7/32"});
  // The whole log is compared, so any extra or reordered line fails.
  EXPECT_EQ(log_, (std::vector<std::string>{
                      "tunnel start requested: user connect",
                      "tunnel is stopped; it will be started once (user connect)",
                      "tunnel start: user connect",
                      "tunnel up: service running, address and default route present (user connect)",
                  }));
}

TEST_F(ServiceTunnelTest, SecondConnectKeepsOrReplacesTheRunningTunnel) {
  ServiceTunnel& t = make();
  ASSERT_FALSE(up(kConfigA));
  ASSERT_FALSE(up(kConfigA));
  EXPECT_EQ(script_.stops, 0);
  EXPECT_EQ(script_.starts, 1);
  // Two Up calls give one create and one update: the first registers the service, the second
  // rewrites the registration.
  EXPECT_EQ(script_.updates, 1) << "the registration is rewritten each time";
  EXPECT_TRUE(logged("tunnel already running; waiting for the address and default route (user connect)"));

  // A different configuration under a user reason stops the running service and starts it again.
  ASSERT_FALSE(up(kConfigB));
  EXPECT_EQ(script_.stops, 1);
  EXPECT_EQ(script_.starts, 2);
  EXPECT_TRUE(logged("tunnel stop: user connect is replacing the running tunnel"));
  EXPECT_TRUE(logged("tunnel stopped: replaced for a new connection"));
  EXPECT_EQ(t.applied(), kConfigB);
  EXPECT_EQ(base::ReadFile(t.confPath()).value_or(""), std::string("sealed:") + kConfigB);
}

TEST_F(ServiceTunnelTest, ReconnectFindingTheTunnelRunningOnlyWaits) {
  make();
  ASSERT_FALSE(up(kConfigA));
  // Under a reconnect reason a running tunnel is not replaced, even though the configuration
  // differs.
  ASSERT_FALSE(up(kConfigB, "reconnect attempt 2"));
  EXPECT_EQ(script_.stops, 0);
  EXPECT_EQ(script_.starts, 1);
  EXPECT_TRUE(logged("tunnel already running; waiting for the address and default route (reconnect attempt 2)"));
}

TEST_F(ServiceTunnelTest, StartFailuresMapToTheirCodes) {
  struct Case {
    const char* name;
    std::function<void(ServiceTunnelTest&)> setup;
    const char* text;  // the error text, or nullptr to skip
    const char* code;
    const char* line;  // a log line that must be there
  };
  std::vector<Case> cases = {
      {"stopped during start",
       [](ServiceTunnelTest& t) {
         t.script_.afterStart = kServiceStopped;
         t.script_.stoppedWith = ServiceStatus{kServiceStopped, 0, 1, 0};
       },
       "tunnel stopped: exit 0/1", "tunnel_stopped", "tunnel stopped while starting: exit 0/1 (user connect)"},
      {"never running", [](ServiceTunnelTest& t) { t.script_.afterStart = kServiceStartPending; },
       "tunnel did not start in time", "tunnel_timeout", "tunnel did not reach running within 20s (user connect)"},
      {"service manager unavailable", [](ServiceTunnelTest& t) { t.script_.connectError = errors::New("no scm"); },
       "no scm", "tunnel_failed", "tunnel start failed: service manager unavailable (user connect)"},
      {"start refused", [](ServiceTunnelTest& t) { t.script_.startError = errors::New("access denied"); },
       "start tunnel service: access denied", "tunnel_failed", "tunnel start failed: access denied (user connect)"},
      {"query fails", [](ServiceTunnelTest& t) { t.script_.queryError = errors::New("rpc down"); }, "rpc down",
       "tunnel_failed", nullptr},
  };
  // Each case starts from a fresh Script, an empty log and a new tunnel, so earlier cases leave no
  // state behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = Script{};
    log_.clear();
    c.setup(*this);
    ServiceTunnel& t = make();
    Error e = up(kConfigA);
    // The error text must match exactly, including the prefix added for a refused start.
    EXPECT_EQ(e.Text(), c.text);
    EXPECT_EQ(TunnelCode(e), c.code);
    if (c.line) {
      EXPECT_TRUE(logged(c.line));
    }
    // A failed start leaves nothing recorded as applied.
    EXPECT_EQ(t.applied(), "");
  }
}

TEST_F(ServiceTunnelTest, UnreadableConfigurationIsRefusedBeforeAnyServiceWork) {
  make();
  Error e = up("[Interface]\nPrivateKey = nope\n");
  EXPECT_TRUE(errors::Is(e, ErrTunnelConfigRejected));
  EXPECT_EQ(TunnelCode(e), "tunnel_config");
  // The position counts the [Interface] header as the first line.
  EXPECT_EQ(e.Text(), "tunnel configuration rejected: line 2: invalid PrivateKey");
  // The rejection happens before the service manager is touched.
  EXPECT_EQ(script_.creates, 0);
  EXPECT_TRUE(logged("tunnel start refused: configuration could not be read (user connect)"));
}

TEST_F(ServiceTunnelTest, RunningWithoutAddressIsRepairedOnceThenLeftRunning) {
  ready_ = false;
  make();
  // The address never appears. One repair is tried, the wait runs out after about 25 s on the fake
  // clock, and the service is not stopped.
  Error e = up(kConfigA, "reconnect attempt 1");
  EXPECT_EQ(TunnelCode(e), "tunnel_address");
  EXPECT_EQ(configures_, 1);
  EXPECT_NEAR(elapsedSeconds(), 25.0, 1.0);
  EXPECT_EQ(script_.stops, 0);
  EXPECT_EQ(script_.status.state, kServiceRunning);
  EXPECT_TRUE(
      logged("tunnel running but address or default route still missing; applying them once (reconnect attempt 1)"));
  EXPECT_TRUE(
      logged("tunnel address or default route still missing; leaving the service running (reconnect attempt 1)"));

  // A repair that works ends the wait at once; a failing repair is logged and waited out.
  log_.clear();
  // The clock and script are reset for a fresh run, and make() rebuilds the tunnel.
  clock_.now = {};
  configureFixes_ = true;
  script_ = Script{};
  make();
  EXPECT_FALSE(up(kConfigA));
  EXPECT_TRUE(logged("tunnel up: address and default route present after one apply (user connect)"));

  log_.clear();
  ready_ = false;
  configureFixes_ = false;
  configureError_ = errors::New("set address: permission denied");
  script_ = Script{};
  make();
  EXPECT_EQ(TunnelCode(up(kConfigA)), "tunnel_address");
  EXPECT_TRUE(logged("tunnel address apply failed: set address: permission denied (user connect)"));
}

TEST_F(ServiceTunnelTest, CancelledWaitIsATimeout) {
  ready_ = false;
  make();
  auto [ctx, cancel] = base::Context::WithCancel(WithTunnelReason(base::Context::Background(), "user connect"));
  int sleeps = 0;
  // The context is cancelled during the third sleep of the wait; the cancel function is captured
  // by pointer.
  clock_.onSleep = [&, c = &cancel] {
    if (++sleeps == 3) (*c)();
  };
  Error e = tunnel_->Up(ctx, kConfigA);
  // A cancelled wait maps to the timeout code, with the context's message in the text.
  EXPECT_EQ(TunnelCode(e), "tunnel_timeout");
  EXPECT_EQ(e.Text(), "tunnel did not start in time: context canceled");
  EXPECT_TRUE(logged("tunnel start cancelled while waiting (user connect)"));
}

TEST_F(ServiceTunnelTest, DownStopsDeletesTheStoredFileAndKeepsTheRegistration) {
  ServiceTunnel& t = make();
  // Down with nothing running succeeds and only logs.
  ASSERT_FALSE(t.Down());
  EXPECT_TRUE(logged("tunnel already absent"));

  ASSERT_FALSE(up(kConfigA));
  log_.clear();
  ASSERT_FALSE(t.Down());
  EXPECT_EQ(log_, (std::vector<std::string>{"tunnel service stop requested", "tunnel stopped"}));
  // The sealed file is removed and nothing counts as applied, but the service stays registered for
  // the next Up.
  EXPECT_FALSE(fs::exists(t.confPath()));
  EXPECT_EQ(t.applied(), "");
  EXPECT_TRUE(script_.registered);

  ASSERT_FALSE(up(kConfigA));
  // Stop calls now succeed without stopping, so Down waits on the fake clock until it gives up
  // near 20 s.
  script_.stopWorks = false;
  Error e = t.Down();
  EXPECT_TRUE(errors::Is(e, ErrServiceStopTimeout));
  EXPECT_TRUE(logged("tunnel stop failed: service did not stop in time"));
  EXPECT_NEAR(elapsedSeconds(), 20.0, 0.5);
}

TEST_F(ServiceTunnelTest, StatsSumPeersAndTakeTheNewestHandshake) {
  ServiceTunnel& t = make();
  Result<TunnelStats> none = t.Stats();
  ASSERT_TRUE(none.ok());
  // Before any Up the tunnel reports not running.
  EXPECT_FALSE(none->Running);

  ASSERT_FALSE(up(kConfigA));
  UapiDevice dev;
  dev.peers.resize(2);
  // Each counter is summed over the two peers (10 + 1 and 20 + 2), and the later handshake,
  // 1700000500, wins.
  dev.peers[0] = UapiPeer{{}, 10, 20, 1700000000, 0, "", {}, 0};
  dev.peers[1] = UapiPeer{{}, 1, 2, 1700000500, 9, "", {}, 0};
  device_ = dev;
  Result<TunnelStats> st = t.Stats();
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st->Running);
  EXPECT_EQ(st->Interface, "Veltrin");
  EXPECT_EQ(st->RxBytes, 11u);
  EXPECT_EQ(st->TxBytes, 22u);
  EXPECT_EQ(st->LastHandshake, 1700000500);

  dev.peers.resize(1);
  // With the only peer never handshaken, the result is 0.
  dev.peers[0].lastHandshakeSec = 0;
  device_ = dev;
  EXPECT_EQ(t.Stats()->LastHandshake, 0);
  // A failing device read still reports running, with zero counters.
  device_ = errors::New("no socket");
  EXPECT_TRUE(t.Stats()->Running);
  EXPECT_EQ(t.Stats()->RxBytes, 0u);
}

TEST_F(ServiceTunnelTest, NetworkReadyParsesTheAddress) {
  ServiceTunnel& t = make();
  EXPECT_FALSE(t.NetworkReady("not-a-prefix").ok());
  // An IPv6 address is answered false without calling networkReadyName.
  Result<bool> v6 = t.NetworkReady("fd00::2/128");
  ASSERT_TRUE(v6.ok());
  EXPECT_FALSE(*v6);
  EXPECT_TRUE(readyAsked_.empty());
  EXPECT_TRUE(*t.NetworkReady("10.66.12.7/32"));
  EXPECT_EQ(readyAsked_, std::vector<std::string>{"Veltrin 10.66.12.7/32"});
}

TEST_F(ServiceTunnelTest, DeleteServiceStopsAndRemoves) {
  auto conn = manager_.Connect();
  ASSERT_TRUE(conn.ok());
  // Deleting a service that is not registered is not an error.
  EXPECT_FALSE(deleteService(**conn, kTunnelServiceName, clock_));
  make();
  ASSERT_FALSE(up(kConfigA));
  // With the service running, deleteService stops it once and then unregisters it.
  EXPECT_FALSE(deleteService(**conn, kTunnelServiceName, clock_));
  EXPECT_FALSE(script_.registered);
  EXPECT_EQ(script_.stops, 1);
}

TEST(ServiceStateName, NamesTheStates) {
  EXPECT_EQ(serviceStateName(1), "stopped");
  EXPECT_EQ(serviceStateName(2), "start pending");
  EXPECT_EQ(serviceStateName(3), "stop pending");
  EXPECT_EQ(serviceStateName(4), "running");
  // Values outside 1 to 4 print as "state N".
  EXPECT_EQ(serviceStateName(7), "state 7");
}

TEST_F(ServiceTunnelTest, ConfigurationsMustBeAPlainDirectory) {
  fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  // Configurations is a symbolic link to a directory with 0755 permissions, and the controller
  // must refuse it rather than follow it.
  fs::create_directory_symlink(elsewhere, dir_ / "Configurations");
  make();
  Error e = up(kConfigA);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("is not a plain directory"), std::string::npos) << e.Text();
  // The link's target was neither made private nor written to, and no tunnel was started.
  EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read |
                                                                      fs::perms::group_exec | fs::perms::others_read |
                                                                      fs::perms::others_exec);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(script_.starts, 0);

  fs::remove(dir_ / "Configurations");
  // A regular file in its place must be refused too.
  std::ofstream(dir_ / "Configurations") << "x";
  EXPECT_TRUE(up(kConfigA));
}

}  // namespace
}  // namespace veltrin::tunnel
