// One status request through the client, the socket, the caller check as the service wires it
// (the per-user connection key, then the access gate and identification of the caller), the
// frame code and the manager, against a raw Unix-socket echo of the same request and answer
// sizes in the same run; then 256 clients at once. Prints both times, their ratio and the
// failures of the concurrent run. Run it as root or as a user logind reports as logged on (the
// gate refuses anyone else, and the run then fails).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "ipc/client.h"
#include "platform/linux/peer_identity.h"
#include "platform/linux/unix_socket.h"
#include "service/manager.h"

namespace {

using namespace veltrin;
namespace fs = std::filesystem;
namespace pl = platform::linux;

class IdleTunnel : public tunnel::Tunnel {
public:
  Error Down() override { return {}; }
  Result<bool> NetworkReady(const std::string&) override { return true; }
  Result<tunnel::TunnelStats> Stats() override { return tunnel::TunnelStats{}; }
  Error Up(const base::Context&, const std::string&) override { return {}; }
};

// Accepts connections and hands each to serve on its own thread until destroyed.
class Server {
public:
  Server(const std::string& path, std::function<void(pl::UnixConn&)> serve) : serve_(std::move(serve)) {
    listener_ = *pl::UnixListener::Listen(path, 0600);
    thread_ = std::thread([this] {
      for (;;) {
        auto c = listener_->AcceptUnix();
        if (!c) return;
        std::thread([this, conn = std::shared_ptr<pl::UnixConn>(std::move(*c))] { serve_(*conn); }).detach();
      }
    });
  }
  ~Server() {
    listener_->Close();
    thread_.join();
  }

private:
  std::function<void(pl::UnixConn&)> serve_;
  std::unique_ptr<pl::UnixListener> listener_;
  std::thread thread_;
};

struct World {
  World() {
    dir = fs::temp_directory_path() / ("vt-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    manager.Tunnel = &tunnel;
    manager.Uptime = [] { return std::chrono::seconds(1000); };
    // The service's own gate, over this run's data folder (the installer is the running user).
    pl::AuthorizeOptions gate;
    gate.dataDir = [d = dir.string()]() -> Result<std::string> { return d; };
    if (::getuid() != 0) (void)pl::WriteInstallerUid(dir, ::getuid());
    manager.Authorize = pl::Authorize(gate);
    service = std::make_unique<Server>((dir / "svc.sock").string(), [this](pl::UnixConn& c) {
      benchmark::DoNotOptimize(pl::CallerKey(c));  // the per-user connection count's key
      manager.ServeConn(base::Context::Background(), c);
    });
    // The request and answer sizes of a status call, for the raw echo.
    ipc::Request req{1, "status", std::nullopt, std::nullopt};
    requestBytes = 4 + base::Marshal(ipc::ToJSON(req)).size();
    ipc::Response resp;
    resp.OK = true;
    resp.Status = ipc::Status{"disconnected"};
    answerBytes = 4 + base::Marshal(ipc::ToJSON(resp)).size();
    echo = std::make_unique<Server>((dir / "echo.sock").string(), [this](pl::UnixConn& c) {
      std::vector<std::uint8_t> in(requestBytes), out(answerBytes, 'x');
      if (base::ReadFull(c, in)) return;
      (void)c.Write(out);
    });
  }
  ~World() {
    service.reset();
    echo.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
  IdleTunnel tunnel;
  service::Manager manager;
  size_t requestBytes = 0, answerBytes = 0;
  std::unique_ptr<Server> service, echo;
};

World& world() {
  static World w;
  return w;
}

void BM_ClientStatus(benchmark::State& state) {
  ipc::Client client(pl::DialPipe((world().dir / "svc.sock").string(), ::getuid()));
  for (auto _ : state) {
    auto st = client.Status(base::Context::Background());
    if (!st) {
      state.SkipWithError(st.error().Text().c_str());
      break;
    }
  }
}
BENCHMARK(BM_ClientStatus)->UseRealTime();

void BM_RawEcho(benchmark::State& state) {
  std::string path = (world().dir / "echo.sock").string();
  std::vector<std::uint8_t> req(world().requestBytes, 'r'), resp(world().answerBytes);
  for (auto _ : state) {
    auto c = pl::DialUnix(base::Context::Background(), path, std::nullopt);
    if (!c || (*c)->Write(req) || base::ReadFull(**c, resp)) state.SkipWithError("echo failed");
  }
}
BENCHMARK(BM_RawEcho)->UseRealTime();

class Capture : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ns;
};

// One status call and one raw echo after the other, many times: the medians of both and their
// ratio. Alternating keeps a loaded machine's drift out of the ratio; the medians keep its
// scheduling spikes out of the figures.
struct Paired {
  double status = 0, echo = 0;
};
Paired pairedMedians(int pairs) {
  ipc::Client client(pl::DialPipe((world().dir / "svc.sock").string(), ::getuid()));
  std::string path = (world().dir / "echo.sock").string();
  std::vector<std::uint8_t> req(world().requestBytes, 'r'), resp(world().answerBytes);
  std::vector<double> st, ec;
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < pairs; ++i) {
    auto t0 = Clock::now();
    if (!client.Status(base::Context::Background()).ok()) return {};
    auto t1 = Clock::now();
    {
      // Closed inside the timed span, as the client closes its connection before it returns.
      auto c = pl::DialUnix(base::Context::Background(), path, std::nullopt);
      if (!c || (*c)->Write(req) || base::ReadFull(**c, resp)) return {};
    }
    auto t2 = Clock::now();
    st.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    ec.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  return {median(st), median(ec)};
}

int concurrentFailures(int clients) {
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  std::string path = (world().dir / "svc.sock").string();
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      ipc::Client client(pl::DialPipe(path, ::getuid()));
      if (!client.Status(base::Context::Background()).ok()) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Capture rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  double ours = rep.ns["BM_ClientStatus/real_time"], raw = rep.ns["BM_RawEcho/real_time"];
  if (raw > 0)
    std::printf("status round trip %.1f us, raw echo %.1f us, ratio %.2f\n", ours / 1000, raw / 1000, ours / raw);
  Paired p = pairedMedians(3000);
  if (p.echo > 0) {
    std::printf("alternating, medians of 3000 pairs: status %.1f us, raw echo %.1f us, ratio %.2f\n", p.status, p.echo,
                p.status / p.echo);
  }
  int failures = concurrentFailures(256);
  std::printf("256 concurrent clients: %d failures\n", failures);
  benchmark::Shutdown();
  return failures == 0 ? 0 : 1;
}
