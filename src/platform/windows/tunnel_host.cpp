/*
 * Runs one WireGuard tunnel for the configuration file it is given, either as the tunnel service
 * under the Service Control Manager or in the console. RunTunnel takes the tunnel name from the
 * file name, creates a manual-reset stop event and picks a mode. Both modes build a TunnelSession,
 * which reads and unseals the file, loads the driver library, creates and configures the adapter,
 * and removes it on Stop or destruction. The service path passes its state to the dispatcher's
 * callbacks through the global gRun, and the console path passes its stop event through
 * gConsoleStop; each is set only while one run lasts.
 */
#include "platform/windows/tunnel_host.h"

#include <filesystem>
#include <memory>

#include "base/files.h"
#include "platform/windows/interface_config.h"
#include "platform/windows/scm.h"
#include "platform/windows/wg_driver.h"
#include "platform/windows/win.h"
#include "tunnel/driver_config.h"
#include "tunnel/wg_config.h"

namespace veltrin::platform::windows {

namespace {

std::string tunnelServiceName(const std::string& name) { return "WireGuardTunnel$" + name; }

// A failure of the start, with the exit code the service reports for it.
struct StartError {
  // An empty error means the start succeeded; code is then 0 and unused.
  Error error;
  std::uint32_t code = 0;
};

// The running tunnel: the adapter exists and is up while this lives.
class TunnelSession {
public:
  TunnelSession(std::string name, const LogFunc& logf) : name_(std::move(name)), logf_(logf) {}
  ~TunnelSession() { Stop(); }

  // The steps run in order and the first failure returns with its exit code. An adapter already
  // created stays in adapter_, so Stop can take it down and remove it. The driver stays loaded as
  // long as the adapter holds its shared_ptr.
  StartError Start(const std::string& configPath, Protector& protector) {
    Result<tunnel::WgConfig> cfg = readConfig(configPath, protector);
    if (!cfg) return {cfg.error(), kHostConfigUnreadable};
    Result<std::shared_ptr<WgDriver>> driver = WgDriver::Load();
    if (!driver) return {driver.error(), kHostDeviceStartFailed};
    (*driver)->LogToStdLog();
    Result<std::unique_ptr<WgAdapter>> adapter = WgAdapter::Create(*driver, name_);
    if (!adapter) return {adapter.error(), kHostDeviceStartFailed};
    adapter_ = std::move(*adapter);
    std::vector<std::uint8_t> block = tunnel::driver::BuildDriverConfig(*cfg);
    Error set = adapter_->SetConfiguration(block);
    ::SecureZeroMemory(block.data(), block.size());
    if (set) return {errors::Wrap(set, "configure adapter"), kHostDeviceConfigFailed};
    if (Error e = adapter_->SetUp(true)) return {e, kHostDeviceStartFailed};
    // The controller probes the interface and repairs it once; a failure here is not fatal.
    if (Error e = configureInterface(adapter_->Luid(), *cfg)) {
      logf_("tunnel host: interface configuration failed: " + e.Text());
    }
    return {};
  }

  // Takes the adapter down and removes it (it was created by this process).
  void Stop() {
    // A second call, such as the destructor's after serviceMain's explicit Stop, does nothing
    // because adapter_ is already empty.
    if (!adapter_) return;
    if (Error e = adapter_->SetUp(false)) logf_("tunnel host: " + e.Text());
    // Resetting closes the handle, which removes the adapter this process created, even when
    // bringing it down failed.
    adapter_.reset();
  }

private:
  Result<tunnel::WgConfig> readConfig(const std::string& path, Protector& protector) {
    // Passes a limit of 1 << 20 (1,048,576) bytes to ReadFile.
    Result<std::string> sealed = base::ReadFile(std::filesystem::path(Wide(path)), 1 << 20);
    if (!sealed) return errors::Wrap(sealed.error(), "read configuration");
    Result<std::string> text = protector.Unprotect(*sealed);
    if (!text) return errors::Wrap(text.error(), "unseal configuration");
    Result<tunnel::WgConfig> cfg = tunnel::ParseWgConfig(*text, name_);
    ::SecureZeroMemory(text->data(), text->size());
    return cfg;
  }

  std::string name_;
  // Only a reference, so the LogFunc must outlive the session. Here it does, because RunTunnel's
  // logf lives for the whole run.
  const LogFunc& logf_;
  std::unique_ptr<WgAdapter> adapter_;
};

// ---- under the Service Control Manager --------------------------------------------------------

struct HostRun {
  std::string name;
  std::string configPath;
  Protector* protector = nullptr;
  const LogFunc* logf = nullptr;
  SERVICE_STATUS_HANDLE status = nullptr;
  // The last status reported. It is kept so that an interrogate request can repeat it and so that
  // check points can count up from it.
  SERVICE_STATUS current{};
  Handle stop;
  Error result;
};

// Set by runAsService before the dispatcher starts and cleared after it returns. serviceMain,
// control and report all reach the run through it.
HostRun* gRun = nullptr;

void report(DWORD state, DWORD accepted, DWORD win32Exit = NO_ERROR, DWORD specific = 0) {
  SERVICE_STATUS& s = gRun->current;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted = accepted;
  s.dwWin32ExitCode = win32Exit;
  s.dwServiceSpecificExitCode = specific;
  // Pending states promise progress within 20 seconds. The check point rises by one for each
  // pending report and returns to 0 once the service is running or stopped. For example,
  // START_PENDING gives 1, RUNNING resets it to 0, and STOP_PENDING then gives 1 again.
  s.dwWaitHint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? 20000 : 0;
  s.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : s.dwCheckPoint + 1;
  ::SetServiceStatus(gRun->status, &s);
}

// Stop and shutdown only signal the event; the wind-down and the final reports happen in
// serviceMain once its wait returns.
DWORD WINAPI control(DWORD code, DWORD, LPVOID, LPVOID) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      ::SetEvent(gRun->stop.get());
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      ::SetServiceStatus(gRun->status, &gRun->current);
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  HostRun& run = *gRun;
  run.status = ::RegisterServiceCtrlHandlerExW(Wide(tunnelServiceName(run.name)).c_str(), control, nullptr);
  if (!run.status) {
    run.result = Win32Error("register the service control handler");
    return;
  }
  // No controls are accepted while starting, so a stop request cannot arrive until the adapter is
  // up or the start has failed.
  report(SERVICE_START_PENDING, 0);
  TunnelSession session(run.name, *run.logf);
  StartError started = session.Start(run.configPath, *run.protector);
  if (started.error) {
    // Removes a partly created adapter before the service reports that it has stopped.
    session.Stop();
    run.result = started.error;
    // The service-specific code (1, 2 or 3) is what the controller reads from the stopped service.
    report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, started.code);
    return;
  }
  report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  ::WaitForSingleObject(run.stop.get(), INFINITE);
  report(SERVICE_STOP_PENDING, 0);
  session.Stop();
  report(SERVICE_STOPPED, 0);
}

Error runAsService(HostRun& run) {
  gRun = &run;
  std::wstring name = Wide(tunnelServiceName(run.name));
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
  // StartServiceCtrlDispatcherW blocks until the service stops. On success, the outcome is
  // whatever serviceMain stored in run.result.
  Error e = ::StartServiceCtrlDispatcherW(table) ? run.result : Win32Error("service dispatcher");
  gRun = nullptr;
  return e;
}

// ---- in the foreground ------------------------------------------------------------------------

HANDLE gConsoleStop = nullptr;

// Every console control event, not only Ctrl+C, sets the stop event; returning TRUE marks the
// event as handled.
BOOL WINAPI onConsoleEvent(DWORD) {
  ::SetEvent(gConsoleStop);
  return TRUE;
}

Error runInForeground(HostRun& run) {
  TunnelSession session(run.name, *run.logf);
  StartError started = session.Start(run.configPath, *run.protector);
  if (started.error) return started.error;
  (*run.logf)("tunnel host: running in the foreground; Ctrl+C stops it");
  // Published before the handler is installed, so an early Ctrl+C finds a valid event.
  gConsoleStop = run.stop.get();
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  ::WaitForSingleObject(run.stop.get(), INFINITE);
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  gConsoleStop = nullptr;
  return {};
}

}  // namespace

Error RunTunnel(const std::string& configPath, Protector& protector, const LogFunc& logf) {
  std::string file = Narrow(std::filesystem::path(Wide(configPath)).filename().wstring());
  HostRun run;
  // The tunnel name is the file name up to its first dot; for example, C:\cfg\office.conf.sealed
  // gives office. ValidTunnelName below rejects an unsuitable result.
  run.name = file.substr(0, file.find('.'));
  run.configPath = configPath;
  run.protector = &protector;
  run.logf = &logf;
  // Manual reset and initially unset, so once set it stays set for whichever wait checks it.
  run.stop = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  logf("tunnel process start");
  Error e;
  if (!tunnel::ValidTunnelName(run.name)) {
    e = errors::New("invalid tunnel configuration file name " + configPath);
  } else if (!run.stop.valid()) {
    e = Win32Error("create the stop event");
  } else {
    e = StartedAsService() ? runAsService(run) : runInForeground(run);
  }
  logf(e ? "tunnel process exit: " + e.Text() : "tunnel process exit: stopped");
  return e;
}

}  // namespace veltrin::platform::windows
