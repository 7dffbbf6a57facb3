// The background service put together: checks the data directory, builds the manager with its
// platform parts, restores the persisted state, re-applies the kill switch, then opens the
// socket, accepts callers and starts the network watcher. Stop and shutdown differ in one way:
// a stop takes the tunnel down, a system shutdown leaves it running.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ipc/conn.h"
#include "service/manager.h"

namespace veltrin::service {

// What the platform supplies. Optional parts may be empty; the feature is then off.
struct HostParts {
  std::function<Result<std::string>()> EnsureDataDir;
  std::function<std::unique_ptr<tunnel::Tunnel>(const std::string& dataDir)> NewTunnel;
  std::function<std::unique_ptr<SessionStore>(const std::string& dataDir)> NewStore;
  std::function<Result<std::unique_ptr<ipc::Listener>>()> Listen;
  std::function<Error(ipc::Conn&)> Authorize;  // optional
  // Who opened a connection, as a key for the per-caller cap (the same key for the same account);
  // none for the system account, whose connections are not limited (it controls the machine
  // anyway, and the recovery tools must always get through). Optional: without it every
  // connection counts under one key.
  std::function<std::optional<std::string>(ipc::Conn&)> CallerKey;
  std::function<std::chrono::seconds()> Uptime;
  KillSwitchApplier ApplyKillSwitch;  // optional
  // False where the platform's filters vanish at reboot (nftables): with the switch on, the
  // service then installs them at start even when no connection is wanted.
  bool KillSwitchSurvivesReboot = true;
  std::function<std::string(const std::string& dataDir)> ReadServiceLog;  // optional
  policy::Resolver* Resolver = nullptr;
  // Starts the network watcher for the manager; returns the function that stops it.
  std::function<std::function<void()>(const base::Context& ctx, Manager& m)> StartWatch;  // optional
  Manager::LogFunc StdLog;
  Manager::LogFunc ServiceLog;
};

class Host {
public:
  static constexpr int kDataDirFailed = 1;
  static constexpr int kListenFailed = 3;
  // Connections served at once, in all and per caller. A connection past either cap is closed at
  // once and nothing else happens, so idle callers cannot use up the service's descriptors and
  // threads (which it needs for the filters, the tunnel host and its saves).
  static constexpr int kMaxConnections = 128;
  static constexpr int kMaxConnectionsPerCaller = 32;

  Host(HostParts parts, std::string version) : parts_(std::move(parts)), version_(std::move(version)) {}
  ~Host();

  // Runs the start-up sequence; 0 when the service is running, else the service-specific code.
  int Start();
  // A stop (shutdown false) takes the tunnel down; a system shutdown leaves it running.
  void Stop(bool shutdown);
  // Resume from sleep: a wanted connection is due at once.
  void Resume();
  // Opens a new listener and retires the old one; on failure the old one keeps serving.
  void ReplaceListener();

  Manager& manager() { return *manager_; }

private:
  void acceptLoop();
  void log(const std::string& s) const;

  HostParts parts_;
  std::string version_;
  std::string dataDir_;
  std::unique_ptr<tunnel::Tunnel> tunnel_;
  std::unique_ptr<SessionStore> store_;
  std::unique_ptr<Manager> manager_;

  std::mutex holderMu_;
  std::shared_ptr<ipc::Listener> listener_;
  base::Context ctx_ = base::Context::Background();
  base::Cancel cancel_;
  std::thread acceptThread_;
  std::function<void()> stopWatch_;
  struct Slots;
  std::shared_ptr<Slots> slots_;
  std::atomic<bool> stopped_{false};
};

}  // namespace veltrin::service
