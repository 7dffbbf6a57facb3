/*
 * Drives the tunnel host as a systemd unit through systemctl: Connect checks that systemd runs the
 * machine, the connection opens or creates the one unit, and each service object writes the unit
 * file, reloads systemd, and starts, stops or queries the unit. Query merges systemctl show output
 * with the host state file in the data directory, which the host itself writes, so a unit only
 * counts as running once the process systemd started has reported. Start and Stop return without
 * waiting for systemd's job to finish.
 */
#include "platform/linux/systemd_services.h"

#include <filesystem>
#include <map>

#include "base/files.h"
#include "platform/linux/host_state.h"
#include "platform/linux/process.h"

namespace veltrin::platform::linux {

namespace fs = std::filesystem;
using tunnel::ServiceConfig;
using tunnel::ServiceStatus;

namespace {

constexpr const char* kUnit = "veltrin-tunnel.service";

std::string systemctl() { return FindProgram({"/usr/bin/systemctl", "/bin/systemctl"}); }

// Prepends the systemctl path, so args[1] in the error is the subcommand; a nonzero exit is an
// error even when output was produced.
Result<std::string> run(std::vector<std::string> args) {
  args.insert(args.begin(), systemctl());
  Result<CommandResult> r = RunCommand(args);
  if (!r) return r.error();
  if (r->exitStatus != 0) {
    return errors::New("systemctl " + args[1] + ": exit " + std::to_string(r->exitStatus));
  }
  return r->output;
}

// Escapes by systemd's command-line rules: a double quote or backslash gets a backslash, % is
// doubled so it is not read as a specifier, and $ is doubled so it is not expanded; e.g. 50%
// becomes "50%%" with its quotes.
std::string quote(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

// Splits Key=Value lines at the first '='; lines without '=' are skipped and a later duplicate key
// wins, e.g. MainPID=42 then a bare X gives only MainPID mapped to 42.
std::map<std::string, std::string> parseShow(const std::string& text) {
  std::map<std::string, std::string> m;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    size_t eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

class SystemdService : public tunnel::Service {
public:
  SystemdService(std::string unitPath, std::string dataDir)
      : unitPath_(std::move(unitPath)), dataDir_(std::move(dataDir)) {}

  Result<ServiceStatus> Query() override {
    Result<std::string> out = run({"show", "-p", "ActiveState", "-p", "ExecMainStatus", "-p", "MainPID", kUnit});
    if (!out) return out.error();
    auto m = parseShow(*out);
    ServiceStatus st;
    const std::string& a = m["ActiveState"];
    // Other values, such as inactive or failed, leave st.state as ServiceStatus sets it.
    if (a == "active" || a == "reloading") {
      st.state = tunnel::kServiceRunning;
    } else if (a == "activating") {
      st.state = tunnel::kServiceStartPending;
    } else if (a == "deactivating") {
      st.state = tunnel::kServiceStopPending;
    }
    Result<HostState> hs = ReadHostState(HostStatePath(dataDir_));
    if (st.state == tunnel::kServiceStopped) {
      // The exit code comes from systemd; the service-specific code is taken from the state file
      // only when the host also recorded itself as stopped.
      st.exitCode = std::uint32_t(std::atoi(m["ExecMainStatus"].c_str()));
      if (hs && hs->state == tunnel::kServiceStopped) st.specificExitCode = hs->specificExitCode;
      return st;
    }
    // Until the host reports, the unit only counts as starting.
    bool reported = hs && hs->pid == std::atoll(m["MainPID"].c_str());
    // reported means the state file was written by the process systemd runs as MainPID; e.g.
    // MainPID 900 with a file from pid 850 stays start-pending and gets no processId.
    if (st.state == tunnel::kServiceRunning && (!reported || hs->state == tunnel::kServiceStartPending)) {
      st.state = tunnel::kServiceStartPending;
    }
    if (reported) st.processId = hs->devicePid;
    return st;
  }

  Error Start() override {
    Result<ServiceStatus> st = Query();
    // A failed Query does not block the start; systemctl then decides.
    if (st && st->state != tunnel::kServiceStopped) return tunnel::ErrServiceAlreadyRunning;
    // --no-block returns once the job is queued, so the caller follows progress through Query.
    return run({"start", "--no-block", kUnit}).error();
  }

  Error Stop() override {
    Result<ServiceStatus> st = Query();
    if (st && st->state == tunnel::kServiceStopped) return tunnel::ErrServiceNotActive;
    return run({"stop", "--no-block", kUnit}).error();
  }

  Error Update(const ServiceConfig& cfg) override {
    // The unit file is written atomically as 0644, and daemon-reload makes systemd read it before
    // the next start.
    if (Error e = base::WriteFileAtomic(
            unitPath_, SystemdUnitText(cfg, dataDir_),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)) {
      return e;
    }
    return run({"daemon-reload"}).error();
  }

  Error Delete() override {
    std::error_code ec;
    // fs::remove returns false without an error code when the file is already gone, which is
    // reported as ErrServiceMarkedForDeletion.
    if (!fs::remove(unitPath_, ec)) return ec ? errors::New(ec.message()) : tunnel::ErrServiceMarkedForDeletion;
    return run({"daemon-reload"}).error();
  }

private:
  std::string unitPath_, dataDir_;
};

class SystemdConnection : public tunnel::ServiceConnection {
public:
  SystemdConnection(std::string unitDir, std::string dataDir)
      : unitPath_((fs::path(unitDir) / kUnit).string()), dataDir_(std::move(dataDir)) {}

  Result<std::unique_ptr<tunnel::Service>> Open(const std::string& name) override {
    std::error_code ec;
    // Only the one tunnel service name exists, and only while its unit file does.
    if (name != "WireGuardTunnel$Veltrin" || !fs::exists(unitPath_, ec)) {
      return errors::Wrap(tunnel::ErrServiceNotFound, name);
    }
    return std::unique_ptr<tunnel::Service>(new SystemdService(unitPath_, dataDir_));
  }

  Result<std::unique_ptr<tunnel::Service>> Create(const ServiceConfig& cfg) override {
    auto svc = std::make_unique<SystemdService>(unitPath_, dataDir_);
    // Create only writes the unit and reloads systemd; it does not start the unit.
    if (Error e = svc->Update(cfg)) return e;
    return std::unique_ptr<tunnel::Service>(std::move(svc));
  }

private:
  std::string unitPath_, dataDir_;
};

}  // namespace

bool SystemdRunning() {
  std::error_code ec;
  return fs::is_directory("/run/systemd/system", ec);
}

// The tunnel host runs wireguard-go, the one program here that parses packets from the network,
// so the unit confines it as far as its work allows. Root keeps only network administration and
// raw sockets. The file system is read-only but for the data directory (configuration, state,
// the resolver backup), the resolver file and resolvconf's folder (DNS without resolved). The
// wireguard socket folder is a private one: the service reaches the socket through the host's
// /proc/PID/root. /proc/sys stays writable for the marked-source setting of the routes.
std::string SystemdUnitText(const ServiceConfig& cfg, const std::string& dataDir) {
  std::string exec;
  // Each argument is quoted on its own and joined by single spaces into one ExecStart line.
  for (const std::string& a : cfg.command) exec += (exec.empty() ? "" : " ") + quote(a);
  return "[Unit]\nDescription=" + cfg.displayName +
         "\n\n[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         exec +
         "\n"
         "Restart=no\n"
         "KillMode=mixed\n"
         "TimeoutStopSec=20\n"
         "CapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW\n"
         "NoNewPrivileges=yes\n"
         "ProtectSystem=strict\n"
         "ReadWritePaths=" +
         quote(dataDir) +
         " -/etc/resolv.conf -/run/resolvconf\n"
         "TemporaryFileSystem=/run/wireguard:mode=0755\n"
         "ProtectHome=yes\n"
         "PrivateTmp=yes\n"
         "PrivateIPC=yes\n"
         "DevicePolicy=closed\n"
         "DeviceAllow=/dev/net/tun rw\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectClock=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         "RestrictAddressFamilies=AF_UNIX AF_NETLINK AF_INET AF_INET6\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallErrorNumber=EPERM\n"
         "UMask=0022\n";
}

SystemdServices::SystemdServices(std::string dataDir, std::string unitDir)
    : dataDir_(std::move(dataDir)), unitDir_(std::move(unitDir)) {}

Result<std::unique_ptr<tunnel::ServiceConnection>> SystemdServices::Connect() {
  if (!SystemdRunning() || systemctl().empty()) return errors::New("systemd is not running this machine");
  return std::unique_ptr<tunnel::ServiceConnection>(new SystemdConnection(unitDir_, dataDir_));
}

}  // namespace veltrin::platform::linux
