// Up-to-usable time of the tunnel (controller, supervisor, tunnel host, wireguard-go) against the
// same tunnel brought up by hand with wireguard-go, wg and ip, each timed from the first step to
// the first answered ping through the tunnel, in one sandbox world. Prints both medians and the
// ratio after the benchmark table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "platform/linux/linux_tunnel.h"
#include "platform/linux/machine_protector.h"
#include "policy/validate.h"
#include "policy/wgconf.h"
#include "tunnel/sandbox_world.h"
#include "tunnel/tunnel_code.h"

namespace {

namespace fs = std::filesystem;
namespace lx = veltrin::platform::linux;
using veltrin::testing::Run;
using veltrin::testing::World;
using Clock = std::chrono::steady_clock;

// Times how long the tunnel takes to become usable, brought up once by the tunnel code and once by
// a shell script, inside one sandbox world. main checks for root, creates and enters the world,
// and copies it into gWorld before any benchmark runs, since both benchmarks read it. Each
// benchmark appends its per-iteration milliseconds to gOurs or gByHand. After the world is
// removed, the medians and their ratio are printed.
World gWorld;
std::vector<double> gOurs, gByHand;

// Sends a single ping with a 2 s timeout. An exit status of 0 counts as usable.
bool pingInside() { return Run({"/usr/bin/ping", "-n", "-q", "-c", "1", "-W", "2", "10.66.0.1"}) == 0; }

// Builds the configuration for the first server. The results of Validate and Render are
// dereferenced without checks.
std::string rendered() {
  const auto& s = gWorld.servers[0];
  veltrin::ipc::TunnelConfig tc;
  tc.PrivateKey = gWorld.clientPrivateKey;
  tc.Address = gWorld.clientAddress;
  tc.DNS = {gWorld.dns};
  tc.PeerPublicKey = s.publicKey;
  tc.Endpoint = s.host + ":" + std::to_string(s.port);
  tc.AllowedIPs = {"0.0.0.0/0", "::/0"};
  tc.PersistentKeepalive = 25;
  auto cfg = veltrin::policy::Validate(&tc, *veltrin::policy::ParsePrefix("10.66.0.0/16"));
  return *veltrin::policy::Render(*cfg, *veltrin::policy::ParseAddr(s.address));
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_VeltrinUp(benchmark::State& state) {
  // A per-process directory readable only by its owner, because the machine key file is kept
  // there.
  fs::path dir = fs::temp_directory_path() / ("veltrin-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  lx::MachineProtector protector(dir / lx::kMachineKeyFile);
  auto tunnel = lx::NewLinuxTunnel(dir.string(), VELTRIN_TUNNEL_DRIVER, protector, [](const std::string&) {});
  std::string cfg = rendered();
  auto ctx = veltrin::tunnel::WithTunnelReason(veltrin::base::Context::Background(), "user connect");
  // Only Up and the ping are timed. Down runs after t1, so teardown is excluded.
  for (auto _ : state) {
    auto t0 = Clock::now();
    veltrin::Error e = tunnel->Up(ctx, cfg);
    bool usable = !e && pingInside();
    auto t1 = Clock::now();
    if (!usable) {
      // On failure, reports the error text and stops; the failed iteration's time is not recorded.
      state.SkipWithError(e ? e.Text().c_str() : "no answer through the tunnel");
      break;
    }
    // Manual time must be given in seconds, hence milliseconds divided by 1000.
    state.SetIterationTime(ms(t1 - t0) / 1000);
    gOurs.push_back(ms(t1 - t0));
    tunnel->Down();
  }
  fs::remove_all(dir);
}

// What a person would type: start the daemon, give it the key and peer, address, MTU, link up,
// full-tunnel routing with a mark and a table of its own, and the resolver.
std::string byHandScript(const std::string& ifname, const std::string& keyFile) {
  // set -e makes any failing step give the script a non-zero status. The daemon runs in the
  // background, its PID is saved next to the key file, and the script polls "wg show" every 10 ms
  // until the interface exists.
  const auto& s = gWorld.servers[0];
  return "set -e\n"
         "WG_PROCESS_FOREGROUND=1 wireguard-go -f " +
         ifname +
         " </dev/null >/dev/null 2>&1 &\n"
         "echo $! > " +
         keyFile +
         ".pid\n"
         "until wg show " +
         ifname +
         " >/dev/null 2>&1; do sleep 0.01; done\n"
         "wg set " +
         ifname + " private-key " + keyFile + " fwmark 51820 peer " + s.publicKey + " endpoint " + s.address + ":" +
         std::to_string(s.port) +
         " allowed-ips 0.0.0.0/0,::/0 persistent-keepalive 25\n"
         "ip address add " +
         gWorld.clientAddress + " dev " + ifname +
         "\n"
         "ip link set mtu 1420 up dev " +
         ifname +
         "\n"
         "ip -4 route add 0.0.0.0/0 dev " +
         ifname +
         " table 51820\n"
         "ip -4 rule add not fwmark 51820 table 51820 priority 32761\n"
         "ip -4 rule add table main suppress_prefixlength 0 priority 32760\n"
         "echo 'nameserver " +
         gWorld.dns + "' > /etc/resolv.conf\n";
}

// Kills the daemon by its saved PID, then deletes both rules by priority and ignores failures. The
// route in table 51820 needs no separate deletion.
std::string byHandTeardown(const std::string& keyFile) {
  return "kill $(cat " + keyFile +
         ".pid); sleep 0.1\n"
         "ip -4 rule del priority 32761 || true\nip -4 rule del priority 32760 || true\n";
}

void BM_ByHand(benchmark::State& state) {
  // "vb" plus at most five digits stays well under the 15-character limit for Linux interface
  // names.
  std::string ifname = "vb" + std::to_string(getpid() % 100000);
  std::string keyFile = (fs::temp_directory_path() / ("veltrin-bench-key-" + std::to_string(getpid()))).string();
  {
    // The temporary ofstream is flushed and closed at the end of the statement, before the
    // permissions change.
    std::ofstream(keyFile) << gWorld.clientPrivateKey << "\n";
    fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write);
  }
  // The script overwrites resolv.conf, so the saved contents are written back after every
  // iteration. Unreadable contents are saved as empty.
  std::string resolv = veltrin::base::ReadFile("/etc/resolv.conf").value_or("");
  for (auto _ : state) {
    auto t0 = Clock::now();
    bool usable = Run({"/bin/bash", "-c", byHandScript(ifname, keyFile)}) == 0 && pingInside();
    auto t1 = Clock::now();
    // Teardown runs outside the timed span, and it runs even when setup failed.
    Run({"/bin/bash", "-c", byHandTeardown(keyFile)});
    std::ofstream("/etc/resolv.conf") << resolv;
    if (!usable) {
      state.SkipWithError("the tunnel made by hand did not carry traffic");
      break;
    }
    state.SetIterationTime(ms(t1 - t0) / 1000);
    gByHand.push_back(ms(t1 - t0));
  }
  fs::remove(keyFile);
  fs::remove(keyFile + ".pid");
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // For an even count this takes the upper middle value: with 10 values it returns index 5, the
  // sixth smallest.
  return v[v.size() / 2];
}

}  // namespace

// Ten iterations each, timed by hand with SetIterationTime.
BENCHMARK(BM_VeltrinUp)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByHand)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // The root check comes before Initialize, so without root the program exits with status 0 and
  // runs nothing.
  if (getuid() != 0) {
    std::printf("bench_connect: needs root (network namespaces); skipped\n");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  veltrin::Result<World> w = veltrin::testing::CreateAndEnterWorld();
  if (!w) {
    std::fprintf(stderr, "bench_connect: %s\n", w.error().Text().c_str());
    return 1;
  }
  gWorld = *w;
  benchmark::RunSpecifiedBenchmarks();
  veltrin::testing::RemoveWorld(gWorld);
  double ours = median(gOurs), hand = median(gByHand);
  std::printf("\nUp to usable tunnel, median of %zu/%zu runs: veltrin %.1f ms, by hand %.1f ms, ratio %.2f\n",
              gOurs.size(), gByHand.size(), ours, hand, hand > 0 ? ours / hand : 0.0);
  benchmark::Shutdown();
  return 0;
}
