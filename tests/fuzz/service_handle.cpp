// Arbitrary payloads through the manager's request handler over a scripted tunnel: no crash, and
// every answer is a valid response that fits a frame and decodes strictly.
#include <functional>
#include <memory>
#include <string>

#include "ipc/protocol.h"
#include "service/manager.h"

namespace {

using namespace veltrin;

// Starts succeed for about half of the configurations (decided by the text, so an input always
// takes the same path), which lets requests reach the connected and kill-switch paths.
class QuietTunnel : public tunnel::Tunnel {
public:
  Error Down() override {
    running = false;
    return {};
  }
  Result<bool> NetworkReady(const std::string&) override { return true; }
  Result<tunnel::TunnelStats> Stats() override {
    tunnel::TunnelStats s;
    s.Running = running;
    if (running) s.Interface = "Veltrin";
    return s;
  }
  Error Up(const base::Context&, const std::string& config) override {
    running = std::hash<std::string>{}(config) % 2 == 0;
    return running ? Error{} : errors::New("no tunnel here");
  }
  bool running = false;
};

class NoResolver : public policy::Resolver {
public:
  Result<std::vector<policy::Addr>> LookupNetIP(const base::Context&, std::string_view, std::string_view) override {
    return std::vector<policy::Addr>{*policy::ParseAddr("198.51.100.10")};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  static QuietTunnel tun;
  static NoResolver resolver;
  static service::Manager* m = [] {
    auto* mgr = new service::Manager();
    mgr->Tunnel = &tun;
    mgr->Resolver = &resolver;
    mgr->LoadAllowlist = [] { return policy::Parse(R"({"version":1,"hosts":["*.vpn.veltrin.test"],"ips":[]})"); };
    mgr->Uptime = [] { return std::chrono::seconds(1000); };
    mgr->ApplyKillSwitch = [](bool, const std::optional<base::AddrPort>&, const std::vector<base::Addr>&) {
      return Error{};
    };
    return mgr;
  }();
  ipc::Response r = m->Handle(base::Context::Background(), std::string_view(reinterpret_cast<const char*>(data), size));
  std::string out = base::Marshal(ipc::ToJSON(r));
  if (out.size() > ipc::kMaxFrame) __builtin_trap();
  ipc::Response back;
  if (ipc::DecodeStrict(out, back)) __builtin_trap();
  if (!r.OK && r.Error.empty()) __builtin_trap();
  return 0;
}
