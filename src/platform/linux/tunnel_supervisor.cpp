/*
 * Runs the tunnel host as a plain child process, keeping all service state as files in the data
 * directory: a JSON registration holding the command, a pidfile with pid and start time, the host
 * state file and the host's output. Start spawns the registered command in a session of its own
 * and records its pid. Query and Stop recognise the host by comparing the pidfile's start time
 * with /proc, so a reused pid does not count as the host. When this process is the host's parent,
 * it reaps a dead host and records its exit in the state file itself.
 */
#include "platform/linux/tunnel_supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/files.h"
#include "base/json.h"
#include "platform/linux/host_state.h"
#include "platform/linux/process.h"

namespace veltrin::platform::linux {

namespace fs = std::filesystem;
using tunnel::ServiceConfig;
using tunnel::ServiceStatus;

namespace {

struct Files {
  std::string registration, pidfile, state, output;
  explicit Files(const std::string& dir)
      : registration((fs::path(dir) / "tunnel-service.json").string()),
        pidfile((fs::path(dir) / "tunnel.pid").string()),
        state(HostStatePath(dir)),
        output((fs::path(dir) / "tunnel-host.out").string()) {}
};

struct Registration {
  std::string name, displayName;
  std::vector<std::string> command;
};

Error DecodeValue(const base::Json& j, Registration& r) {
  return base::ObjectDecoder("Registration")
      .Member("name", r.name)
      .Member("display_name", r.displayName)
      .Member("command", r.command)
      .Decode(j);
}

Result<Registration> readRegistration(const std::string& path) {
  Result<std::string> raw = base::ReadFile(path, 64 << 10);
  if (!raw) return raw.error();
  Registration r;
  // Decoding is strict and its errors are wrapped, while read errors such as a missing file pass
  // unwrapped so Open can test for ErrNotExist.
  if (Error e = base::DecodeStrictJSON(*raw, r)) return errors::Wrap(e, "tunnel service registration");
  return r;
}

Error writeRegistration(const std::string& path, const ServiceConfig& cfg) {
  base::OrderedJson j;
  j["name"] = cfg.name;
  j["display_name"] = cfg.displayName;
  j["command"] = cfg.command;
  return base::WriteFileAtomic(path, base::Marshal(j));
}

// The process's start time in clock ticks since boot ("" when it does not exist or is a zombie).
std::string startTime(std::int64_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The last ')' ends the command name, which may itself contain ')' or spaces; the state field
  // follows after ") ".
  size_t close = s.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(s.substr(close + 2));
  std::string field, state;
  rest >> state;
  if (state == "Z" || state == "X") return "";
  // Reads fields 4 to 22 in turn, so field ends as field 22, the start time in clock ticks.
  for (int i = 4; i <= 22 && rest >> field; i++) {
  }
  return field;
}

struct PidRecord {
  std::int64_t pid = 0;
  std::string start;
};

std::optional<PidRecord> readPidfile(const std::string& path) {
  std::ifstream f(path);
  PidRecord r;
  // Both a positive pid and a start time are required; a line holding only a pid counts as no
  // record.
  if (!(f >> r.pid >> r.start) || r.pid <= 0) return std::nullopt;
  return r;
}

class SupervisedService : public tunnel::Service {
public:
  SupervisedService(Files files, std::string name) : f_(std::move(files)), name_(std::move(name)) {}

  Result<ServiceStatus> Query() override {
    std::optional<PidRecord> rec = readPidfile(f_.pidfile);
    bool alive = rec && isAlive(*rec);
    Result<HostState> hs = ReadHostState(f_.state);
    ServiceStatus st;
    if (alive) {
      // reported only when the state file names the pidfile's process, so a file from an earlier
      // host is not taken as this one's.
      bool reported = hs && hs->pid == rec->pid;
      st.state = reported ? hs->state : tunnel::kServiceStartPending;
      if (st.state == tunnel::kServiceStopped) st.state = tunnel::kServiceStopPending;  // still exiting
      st.processId = reported ? hs->devicePid : 0;
      return st;
    }
    // isAlive above may just have written this stopped state for a reaped child.
    if (hs && hs->state == tunnel::kServiceStopped) {
      st.exitCode = hs->exitCode;
      st.specificExitCode = hs->specificExitCode;
    } else if (rec) {
      st.exitCode = 1;  // the host ended without saying so, and not as a child of this process
    }
    return st;
  }

  Error Start() override {
    if (std::optional<PidRecord> rec = readPidfile(f_.pidfile); rec && isAlive(*rec)) {
      return tunnel::ErrServiceAlreadyRunning;
    }
    Result<Registration> reg = readRegistration(f_.registration);
    if (!reg) return reg.error();
    if (reg->command.empty()) return errors::New("tunnel service registration has no command");
    // The host overwrites this as soon as it runs; until then the service counts as starting.
    if (Error e = WriteHostState(f_.state, HostState{tunnel::kServiceStartPending, 0, 0, 0, 0})) return e;
    // The output file is truncated at each start and kept owner-only; if opening it fails, the
    // host is spawned anyway.
    int out = open(f_.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    SpawnOptions opts;
    // The host gets a session of its own.
    opts.newSession = true;
    opts.stdoutFd = out;
    Result<pid_t> pid = Spawn(reg->command, opts);
    if (out >= 0) close(out);
    if (!pid) return pid.error();
    // The start time is read right after spawning; if it cannot be read, the pidfile has no start
    // field and later reads find no record.
    std::string line = std::to_string(*pid) + " " + startTime(*pid) + "\n";
    return base::WriteFileAtomic(f_.pidfile, line);
  }

  Error Stop() override {
    std::optional<PidRecord> rec = readPidfile(f_.pidfile);
    if (!rec || !isAlive(*rec)) return tunnel::ErrServiceNotActive;
    // ESRCH means the host ended between the check and the signal, which counts as success; Stop
    // does not wait for the host to exit.
    if (kill(pid_t(rec->pid), SIGTERM) < 0 && errno != ESRCH) {
      return errors::New(std::string("stop tunnel host: ") + std::strerror(errno));
    }
    return {};
  }

  // A restart registers the same command again: an unchanged registration is not rewritten.
  Error Update(const ServiceConfig& cfg) override {
    Result<Registration> current = readRegistration(f_.registration);
    if (current && current->name == cfg.name && current->displayName == cfg.displayName &&
        current->command == cfg.command) {
      return {};
    }
    return writeRegistration(f_.registration, cfg);
  }

  Error Delete() override {
    std::error_code ec;
    // Only the registration goes; a running host is not stopped.
    if (!fs::remove(f_.registration, ec)) return ec ? errors::New(ec.message()) : tunnel::ErrServiceMarkedForDeletion;
    return {};
  }

private:
  // Alive: the recorded process exists with the recorded start time and is not a zombie. A
  // zombie child of this process is reaped here, keeping its exit status.
  bool isAlive(const PidRecord& rec) {
    int st = 0;
    // Only a child of this process can be reaped; for any other pid waitpid fails and the
    // start-time comparison decides.
    if (waitpid(pid_t(rec.pid), &st, WNOHANG) == pid_t(rec.pid)) {
      recordCrash(rec.pid, ExitStatusOf(st));
      return false;
    }
    return !rec.start.empty() && startTime(rec.pid) == rec.start;
  }

  // A host that was killed cannot write its own end; its parent writes it instead.
  void recordCrash(std::int64_t pid, int status) {
    Result<HostState> hs = ReadHostState(f_.state);
    // A host that recorded its own stop keeps its codes; only a missing or different record is
    // overwritten.
    if (hs && hs->state == tunnel::kServiceStopped && hs->pid == pid) return;
    // Written with the status from ExitStatusOf as exit code, no specific code and device pid 0.
    WriteHostState(f_.state, HostState{tunnel::kServiceStopped, std::uint32_t(status), 0, pid, 0});
  }

  Files f_;
  std::string name_;
};

class SupervisorConnection : public tunnel::ServiceConnection {
public:
  explicit SupervisorConnection(std::string dir) : dir_(std::move(dir)) {}

  Result<std::unique_ptr<tunnel::Service>> Open(const std::string& name) override {
    Files f(dir_);
    Result<Registration> reg = readRegistration(f.registration);
    if (!reg) {
      // A missing registration means no such service; other read or decode errors pass through.
      if (errors::Is(reg.error(), errors::ErrNotExist)) return errors::Wrap(tunnel::ErrServiceNotFound, name);
      return reg.error();
    }
    if (reg->name != name) return errors::Wrap(tunnel::ErrServiceNotFound, name);
    return std::unique_ptr<tunnel::Service>(new SupervisedService(f, name));
  }

  Result<std::unique_ptr<tunnel::Service>> Create(const ServiceConfig& cfg) override {
    Files f(dir_);
    // Create overwrites any registration already there.
    if (Error e = writeRegistration(f.registration, cfg)) return e;
    return std::unique_ptr<tunnel::Service>(new SupervisedService(f, cfg.name));
  }

private:
  std::string dir_;
};

}  // namespace

TunnelSupervisor::TunnelSupervisor(std::string dataDir) : dataDir_(std::move(dataDir)) {}

Result<std::unique_ptr<tunnel::ServiceConnection>> TunnelSupervisor::Connect() {
  std::error_code ec;
  // The data directory must exist; the connection creates no folders.
  if (!fs::is_directory(dataDir_, ec)) return errors::New("tunnel supervisor: no data directory " + dataDir_);
  return std::unique_ptr<tunnel::ServiceConnection>(new SupervisorConnection(dataDir_));
}

}  // namespace veltrin::platform::linux
