// The Windows composition root of the service program: the Windows implementations plugged into
// the portable host, the command line and the installation steps.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <filesystem>
#include <memory>

#include "parts.h"
#include "parts_common.h"
#include "platform/windows/caller.h"
#include "platform/windows/data_dir.h"
#include "platform/windows/dpapi_protector.h"
#include "platform/windows/interface_config.h"
#include "platform/windows/killswitch_wfp.h"
#include "platform/windows/net.h"
#include "platform/windows/pipe.h"
#include "platform/windows/ring_log.h"
#include "platform/windows/scm.h"
#include "platform/windows/system_resolver.h"
#include "platform/windows/tunnel_host.h"
#include "platform/windows/wg_driver.h"
#include "platform/windows/win.h"
#include "service/auth.h"
#include "service/filelog.h"
#include "service/stdlog.h"
#include "tunnel/service_tunnel.h"

namespace veltrin::cmd {
namespace {

namespace fs = std::filesystem;
namespace pw = platform::windows;

// Each call builds a client on a fresh pipe dialer.
ipc::Client serviceClient() { return ipc::Client(pw::PipeDialer()); }

// The running tunnel's peers, read through the driver library from the adapter.
Result<tunnel::UapiDevice> readAdapter(std::int64_t) {
  // The int64 argument is unused, and the adapter is always looked up by the fixed tunnel name.
  // The steps run Load, then Open, then Peers, and the error of the first step that fails is
  // returned.
  Result<std::shared_ptr<pw::WgDriver>> driver = pw::WgDriver::Load();
  if (!driver) return driver.error();
  Result<std::unique_ptr<pw::WgAdapter>> adapter = pw::WgAdapter::Open(*driver, tunnel::kTunnelName);
  if (!adapter) return adapter.error();
  return (*adapter)->Peers();
}

// One DPAPI protector and one service-control manager serve every tunnel and store built from
// these parts. scm_ is created together with the object.
class WindowsParts {
public:
  service::HostParts HostParts();
  service::CommandParts CommandParts();
  service::InstallParts InstallParts();

private:
  pw::SystemResolver resolver_;
  pw::DpapiProtector protector_;
  std::unique_ptr<tunnel::ServiceManager> scm_ = pw::NewScmManager();
};

service::HostParts WindowsParts::HostParts() {
  service::HostParts p;
  p.EnsureDataDir = [] { return pw::EnsureDataDir(); };
  // The ServiceTunnel borrows scm_ and protector_ by raw pointer, so the WindowsParts must outlive
  // every tunnel it makes.
  p.NewTunnel = [this](const std::string& dir) -> std::unique_ptr<tunnel::Tunnel> {
    tunnel::ServiceTunnelDeps d;
    d.dataDir = dir;
    // An empty executable path becomes an error here instead of being passed on.
    d.executablePath = []() -> Result<std::string> {
      std::string exe = pw::ExePath();
      if (exe.empty()) return errors::New("executable path unknown");
      return exe;
    };
    d.services = scm_.get();
    d.protector = &protector_;
    d.logf = [](const std::string& s) { service::logLine(s); };
    d.networkReadyName = pw::interfaceReady;
    d.configureOnce = pw::configureOnce;
    d.readDevice = readAdapter;
    return std::make_unique<tunnel::ServiceTunnel>(std::move(d));
  };
  // The dir argument does not choose the key: every store is sealed with the same member
  // protector.
  p.NewStore = [this](const std::string& dir) -> std::unique_ptr<service::SessionStore> {
    return std::make_unique<SealedSessionStore>(protector_, dir);
  };
  // The watcher is driven by interface-change notifications registered through
  // pw::registerInterfaceChanges.
  p.StartWatch = [](const base::Context& ctx, service::Manager& m) {
    return tunnel::startWatch(ctx, WatchHooksFor(m), pw::registerInterfaceChanges);
  };
  // The pipe's security descriptor is built from the users allowed for the data directory. Without
  // a data directory, no listener is made.
  p.Listen = []() -> Result<std::unique_ptr<ipc::Listener>> {
    Result<std::string> dir = pw::DataDir();
    if (!dir) return dir.error();
    auto l = pw::PipeListener::Listen(pw::kPipeName, service::buildPipeSDDL(pw::allowedUserSIDs(*dir)));
    if (!l) return l.error();
    return std::unique_ptr<ipc::Listener>(std::move(*l));
  };
  p.Authorize = pw::Authorize();
  p.CallerKey = pw::CallerKey;
  // GetTickCount64 counts milliseconds, and dividing by 1000 truncates: 125999 ms reads as 125 s.
  p.Uptime = [] { return std::chrono::seconds(::GetTickCount64() / 1000); };
  p.ApplyKillSwitch = pw::ApplyKillSwitch;
  p.KillSwitchSurvivesReboot = true;  // persistent WFP objects
  p.ReadServiceLog = [](const std::string& dir) { return pw::readServiceLog(dir); };
  p.Resolver = &resolver_;
  UseServiceLogs(p);
  return p;
}

// Returns false when the process token cannot be opened or queried, or when it reports no
// elevation.
bool elevated() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  pw::Handle token(raw);
  TOKEN_ELEVATION e{};
  DWORD size = 0;
  return ::GetTokenInformation(token.get(), TokenElevation, &e, sizeof e, &size) && e.TokenIsElevated != 0;
}

service::InstallParts WindowsParts::InstallParts() {
  service::InstallParts p;
  p.Elevated = elevated;
  p.EnsureDataDir = [] { return pw::EnsureDataDir(); };
  p.DataDir = [] { return pw::DataDir(); };
  p.ExeDir = [] { return pw::ExeDir(); };
  p.Resolver = &resolver_;
  p.RecordInstaller = [](const std::string& dir) { return pw::recordInstallerOwner(dir); };
  p.RegisterAndStart = [] { return pw::RegisterAndStartService(pw::ExePath()); };
  p.RemoveServices = [] { return pw::RemoveServices(); };
  p.ClearKillSwitch = [] { return pw::clearKillSwitch(); };
  // The directory is ignored; every caller gets the one member protector.
  p.Protector = [this](const std::string&) -> platform::Protector& { return protector_; };
  return p;
}

// Windows adds no update command; only the shared commands are wired.
service::CommandParts WindowsParts::CommandParts() { return CommonCommandParts(InstallParts(), serviceClient); }

}  // namespace

bool StartedAsService() { return pw::StartedAsService(); }

int RunBackgroundService() {
  // As function statics, parts and bg outlive this call, and the HostParts lambda reaches parts
  // without capturing it.
  static WindowsParts parts;
  static pw::BackgroundParts bg;
  bg.UseLog = LogToRing<pw::RingLog>;
  bg.HostParts = [] { return parts.HostParts(); };
  bg.Version = service::kServiceVersion;
  return pw::RunBackgroundService(bg);
}

int RunTunnelHost(const std::string& configPath) {
  // The data directory is the parent of the configuration's folder.
  fs::path dataDir = fs::path(pw::Wide(configPath)).parent_path().parent_path();
  // For a configuration at D\cfg\t.conf the ring log goes in D. If the log cannot be opened, no
  // sink is set and logging goes on without the ring.
  std::unique_ptr<pw::RingLog> ring;
  if (auto r = pw::RingLog::Open(dataDir / pw::kRingLogFile, "TUN")) {
    ring = std::move(*r);
    LogToRing(*ring);
  }
  // Gives the service code its data-directory function while the tunnel runs.
  service::SetEnsureDataDir([] { return pw::EnsureDataDir(); });
  // The configuration at configPath is read with a fresh DPAPI protector, the same kind the
  // service seals with.
  pw::DpapiProtector protector;
  Error e = pw::RunTunnel(configPath, protector, [](const std::string& s) { service::logLine(s); });
  if (e) service::StdLog(e.Text());  // into the ring log, for the diagnostics
  // The sink is cleared before ring is destroyed at return, so that the sink never writes into a
  // destroyed ring, as LogToRing requires.
  service::SetStdLogSink(nullptr);
  // Started by hand, the reason goes to standard error as well.
  if (e && !pw::StartedAsService()) service::StdLog(e.Text());
  // The exit status is 1 on any error and 0 otherwise.
  return e ? 1 : 0;
}

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // parts lives for the whole command run, which keeps valid the this pointer captured by its
  // closures.
  WindowsParts parts;
  return service::RunCommand(args, parts.CommandParts(), out, err);
}

}  // namespace veltrin::cmd
