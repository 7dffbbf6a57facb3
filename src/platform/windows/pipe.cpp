#include "platform/windows/pipe.h"

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "ipc/client.h"

namespace veltrin::platform::windows {

namespace {

long long toNs(base::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Error timeoutError() {
  static const Error e = errors::WithText(errors::ErrDeadlineExceeded, "i/o timeout");
  return e;
}
Error closedError() {
  static const Error e = errors::New("use of closed pipe");
  return e;
}

// Milliseconds left until the deadline (INFINITE without one, 0 once it passed).
DWORD waitMs(long long deadlineNs) {
  if (deadlineNs == 0) return INFINITE;
  long long left = deadlineNs - toNs(base::Clock::now());
  if (left <= 0) return 0;
  long long ms = (left + 999'999) / 1'000'000;
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// Room for a whole frame each way: a refused caller is answered before its request is read, so
// with no room the two writes would wait on each other until the deadline.
constexpr DWORD kPipeBuffer = 64 * 1024;

// Pipe names this process listens on, so that a replacement listener may join its own pipe.
std::mutex ownedMu;
std::multiset<std::wstring>& owned() {
  static std::multiset<std::wstring> names;
  return names;
}

struct LocalSD {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ~LocalSD() {
    if (sd) ::LocalFree(sd);
  }
};

Error parseSDDL(const std::string& sddl, LocalSD& out) {
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1, &out.sd, nullptr)) {
    return Win32Error("security descriptor");
  }
  return {};
}

}  // namespace

PipeConn::PipeConn(HANDLE pipe, bool server)
    : pipe_(pipe), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), server_(server) {}

PipeConn::~PipeConn() {
  Close();
  if (server_) drain();
}

void PipeConn::drain() {
  // The client may still be writing its request and has not read our answer yet: once the
  // server's handle is gone it can do neither, so a refused caller would never see
  // "unauthorized". Wait for the client to hang up, reading whatever it still sends, for a
  // short while at most.
  if (!event_.valid()) return;
  const auto until = base::Clock::now() + kDrainLimit;
  std::uint8_t buf[512];
  for (;;) {
    OVERLAPPED ov{};
    ov.hEvent = event_.get();
    ::ResetEvent(event_.get());
    DWORD done = 0;
    BOOL ok = ::ReadFile(pipe_.get(), buf, sizeof buf, &done, &ov);
    if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
      if (::WaitForSingleObject(event_.get(), waitMs(toNs(until))) == WAIT_TIMEOUT) ::CancelIoEx(pipe_.get(), &ov);
      ok = ::GetOverlappedResult(pipe_.get(), &ov, &done, TRUE);
    }
    if (!ok || done == 0 || base::Clock::now() >= until) return;
  }
}

Error PipeConn::SetDeadline(base::Clock::time_point deadline) {
  deadlineNs_.store(deadline == base::Clock::time_point{} ? 0 : toNs(deadline));
  return {};
}

void PipeConn::Close() {
  if (closed_.exchange(true)) return;
  ::CancelIoEx(pipe_.get(), nullptr);
  // Closing the handle (never DisconnectNamedPipe, which throws away what the other end has not
  // read yet: a refused caller must still read its "unauthorized") ends the pipe for the peer.
  // Reads and writes of this end then fail at once; the handle itself goes with this object.
}

Result<size_t> PipeConn::transfer(bool write, void* data, DWORD size) {
  const char* op = write ? "write pipe" : "read pipe";
  if (closed_.load()) return closedError();
  if (!event_.valid()) return Win32Error("create event");
  OVERLAPPED ov{};
  ov.hEvent = event_.get();
  ::ResetEvent(event_.get());
  DWORD done = 0;
  BOOL ok = write ? ::WriteFile(pipe_.get(), data, size, &done, &ov) : ::ReadFile(pipe_.get(), data, size, &done, &ov);
  DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
  if (!ok && err == ERROR_IO_PENDING) {
    // Close in another thread cancels the I/O, which completes the wait.
    if (closed_.load()) ::CancelIoEx(pipe_.get(), &ov);
    DWORD w = ::WaitForSingleObject(event_.get(), waitMs(deadlineNs_.load()));
    bool timedOut = w == WAIT_TIMEOUT;
    if (timedOut) ::CancelIoEx(pipe_.get(), &ov);
    ok = ::GetOverlappedResult(pipe_.get(), &ov, &done, TRUE);
    err = ok ? ERROR_SUCCESS : ::GetLastError();
    if (timedOut && !ok) return errors::Wrap(timeoutError(), op);
  }
  if (!ok) {
    if (err == ERROR_OPERATION_ABORTED) return closed_.load() ? closedError() : errors::Wrap(timeoutError(), op);
    if (!write && (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED || err == ERROR_NO_DATA)) {
      return errors::ErrEOF;
    }
    return Win32Error(op, err);
  }
  if (!write && done == 0) return errors::ErrEOF;
  return static_cast<size_t>(done);
}

Result<size_t> PipeConn::Read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  DWORD n = buf.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(buf.size());
  return transfer(false, buf.data(), n);
}

Error PipeConn::Write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    DWORD n = data.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(data.size());
    Result<size_t> done = transfer(true, const_cast<std::uint8_t*>(data.data()), n);
    if (!done) return done.error();
    data = data.subspan(*done);
  }
  return {};
}

PipeListener::PipeListener(std::string name, std::wstring wname, std::string sddl, HANDLE first)
    : name_(std::move(name)),
      wname_(std::move(wname)),
      sddl_(std::move(sddl)),
      pending_(first),
      stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      connected_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Result<HANDLE> PipeListener::newInstance(bool first) {
  LocalSD sd;
  if (Error e = parseSDDL(sddl_, sd)) return e;
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.sd, FALSE};
  DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | WRITE_DAC;
  if (first) open |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE h = ::CreateNamedPipeW(wname_.c_str(), open,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &sa);
  if (h == INVALID_HANDLE_VALUE) return Win32Error("listen " + name_);
  if (first) {
    // Ours must be the only instance: a name someone else created is never shared.
    DWORD instances = 0;
    if (!::GetNamedPipeHandleStateW(h, nullptr, &instances, nullptr, nullptr, nullptr, 0) || instances != 1) {
      ::CloseHandle(h);
      return errors::New("listen " + name_ + ": the pipe name is already in use");
    }
  } else {
    // A later instance takes the pipe's access list as it is: give the pipe the new one.
    DWORD rc = ::SetSecurityInfo(
        h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
        [&] {
          BOOL present = FALSE, defaulted = FALSE;
          PACL dacl = nullptr;
          ::GetSecurityDescriptorDacl(sd.sd, &present, &dacl, &defaulted);
          return dacl;
        }(),
        nullptr);
    if (rc != ERROR_SUCCESS) {
      ::CloseHandle(h);
      return Win32Error("set access list of " + name_, rc);
    }
  }
  return h;
}

Result<std::unique_ptr<PipeListener>> PipeListener::Listen(const std::string& name, const std::string& sddl) {
  std::wstring wname = Wide(name);
  std::unique_ptr<PipeListener> l(new PipeListener(name, wname, sddl, nullptr));
  if (!l->stop_.valid() || !l->connected_.valid()) return Win32Error("create event");
  std::lock_guard lock(ownedMu);
  bool ours = owned().count(wname) > 0;
  Result<HANDLE> h = l->newInstance(!ours);
  if (!h) return h.error();
  l->pending_.reset(*h);
  owned().insert(wname);
  return l;
}

PipeListener::~PipeListener() { Close(); }

void PipeListener::Close() {
  if (closed_.exchange(true)) return;
  {
    // From here on a new listener on the name must create it exclusively again.
    std::lock_guard lock(ownedMu);
    auto it = owned().find(wname_);
    if (it != owned().end()) owned().erase(it);
  }
  ::SetEvent(stop_.get());
}

Result<std::unique_ptr<ipc::Conn>> PipeListener::Accept() {
  for (;;) {
    if (closed_.load()) {
      pending_.reset();
      return closedError();
    }
    if (!pending_.valid()) {
      Result<HANDLE> h = newInstance(false);
      if (!h) return h.error();
      pending_.reset(*h);
    }
    OVERLAPPED ov{};
    ov.hEvent = connected_.get();
    ::ResetEvent(connected_.get());
    BOOL ok = ::ConnectNamedPipe(pending_.get(), &ov);
    DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!ok && err == ERROR_IO_PENDING) {
      HANDLE waits[2] = {connected_.get(), stop_.get()};
      DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (w != WAIT_OBJECT_0) {
        ::CancelIoEx(pending_.get(), &ov);
        DWORD ignored = 0;
        ::GetOverlappedResult(pending_.get(), &ov, &ignored, TRUE);
        pending_.reset();
        return closedError();
      }
      DWORD ignored = 0;
      ok = ::GetOverlappedResult(pending_.get(), &ov, &ignored, TRUE);
      err = ok ? ERROR_SUCCESS : ::GetLastError();
    }
    if (ok || err == ERROR_PIPE_CONNECTED) {
      auto conn = std::make_unique<PipeConn>(pending_.release(), true);
      // The next instance exists before this one is handed out, so the name never lapses while
      // the listener is open (a lapsed name could be taken by anyone, and later instances would
      // join that pipe). A failure here shows at the next Accept.
      if (Result<HANDLE> next = newInstance(false)) pending_.reset(*next);
      return std::unique_ptr<ipc::Conn>(std::move(conn));
    }
    // A client that came and went before we saw it: drop the instance and wait again.
    if (err == ERROR_NO_DATA) {
      ::DisconnectNamedPipe(pending_.get());
      pending_.reset();
      continue;
    }
    pending_.reset();
    return Win32Error("accept " + name_, err);
  }
}

namespace {

// The process id of the running service name, 0 when it is not running or cannot be asked.
DWORD runningServiceProcess(const std::string& name) {
  SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) return 0;
  DWORD pid = 0;
  if (SC_HANDLE svc = ::OpenServiceW(scm, Wide(name).c_str(), SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS_PROCESS sp{};
    DWORD needed = 0;
    if (::QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&sp), sizeof sp, &needed) &&
        sp.dwCurrentState == SERVICE_RUNNING) {
      pid = sp.dwProcessId;
    }
    ::CloseServiceHandle(svc);
  }
  ::CloseServiceHandle(scm);
  return pid;
}

}  // namespace

Result<std::unique_ptr<ipc::Conn>> DialPipe(const base::Context& ctx, const std::string& name,
                                            std::optional<std::string> serverSID, const std::string& serviceName) {
  std::wstring wname = Wide(name);
  for (;;) {
    if (Error e = ctx.Err()) return errors::Wrap(e, "dial " + name);
    HANDLE h = ::CreateFileW(wname.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      auto conn = std::make_unique<PipeConn>(h, false);
      if (serverSID) {
        ULONG pid = 0;
        if (!::GetNamedPipeServerProcessId(h, &pid)) return Win32Error("dial " + name + ": server process");
        Result<std::string> sid = ProcessUserSIDOf(pid);
        if (!sid) return errors::Wrap(sid.error(), "dial " + name + ": server account");
        if (::_stricmp(sid->c_str(), serverSID->c_str()) != 0 &&
            (serviceName.empty() || runningServiceProcess(serviceName) != pid)) {
          return errors::New("dial " + name + ": the pipe is served by " + *sid + ", not " + *serverSID +
                             (serviceName.empty() ? "" : " nor by the service " + serviceName));
        }
      }
      if (auto d = ctx.Deadline()) conn->SetDeadline(*d);
      return std::unique_ptr<ipc::Conn>(std::move(conn));
    }
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      return errors::Wrap(ipc::ErrServiceNotRunning, "dial " + name);
    }
    if (err != ERROR_PIPE_BUSY) return Win32Error("dial " + name, err);
    // Every instance is taken: wait a little for one, within the context.
    DWORD slice = 100;
    if (auto d = ctx.Deadline()) {
      DWORD left = waitMs(toNs(*d));
      if (left == 0) return errors::Wrap(errors::ErrDeadlineExceeded, "dial " + name);
      if (left < slice) slice = left;
    }
    ::WaitNamedPipeW(wname.c_str(), slice);
  }
}

ipc::Dialer PipeDialer(std::string name, std::optional<std::string> serverSID, std::string serviceName) {
  return [name = std::move(name), serverSID = std::move(serverSID),
          serviceName = std::move(serviceName)](const base::Context& ctx) {
    return DialPipe(ctx, name, serverSID, serviceName);
  };
}

Result<DWORD> PipePeerProcessId(const PipeConn& conn) {
  ULONG pid = 0;
  BOOL ok =
      conn.Server() ? ::GetNamedPipeClientProcessId(conn.Fd(), &pid) : ::GetNamedPipeServerProcessId(conn.Fd(), &pid);
  if (!ok) return Win32Error("pipe peer process");
  return static_cast<DWORD>(pid);
}

}  // namespace veltrin::platform::windows
