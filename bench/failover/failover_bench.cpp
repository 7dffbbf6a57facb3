// Failover time of the service: in a sandbox world of its own, the real veltrin-service brings a
// tunnel up; once the tunnel has run past its start grace, wireguard-go is killed and an ICMP
// prober inside the client namespace (an echo request every millisecond) times how long it takes until
// an echo sent after the kill is answered through the tunnel. Several rounds; prints each time
// and the median.
//
//   bench_failover [--rounds N] [--service PATH] [--log 1]
//   (PATH: another build of the service to compare; --log 1 prints the service log at the end)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "ipc/client.h"
#include "platform/linux/unix_socket.h"
#include "service_process/run_program.h"
#include "service_process/sandbox_service.h"

namespace {

using namespace veltrin;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kInstance = "f" + std::to_string(::getpid() % 100000);
// The grace after a start during which a dead tunnel is not restarted, plus a margin.
constexpr auto kPastGrace = 22s;

std::string sandbox() { return std::string(VELTRIN_SOURCE_DIR) + "/scripts/sandbox"; }

std::uint16_t checksum(const void* data, size_t len) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) sum += std::uint32_t(p[i] << 8 | p[i + 1]);
  if (len % 2) sum += std::uint32_t(p[len - 1] << 8);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return htons(std::uint16_t(~sum));
}

// Echo requests to addr from inside the namespace, every millisecond (the time until traffic
// flows is measured to within that step).
class Prober {
public:
  Prober(const std::string& netns, const std::string& addr) {
    // The socket belongs to the namespace it is made in; the bench itself goes back to its own
    // (the sandbox's teardown ends every process it finds inside the client namespace).
    int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int ns = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) std::perror("setns");
    if (ns >= 0) ::close(ns);
    fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (own < 0 || ::setns(own, CLONE_NEWNET) != 0) std::perror("setns back");
    if (own >= 0) ::close(own);
    dst_.sin_family = AF_INET;
    ::inet_pton(AF_INET, addr.c_str(), &dst_.sin_addr);
  }
  ~Prober() { ::close(fd_); }

  // Sends from the next sequence number on until one of them is answered or limit passes; the
  // time from start to the answer.
  std::optional<Clock::duration> untilAnswered(Clock::time_point start, Clock::duration limit) {
    std::uint16_t first = seq_;
    while (Clock::now() - start < limit) {
      send();
      auto until = Clock::now() + 1ms;
      while (Clock::now() < until) {
        pollfd p{fd_, POLLIN, 0};
        auto left = std::max<std::int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count(), 0);
        timespec ts{time_t(left / 1000000000), long(left % 1000000000)};
        if (::ppoll(&p, 1, &ts, nullptr) <= 0) continue;
        char buf[1500];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < ssize_t(sizeof(iphdr) + sizeof(icmphdr))) continue;
        const auto* ip = reinterpret_cast<const iphdr*>(buf);
        const auto* icmp = reinterpret_cast<const icmphdr*>(buf + ip->ihl * 4);
        if (icmp->type != ICMP_ECHOREPLY || ntohs(icmp->un.echo.id) != id_) continue;
        if (std::uint16_t(ntohs(icmp->un.echo.sequence) - first) < std::uint16_t(seq_ - first)) {
          return Clock::now() - start;
        }
      }
    }
    return std::nullopt;
  }

private:
  void send() {
    icmphdr h{};
    h.type = ICMP_ECHO;
    h.un.echo.id = htons(id_);
    h.un.echo.sequence = htons(seq_++);
    h.checksum = checksum(&h, sizeof h);
    ::sendto(fd_, &h, sizeof h, 0, reinterpret_cast<const sockaddr*>(&dst_), sizeof dst_);
  }

  int fd_ = -1;
  sockaddr_in dst_{};
  std::uint16_t id_ = std::uint16_t(::getpid());
  std::uint16_t seq_ = 0;
};

// wireguard-go's process id as the tunnel host recorded it; 0 when unknown.
pid_t devicePid(const fs::path& state) {
  Result<std::string> s = base::ReadFile(state / "tunnel.state");
  if (!s) return 0;
  base::Json j = base::Json::parse(*s, nullptr, false);
  if (!j.is_object() || !j.contains("device_pid")) return 0;
  return pid_t(j["device_pid"].get<std::int64_t>());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  bool showLog = false;
  std::string service = std::string(VELTRIN_BIN_DIR) + "/veltrin-service";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--service") service = argv[i + 1];
    if (a == "--log") showLog = std::string(argv[i + 1]) == "1";
  }
  if (::geteuid() != 0) {
    std::printf("bench_failover: needs root (network namespaces); skipped\n");
    return 0;
  }
  if (testing::runProgram({"/bin/bash", sandbox(), "--instance", kInstance, "up"}, {}).status != 0) {
    std::fprintf(stderr, "bench_failover: sandbox up failed\n");
    return 1;
  }
  base::Json facts = base::Json::parse(*base::ReadFile("/run/veltrin-sandbox/world-" + kInstance + ".json"));
  std::string clientNs = facts["namespaces"]["client"];

  fs::path root = fs::temp_directory_path() / ("vt-failover-" + std::to_string(::getpid()));
  fs::path state = root / "state", runDir = root / "run";
  fs::create_directories(runDir);
  (void)testing::TrustSandboxServers(state);
  std::fflush(nullptr);
  pid_t svc = ::fork();
  if (svc == 0) {
    ::setenv("STATE_DIRECTORY", state.c_str(), 1);
    ::setenv("RUNTIME_DIRECTORY", runDir.c_str(), 1);
    ::setenv("INVOCATION_ID", "veltrin-bench", 1);
    ::execlp("ip", "ip", "netns", "exec", clientNs.c_str(), service.c_str(), nullptr);
    ::_exit(127);
  }
  std::string sock = (runDir / "service.sock").string();
  base::Context bg = base::Context::Background();
  bool up = false;
  for (int i = 0; i < 400 && !up; ++i) {
    up = platform::linux::DialUnix(bg, sock, 0).ok();
    if (!up) std::this_thread::sleep_for(25ms);
  }
  std::vector<double> times;
  int status = 1;
  if (!up) {
    std::fprintf(stderr, "bench_failover: the service did not answer\n");
  } else {
    ipc::Client client(platform::linux::DialPipe(sock, 0));
    Result<std::optional<ipc::Status>> st = client.Connect(bg, testing::SandboxTunnelConfig(facts, 0));
    if (!st || !*st || (*st)->State != "connected") {
      std::fprintf(stderr, "bench_failover: connect failed: %s\n", st ? "not connected" : st.error().Text().c_str());
    } else {
      Prober probe(clientNs, "10.66.0.1");
      status = 0;
      for (int r = 0; r < rounds; ++r) {
        std::this_thread::sleep_for(kPastGrace);
        pid_t dev = devicePid(state);
        if (dev <= 0 || !probe.untilAnswered(Clock::now(), 5s)) {
          std::fprintf(stderr, "bench_failover: round %d: no working tunnel to kill\n", r + 1);
          status = 1;
          break;
        }
        auto killed = Clock::now();
        ::kill(dev, SIGKILL);
        std::optional<Clock::duration> back = probe.untilAnswered(killed, 60s);
        if (!back) {
          std::fprintf(stderr, "bench_failover: round %d: traffic did not come back within 60 s\n", r + 1);
          status = 1;
          break;
        }
        double ms = std::chrono::duration<double, std::milli>(*back).count();
        times.push_back(ms);
        std::printf("round %d: traffic back %.0f ms after wireguard-go was killed\n", r + 1, ms);
        std::fflush(stdout);
      }
      (void)client.Disconnect(bg);
    }
  }
  ::kill(svc, SIGTERM);
  ::waitpid(svc, nullptr, 0);
  testing::runProgram({"/bin/bash", sandbox(), "--instance", kInstance, "down"}, {});
  if (showLog) std::printf("%s", base::ReadFile(state / "service.log").value_or("(no service log)\n").c_str());
  fs::remove_all(root);
  if (!times.empty()) {
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::printf("failover (%s): median %.0f ms of %zu rounds, min %.0f, max %.0f\n", service.c_str(),
                sorted[sorted.size() / 2], sorted.size(), sorted.front(), sorted.back());
  }
  return status;
}
