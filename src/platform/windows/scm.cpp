/*
 * Runs the process as a Windows service and installs or removes its registration with the Service
 * Control Manager. RunBackgroundService stores the parts and hands serviceMain to the dispatcher.
 * serviceMain registers handler, reports each state change, starts the host and then takes
 * controls from a queue that handler fills on the dispatcher's thread, until a stop or shutdown
 * arrives. ScmManager, ScmConnection and ScmService wrap manager and service handles behind the
 * tunnel interfaces. RegisterAndStartService and RemoveServices use them to create, reconfigure,
 * start or delete services. All service state lives in the single ServiceState, whose parts must
 * be set before the dispatcher calls serviceMain.
 */
#include "platform/windows/scm.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <tlhelp32.h>

#include "base/text.h"
#include "platform/windows/data_dir.h"
#include "platform/windows/win.h"
#include "service/filelog.h"
#include "service/stdlog.h"

namespace veltrin::platform::windows {

namespace {

// ---- the background service ------------------------------------------------------------------

struct Control {
  DWORD control;
  DWORD eventType;
};

// One instance per process, reached through state(). mu guards only queue; current holds the last
// status, which report writes and handler sends again on Interrogate.
struct ServiceState {
  const BackgroundParts* parts = nullptr;
  SERVICE_STATUS_HANDLE status = nullptr;
  SERVICE_STATUS current{};
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Control> queue;
};

ServiceState& state() {
  static ServiceState s;
  return s;
}

// The wait hint is 30 s for pending states only. The checkpoint grows with each report and drops
// to 0 at RUNNING or STOPPED: start pending sends 1, running 0, stop pending 1, stopped 0. Nothing
// is sent before status is set.
void report(DWORD st, DWORD accepted, DWORD win32Exit = NO_ERROR, DWORD specific = 0) {
  ServiceState& s = state();
  s.current.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.current.dwCurrentState = st;
  s.current.dwControlsAccepted = accepted;
  s.current.dwWin32ExitCode = win32Exit;
  s.current.dwServiceSpecificExitCode = specific;
  s.current.dwWaitHint = st == SERVICE_START_PENDING || st == SERVICE_STOP_PENDING ? 30000 : 0;
  ++s.current.dwCheckPoint;
  if (st == SERVICE_RUNNING || st == SERVICE_STOPPED) s.current.dwCheckPoint = 0;
  if (s.status) ::SetServiceStatus(s.status, &s.current);
}

// Runs on the dispatcher's thread. Interrogate is answered at once with the last status. Every
// other control is queued so the handler returns quickly, and serviceMain decides what it means.
// The handler returns NO_ERROR for each control.
DWORD WINAPI handler(DWORD control, DWORD eventType, LPVOID, LPVOID) {
  ServiceState& s = state();
  if (actionFor(control, eventType) == ControlAction::Interrogate) {
    ::SetServiceStatus(s.status, &s.current);
    return NO_ERROR;
  }
  {
    std::lock_guard lock(s.mu);
    s.queue.push_back({control, eventType});
  }
  s.cv.notify_one();
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  ServiceState& s = state();
  // Registration must come before any report, because report sends nothing while status is null.
  // If registration fails, the function returns without reporting any state.
  s.status = ::RegisterServiceCtrlHandlerExW(Wide(kServiceName).c_str(), handler, nullptr);
  if (!s.status) return;
  report(SERVICE_START_PENDING, 0);
  const BackgroundParts& parts = *s.parts;

  // The ring log is optional. Without a data directory or an openable file, ring stays null and
  // the service runs on without it. The host is destroyed before ring on every path.
  std::unique_ptr<RingLog> ring;
  if (Result<std::string> dir = EnsureDataDir()) {
    if (auto r = RingLog::Open(std::filesystem::path(*dir) / kRingLogFile, "SVC")) {
      ring = std::move(*r);
      if (parts.UseLog) parts.UseLog(*ring);
    }
  }
  service::SetEnsureDataDir([] { return EnsureDataDir(); });
  auto host = std::make_unique<service::Host>(parts.HostParts(), parts.Version);
  int code = host->Start();
  // A nonzero start code is reported as a service-specific exit code under
  // ERROR_SERVICE_SPECIFIC_ERROR.
  if (code != 0) {
    host.reset();
    report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(code));
    return;
  }
  // The handler is sent power and session events only because these flags accept them.
  report(SERVICE_RUNNING,
         SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT | SERVICE_ACCEPT_SESSIONCHANGE);
  for (;;) {
    Control c{};
    {
      std::unique_lock lock(s.mu);
      // The predicate covers spurious wakeups and controls queued before the wait began.
      s.cv.wait(lock, [&] { return !s.queue.empty(); });
      c = s.queue.front();
      s.queue.pop_front();
    }
    switch (actionFor(c.control, c.eventType)) {
      case ControlAction::Stop:
      case ControlAction::Shutdown: {
        report(SERVICE_STOP_PENDING, 0);
        // The action is worked out again to tell a system shutdown from a plain stop.
        host->Stop(actionFor(c.control, c.eventType) == ControlAction::Shutdown);
        host.reset();
        service::SetStdLogSink(nullptr);
        report(SERVICE_STOPPED, 0);
        return;
      }
      case ControlAction::Wake:
        host->Resume();
        break;
      // Any session change replaces the listener.
      case ControlAction::ReplaceListener:
        host->ReplaceListener();
        break;
      default:
        break;
    }
  }
}

// ---- the Service Control Manager as a service manager ------------------------------------------

struct ScHandle {
  SC_HANDLE h = nullptr;
  explicit ScHandle(SC_HANDLE v = nullptr) : h(v) {}
  ~ScHandle() {
    if (h) ::CloseServiceHandle(h);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
};

// Maps four manager codes to the tunnel sentinels so callers can test them with errors::Is; any
// other code becomes a plain Win32 error. The default reads the last error at the call, so it must
// follow the failed call directly.
Error scError(std::string_view op, DWORD code = ::GetLastError()) {
  switch (code) {
    case ERROR_SERVICE_DOES_NOT_EXIST:
      return errors::Wrap(tunnel::ErrServiceNotFound, op);
    case ERROR_SERVICE_ALREADY_RUNNING:
      return errors::Wrap(tunnel::ErrServiceAlreadyRunning, op);
    case ERROR_SERVICE_NOT_ACTIVE:
      return errors::Wrap(tunnel::ErrServiceNotActive, op);
    case ERROR_SERVICE_MARKED_FOR_DELETE:
      return errors::Wrap(tunnel::ErrServiceMarkedForDeletion, op);
    default:
      return Win32Error(op, code);
  }
}

std::string quoteArg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  return out + "\"";
}

// Other states, such as paused, pass through as their raw numbers.
int stateOf(DWORD st) {
  switch (st) {
    case SERVICE_STOPPED:
      return tunnel::kServiceStopped;
    case SERVICE_START_PENDING:
      return tunnel::kServiceStartPending;
    case SERVICE_STOP_PENDING:
      return tunnel::kServiceStopPending;
    case SERVICE_RUNNING:
      return tunnel::kServiceRunning;
    default:
      return static_cast<int>(st);
  }
}

// Owns the service handle and closes it on destruction.
class ScmService : public tunnel::Service {
public:
  ScmService(SC_HANDLE h, std::string name) : h_(h), name_(std::move(name)) {}
  Result<tunnel::ServiceStatus> Query() override {
    SERVICE_STATUS_PROCESS sp{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(h_.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&sp), sizeof sp, &needed)) {
      return scError("query " + name_);
    }
    tunnel::ServiceStatus st;
    st.state = stateOf(sp.dwCurrentState);
    st.exitCode = sp.dwWin32ExitCode;
    st.specificExitCode = sp.dwServiceSpecificExitCode;
    st.processId = sp.dwProcessId;
    return st;
  }
  Error Start() override {
    if (!::StartServiceW(h_.h, 0, nullptr)) return scError("start " + name_);
    return {};
  }
  Error Stop() override {
    SERVICE_STATUS st{};
    if (!::ControlService(h_.h, SERVICE_CONTROL_STOP, &st)) return scError("stop " + name_);
    return {};
  }
  // Sets demand start, the Nsi and TcpIp dependencies as a double-null-terminated list, and the
  // LocalSystem account with an empty password.
  Error Update(const tunnel::ServiceConfig& cfg) override {
    std::wstring cmd = Wide(serviceCommandLine(cfg.command));
    std::wstring display = Wide(cfg.displayName);
    if (!::ChangeServiceConfigW(h_.h, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                cmd.c_str(), nullptr, nullptr, L"Nsi\0TcpIp\0", L"LocalSystem", L"", display.c_str())) {
      return scError("update " + name_);
    }
    return {};
  }
  Error Delete() override {
    if (!::DeleteService(h_.h)) return scError("delete " + name_);
    return {};
  }
  SC_HANDLE get() const { return h_.h; }

private:
  ScHandle h_;
  std::string name_;
};

class ScmConnection : public tunnel::ServiceConnection {
public:
  explicit ScmConnection(SC_HANDLE h) : h_(h) {}
  Result<std::unique_ptr<tunnel::Service>> Open(const std::string& name) override {
    SC_HANDLE s = ::OpenServiceW(h_.h, Wide(name).c_str(), SERVICE_ALL_ACCESS);
    if (!s) return scError("open " + name);
    return std::unique_ptr<tunnel::Service>(new ScmService(s, name));
  }
  Result<std::unique_ptr<tunnel::Service>> Create(const tunnel::ServiceConfig& cfg) override {
    std::wstring cmd = Wide(serviceCommandLine(cfg.command));
    // A null account makes the service run as LocalSystem.
    SC_HANDLE s = ::CreateServiceW(h_.h, Wide(cfg.name).c_str(), Wide(cfg.displayName).c_str(), SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, cmd.c_str(),
                                   nullptr, nullptr, L"Nsi\0TcpIp\0", nullptr, nullptr);
    if (!s) return scError("create " + cfg.name);
    return std::unique_ptr<tunnel::Service>(new ScmService(s, cfg.name));
  }
  SC_HANDLE get() const { return h_.h; }

private:
  ScHandle h_;
};

class ScmManager : public tunnel::ServiceManager {
public:
  Result<std::unique_ptr<tunnel::ServiceConnection>> Connect() override {
    SC_HANDLE h = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!h) return Win32Error("connect to the service control manager");
    return std::unique_ptr<tunnel::ServiceConnection>(new ScmConnection(h));
  }
};

// Stops (20 s at most), deletes, and waits up to 5 s for the service to disappear. A service
// that does not exist counts as deleted.
Error deleteService(tunnel::ServiceConnection& conn, const std::string& name) {
  Result<std::unique_ptr<tunnel::Service>> svc = conn.Open(name);
  // A service that does not exist counts as already deleted.
  if (!svc) return errors::Is(svc.error(), tunnel::ErrServiceNotFound) ? Error{} : svc.error();
  (void)tunnel::stopAndWait(**svc, std::chrono::seconds(20), tunnel::SystemTunnelClock());
  Error del = (*svc)->Delete();
  if (del && !errors::Is(del, tunnel::ErrServiceMarkedForDeletion)) return del;
  // The handle is closed before polling, since a service marked for deletion stays listed while
  // handles to it are open.
  svc->reset();
  // 25 tries at 200 ms each give about 5 s. Success is returned even if the service is still
  // listed after that.
  for (int i = 0; i < 25; ++i) {
    Result<std::unique_ptr<tunnel::Service>> again = conn.Open(name);
    if (!again && errors::Is(again.error(), tunnel::ErrServiceNotFound)) return {};
    ::Sleep(200);
  }
  return {};
}

}  // namespace

ControlAction actionFor(DWORD control, DWORD eventType) {
  switch (control) {
    case SERVICE_CONTROL_INTERROGATE:
      return ControlAction::Interrogate;
    case SERVICE_CONTROL_STOP:
      return ControlAction::Stop;
    case SERVICE_CONTROL_SHUTDOWN:
      return ControlAction::Shutdown;
    case SERVICE_CONTROL_POWEREVENT:
      // Only resume-from-suspend events wake the host; other power events are ignored.
      return eventType == kResumeSuspend || eventType == kResumeAutomatic ? ControlAction::Wake : ControlAction::None;
    case SERVICE_CONTROL_SESSIONCHANGE:
      return ControlAction::ReplaceListener;
    default:
      return ControlAction::None;
  }
}

// parts must outlive the dispatcher. StartServiceCtrlDispatcherW blocks until the service stops
// and fails when the process was not started by the manager.
int RunBackgroundService(const BackgroundParts& parts) {
  state().parts = &parts;
  std::wstring name = Wide(kServiceName);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), serviceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherW(table)) {
    service::StdLog(Win32Error("service dispatcher").Text());
    return 1;
  }
  return 0;
}

// Finds this process's parent in a process snapshot and compares the parent's image path, ASCII
// case-folded, with services.exe in the system directory. Any failed step answers false.
bool StartedAsService() {
  DWORD self = ::GetCurrentProcessId(), parent = 0;
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return false;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL ok = ::Process32FirstW(snap.get(), &pe); ok; ok = ::Process32NextW(snap.get(), &pe)) {
    if (pe.th32ProcessID == self) {
      parent = pe.th32ParentProcessID;
      break;
    }
  }
  if (parent == 0) return false;
  Result<std::string> image = ProcessImagePath(parent);
  if (!image) return false;
  wchar_t sys[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(sys, MAX_PATH);
  // A result of MAX_PATH or more means the buffer was too small.
  if (n == 0 || n >= MAX_PATH) return false;
  std::string expected = (std::filesystem::path(std::wstring(sys, n)) / L"services.exe").string();
  return base::EqualFoldASCII(*image, expected);
}

// Quotes each argument and joins them with single spaces.
std::string serviceCommandLine(const std::vector<std::string>& command) {
  std::string out;
  for (const std::string& arg : command) {
    if (!out.empty()) out += ' ';
    out += quoteArg(arg);
  }
  return out;
}

// An existing service is stopped, for up to 30 s with the result ignored, and then reconfigured. A
// missing one is created with automatic start. Both paths then set the description, SID type and
// recovery actions, and start the service.
Error RegisterAndStartService(const std::string& exePath) {
  ScmManager m;
  Result<std::unique_ptr<tunnel::ServiceConnection>> conn = m.Connect();
  if (!conn) return conn.error();
  auto& scm = static_cast<ScmConnection&>(**conn);
  const std::wstring name = Wide(kServiceName);
  const std::wstring cmd = Wide(serviceCommandLine({exePath}));
  const wchar_t* deps = L"Nsi\0TcpIp\0";
  ScHandle svc(::OpenServiceW(scm.get(), name.c_str(), SERVICE_ALL_ACCESS));
  if (!svc.h) {
    svc.h = ::CreateServiceW(scm.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, cmd.c_str(), nullptr, nullptr, deps, nullptr,
                             nullptr);
    if (!svc.h) return scError("create service " + std::string(kServiceName));
  } else {
    // wrapped takes ownership of the first handle and closes it when this block ends. svc is
    // cleared so the two never close the same handle.
    ScmService wrapped(svc.h, kServiceName);
    (void)tunnel::stopAndWait(wrapped, std::chrono::seconds(30), tunnel::SystemTunnelClock());
    svc.h = nullptr;  // the wrapper closed it; open it again
    svc.h = ::OpenServiceW(scm.get(), name.c_str(), SERVICE_ALL_ACCESS);
    if (!svc.h) return scError("open service " + std::string(kServiceName));
    // Runs as LocalSystem with an empty password, and shows the service name as the display name.
    if (!::ChangeServiceConfigW(svc.h, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, cmd.c_str(),
                                nullptr, nullptr, deps, L"LocalSystem", L"", name.c_str())) {
      return scError("update service " + std::string(kServiceName));
    }
  }
  std::wstring description = Wide(kServiceDescription);
  SERVICE_DESCRIPTIONW desc{description.data()};
  ::ChangeServiceConfig2W(svc.h, SERVICE_CONFIG_DESCRIPTION, &desc);
  // The service gets an unrestricted service SID. The results of this call and of the description
  // call are ignored.
  SERVICE_SID_INFO sidInfo{SERVICE_SID_TYPE_UNRESTRICTED};
  ::ChangeServiceConfig2W(svc.h, SERVICE_CONFIG_SERVICE_SID_INFO, &sidInfo);
  // Three restart actions use kRecoveryDelaysMs in turn. The failure count is reset after
  // kRecoveryResetSeconds without failures.
  SC_ACTION actions[3];
  for (int i = 0; i < 3; ++i) actions[i] = SC_ACTION{SC_ACTION_RESTART, kRecoveryDelaysMs[i]};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = kRecoveryResetSeconds;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  ::ChangeServiceConfig2W(svc.h, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);  // a failure here is not fatal
  if (!::StartServiceW(svc.h, 0, nullptr)) return scError("start service " + std::string(kServiceName));
  return {};
}

// Deletes the tunnel service first and then the main one. Both are attempted, and their errors are
// joined.
Error RemoveServices() {
  ScmManager m;
  Result<std::unique_ptr<tunnel::ServiceConnection>> conn = m.Connect();
  if (!conn) return conn.error();
  std::vector<Error> errs;
  if (Error e = deleteService(**conn, kTunnelServiceName)) errs.push_back(e);
  if (Error e = deleteService(**conn, kServiceName)) errs.push_back(e);
  return errors::Join(errs);
}

std::unique_ptr<tunnel::ServiceManager> NewScmManager() { return std::make_unique<ScmManager>(); }

}  // namespace veltrin::platform::windows
