// The service's named pipe: a byte-mode pipe for local callers only, overlapped I/O with the
// connection deadline, the server's access list from an SDDL text, and a client that checks who
// runs the server before it writes anything (a pipe planted by another account must never
// receive a key).
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ipc/conn.h"
#include "platform/windows/win.h"

namespace veltrin::platform::windows {

inline constexpr const char* kPipeName = R"(\\.\pipe\Veltrin\service)";

class PipeConn : public ipc::Conn {
public:
  PipeConn(HANDLE pipe, bool server);
  ~PipeConn() override;
  PipeConn(const PipeConn&) = delete;
  PipeConn& operator=(const PipeConn&) = delete;

  Result<size_t> Read(std::span<std::uint8_t> buf) override;
  Error Write(std::span<const std::uint8_t> data) override;
  Error SetDeadline(base::Clock::time_point deadline) override;
  void Close() override;

  // The pipe handle, for reading who is at the other end.
  HANDLE Fd() const { return pipe_.get(); }
  bool Server() const { return server_; }

private:
  // Runs one overlapped read or write to completion, the deadline or Close.
  Result<size_t> transfer(bool write, void* data, DWORD size);
  // Before the server's end goes: reads until the client hangs up, kDrainLimit at most.
  void drain();
  static constexpr std::chrono::milliseconds kDrainLimit{1000};
  Handle pipe_;
  Handle event_;
  bool server_;
  std::atomic<long long> deadlineNs_{0};  // steady-clock nanoseconds; 0 = none
  std::atomic<bool> closed_{false};
};

class PipeListener : public ipc::Listener {
public:
  // Creates the pipe name with the access list sddl. The name must be new (the first instance
  // is created exclusively, so a pipe planted under the name is refused), except when this
  // process already listens on it: the new listener then joins that pipe and gives it the new
  // access list, so the name never passes out of the process's hands (see ReplaceListener).
  static Result<std::unique_ptr<PipeListener>> Listen(const std::string& name, const std::string& sddl);
  ~PipeListener() override;
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  Result<std::unique_ptr<ipc::Conn>> Accept() override;
  // Wakes a blocked Accept and closes the waiting instance. Safe from any thread.
  void Close() override;

private:
  PipeListener(std::string name, std::wstring wname, std::string sddl, HANDLE first);
  Result<HANDLE> newInstance(bool first);
  std::string name_;
  std::wstring wname_;
  std::string sddl_;
  Handle pending_;  // the instance waiting for the next client
  Handle stop_;     // set by Close
  Handle connected_;
  std::atomic<bool> closed_{false};
};

// Opens name within ctx. A pipe that does not exist gives ipc::ErrServiceNotRunning. When
// serverSID is set, a server process running under another account is refused before anything
// is written, unless serviceName is set and the server is the very process the Service Control
// Manager runs as that service (where services do not run as their configured account: Wine runs
// every service under the user's).
Result<std::unique_ptr<ipc::Conn>> DialPipe(const base::Context& ctx, const std::string& name,
                                            std::optional<std::string> serverSID, const std::string& serviceName = {});

// The client's dialer: the service pipe, served by LocalSystem or by the service's own process.
ipc::Dialer PipeDialer(std::string name = kPipeName,
                       std::optional<std::string> serverSID = std::string(kLocalSystemSID),
                       std::string serviceName = "Veltrin");

// The process id at the other end of a pipe connection.
Result<DWORD> PipePeerProcessId(const PipeConn& conn);

}  // namespace veltrin::platform::windows
