// The development backend on loopback (plain HTTP, no VPN servers attached) through the real
// API client: sign-in latency (dominated by the Argon2id password check), configuration fetch,
// device registration (one SQLite transaction with a full sync), and sign-ins per second with
// many clients at once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "account/wgkey.h"
#include "api/client.h"
#include "api/curl_doer.h"
#include "base/files.h"
#include "devbackend/server.h"

namespace {

using namespace veltrin;
namespace fs = std::filesystem;

class MemoryTokens : public api::TokenStore {
public:
  std::optional<api::Tokens> Tokens() override {
    std::lock_guard lk(mu_);
    return t_;
  }
  Error SaveTokens(const api::Tokens& t) override {
    std::lock_guard lk(mu_);
    t_ = t;
    return {};
  }
  void ClearTokens() override {
    std::lock_guard lk(mu_);
    t_.reset();
  }

private:
  std::mutex mu_;
  std::optional<api::Tokens> t_;
};

struct Fixture {
  Fixture() {
    char tmpl[] = "/tmp/veltrin-devbackend-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // One server, so that configurations can be asked for; its socket does not exist, and the
    // backend only reaches it to add peers (which then fails at once).
    std::string servers = R"({"servers":[{"id":1,"name":"se1","country_code":"SE","city":"Stockholm",)"
                          R"("endpoint":"se1.vpn.veltrin.test:51820","public_key":")" +
                          account::X25519().Generate()->PublicKey +
                          R"(","uapi_socket":"/nonexistent/se1.sock","dns":"10.66.0.1"}]})";
    (void)base::WriteFileAtomic(dir / "servers.json", servers);
    devbackend::Options o;
    o.dataDir = dir / "data";
    o.seedFile = std::string(VELTRIN_SOURCE_DIR) + "/tools/devbackend/seed.json";
    o.serversFile = dir / "servers.json";
    o.logRequests = false;
    backend = std::move(*devbackend::Backend::Create(o));
    port = *backend->Bind();
    thread = std::thread([this] { backend->Serve(); });
  }
  ~Fixture() {
    backend->Stop();
    thread.join();
    fs::remove_all(dir);
  }
  std::unique_ptr<api::Client> client(MemoryTokens& store) const {
    auto c = std::make_unique<api::Client>();
    c->BaseURL = api::ParseURL("http://127.0.0.1:" + std::to_string(port) + "/").value();
    c->HTTP = std::make_shared<api::CurlDoer>();
    c->Store = &store;
    return c;
  }

  fs::path dir;
  std::unique_ptr<devbackend::Backend> backend;
  int port = 0;
  std::thread thread;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

const base::Context ctx = base::Context::Background();

void BM_Login(benchmark::State& state) {
  MemoryTokens store;
  auto c = fixture().client(store);
  for (auto _ : state) {
    if (!c->Login(ctx, "demo@veltrin.test", "veltrin-demo", "", "Bench")) state.SkipWithError("login failed");
  }
}
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_ConfigFetch(benchmark::State& state) {
  MemoryTokens store;
  auto c = fixture().client(store);
  c->Login(ctx, "bulk@veltrin.test", "veltrin-demo", "", "Bench");
  Result<api::Device> d = c->RegisterDevice(ctx, "Bench", account::X25519().Generate()->PublicKey);
  if (!d) return state.SkipWithError("registration failed");
  for (auto _ : state) {
    if (!c->Config(ctx, d->ID, 1)) state.SkipWithError("config failed");
  }
  c->DeleteDevice(ctx, d->ID);
}
BENCHMARK(BM_ConfigFetch)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RegisterDevice(benchmark::State& state) {
  MemoryTokens store;
  auto c = fixture().client(store);
  c->Login(ctx, "bulk@veltrin.test", "veltrin-demo", "", "Bench");
  std::vector<std::string> keys;
  for (int i = 0; i < 400; ++i) keys.push_back(account::X25519().Generate()->PublicKey);
  std::vector<std::int64_t> made;
  size_t i = 0;
  for (auto _ : state) {
    Result<api::Device> d = c->RegisterDevice(ctx, "Bench", keys[i++ % keys.size()]);
    if (!d)
      state.SkipWithError("registration failed");
    else
      made.push_back(d->ID);
  }
  for (std::int64_t id : made) c->DeleteDevice(ctx, id);
}
BENCHMARK(BM_RegisterDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

// Sign-ins from many clients at once; items per second is the sustained rate.
void BM_ConcurrentLogins(benchmark::State& state) {
  MemoryTokens store;
  auto c = fixture().client(store);
  for (auto _ : state) {
    if (!c->Login(ctx, "demo@veltrin.test", "veltrin-demo", "", "Bench")) state.SkipWithError("login failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConcurrentLogins)->Threads(8)->Threads(32)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
