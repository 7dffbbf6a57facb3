// The whole path on one machine: the real service in the sandbox's client namespace brings a
// real WireGuard tunnel up to a sandbox VPN server and traffic flows through it.
#include <fstream>

#include "base/files.h"
#include "base/json.h"
#include "service_process_fixture.h"

namespace veltrin::testing {
namespace {

using namespace std::chrono_literals;

// The sandbox instance of this test program: its own, so concurrent runs never share a world.
const std::string kInstance = "e" + std::to_string(::getpid() % 100000);

// The sandbox's facts, parsed once per suite; the client namespace and each server's connect
// request come from them.
struct World {
  base::Json facts;
  std::string clientNs() const { return facts["namespaces"]["client"]; }
  ipc::TunnelConfig config(int server) const { return SandboxTunnelConfig(facts, server); }
};

std::string sandbox() { return std::string(VELTRIN_SOURCE_DIR) + "/scripts/sandbox"; }

class TunnelE2E : public ServiceProcess {
protected:
  static void SetUpTestSuite() {
    // A failed sandbox only clears ready: each test then fails in SetUp with one message.
    RunResult up = runProgram({"/bin/bash", sandbox(), "--instance", kInstance, "up"}, {});
    ready = up.status == 0;
    if (!ready) {
      std::fprintf(stderr, "sandbox up failed: %s%s\n", up.out.c_str(), up.err.c_str());
      return;
    }
    // The facts file is written by the sandbox script for this instance.
    world.facts = base::Json::parse(*base::ReadFile("/run/veltrin-sandbox/world-" + kInstance + ".json"));
  }
  static void TearDownTestSuite() { runProgram({"/bin/bash", sandbox(), "--instance", kInstance, "down"}, {}); }

  void SetUp() override {
    ServiceProcess::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(ready) << "the sandbox world did not come up";
    // The allow-list must trust the servers before the service starts, and the service runs in the
    // client namespace, so its tunnel lives there.
    ASSERT_FALSE(TrustSandboxServers(state));
    Start(world.clientNs());
  }
  void TearDown() override {
    // Stop sets pid to -1, so only a still-running service is signalled; SIGTERM comes before the
    // base TearDown's SIGKILL.
    if (pid > 0) Stop(SIGTERM);  // a stop takes the tunnel down
    ServiceProcess::TearDown();
  }

  RunResult inClient(const std::vector<std::string>& cmd) {
    std::vector<std::string> argv{"/usr/sbin/ip", "netns", "exec", world.clientNs()};
    argv.insert(argv.end(), cmd.begin(), cmd.end());
    return runProgram(argv, {});
  }
  bool pingInside() { return inClient({"/usr/bin/ping", "-c", "1", "-W", "2", "10.66.0.1"}).status == 0; }
  // An empty string stands for an unreadable tunnel.state.
  std::string tunnelHostPid() {
    Result<std::string> s = base::ReadFile(state / "tunnel.state");
    return s ? *s : std::string();
  }

  static inline World world;
  static inline bool ready = false;
};

TEST_F(TunnelE2E, ConnectCarriesTrafficAndDisconnectCleansUp) {
  ipc::Client c = client();
  auto start = std::chrono::steady_clock::now();
  Result<std::optional<ipc::Status>> st = c.Connect(bg, world.config(0));
  ASSERT_TRUE(st.ok()) << st.error().Text();
  // The connect time is printed for information; no test depends on it.
  std::printf(
      "connect took %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
  EXPECT_EQ((*st)->State, "connected");
  EXPECT_EQ((*st)->Interface, "Veltrin");
  EXPECT_EQ((*st)->Endpoint, "198.51.100.10:51820");
  EXPECT_TRUE(pingInside());

  Result<std::optional<ipc::Status>> after = c.Status(bg);
  ASSERT_TRUE(after.ok());
  // A handshake and received bytes show the peer answered; the second ping must then raise RxBytes
  // further.
  EXPECT_GT((*after)->LastHandshake, 0);
  EXPECT_GT((*after)->RxBytes, 0u);
  std::uint64_t rx = (*after)->RxBytes;
  EXPECT_TRUE(pingInside());
  EXPECT_GT((*c.Status(bg))->RxBytes, rx);

  // The same configuration again: the running tunnel is kept.
  std::string host = tunnelHostPid();
  ASSERT_TRUE(c.Connect(bg, world.config(0)).ok());
  // Unchanged tunnel.state shows the tunnel host was not restarted.
  EXPECT_EQ(tunnelHostPid(), host);
  // Another server replaces it.
  Result<std::optional<ipc::Status>> other = c.Connect(bg, world.config(1));
  ASSERT_TRUE(other.ok()) << other.error().Text();
  EXPECT_EQ((*other)->Endpoint, "203.0.113.10:51821");
  EXPECT_TRUE(pingInside());

  Result<std::optional<ipc::Status>> down = c.Disconnect(bg);
  ASSERT_TRUE(down.ok()) << down.error().Text();
  EXPECT_EQ((*down)->State, "disconnected");
  // After a disconnect the interface, fwmark rules and sealed configuration are gone, and the ping
  // fails.
  EXPECT_NE(inClient({"/usr/sbin/ip", "link", "show", "Veltrin"}).status, 0) << "interface left behind";
  RunResult rules = inClient({"/usr/sbin/ip", "rule", "show"});
  EXPECT_EQ(rules.out.find("fwmark"), std::string::npos) << rules.out;
  EXPECT_FALSE(fs::exists(state / "Configurations" / "Veltrin.conf.sealed"));
  EXPECT_FALSE(pingInside());
}

}  // namespace
}  // namespace veltrin::testing
