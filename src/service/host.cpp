/*
 * Host::Start builds the Manager from HostParts in a fixed order. It prepares the data directory,
 * the tunnel and the optional store, then wires up the manager, restores the session and
 * re-applies the kill switch. Only after that does it open the listener and start the accept
 * thread and the optional watcher. The accept loop reads the shared listener under holderMu_ on
 * every pass, so ReplaceListener can swap it and Stop can clear it, which ends the loop. Slots
 * counts live connections in all and per caller key. Connection threads hold it through a
 * shared_ptr and release their slot through that.
 */
#include "service/host.h"

#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "policy/allowlist.h"

namespace veltrin::service {

// The connections being served, shared with their threads (which may outlive the host).
struct Host::Slots {
  std::mutex mu;
  int total = 0;
  std::unordered_map<std::string, int> byCaller;

  bool take(const std::string& caller) {
    std::lock_guard lk(mu);
    // operator[] creates the entry before the check, so a refused first connection erases it
    // again; an accepted one leaves its count at one or more.
    int& mine = byCaller[caller];
    if (total >= kMaxConnections || mine >= kMaxConnectionsPerCaller) {
      if (mine == 0) byCaller.erase(caller);
      return false;
    }
    ++total;
    ++mine;
    return true;
  }
  void give(const std::string& caller) {
    std::lock_guard lk(mu);
    --total;
    // An entry is removed once its count reaches zero, so the map holds only callers with live
    // connections.
    if (auto it = byCaller.find(caller); it != byCaller.end() && --it->second <= 0) byCaller.erase(it);
  }
};

Host::~Host() {
  // Destroying a running host stops it as a shutdown, which leaves the tunnel up.
  if (!stopped_ && manager_) Stop(true);
}

void Host::log(const std::string& s) const {
  if (parts_.StdLog) parts_.StdLog(s);
}

int Host::Start() {
  Result<std::string> dir = parts_.EnsureDataDir();
  if (!dir) {
    log("data dir: " + dir.error().Text());
    return kDataDirFailed;
  }
  dataDir_ = *dir;
  tunnel_ = parts_.NewTunnel(dataDir_);
  // NewStore is optional; without a store there is no session restore and no kill switch re-apply
  // at start.
  store_ = parts_.NewStore ? parts_.NewStore(dataDir_) : nullptr;

  manager_ = std::make_unique<Manager>();
  Manager& m = *manager_;
  m.Version = version_;
  m.Tunnel = tunnel_.get();
  std::filesystem::path allowlist = std::filesystem::path(dataDir_) / "allowlist.json";
  m.LoadAllowlist = [allowlist] { return policy::Load(allowlist); };
  m.Resolver = parts_.Resolver;
  m.Authorize = parts_.Authorize;
  m.Store = store_.get();
  m.Uptime = parts_.Uptime;
  m.ApplyKillSwitch = parts_.ApplyKillSwitch;
  m.FiltersLostAtBoot = !parts_.KillSwitchSurvivesReboot;
  if (parts_.ReadServiceLog) {
    m.LogTail = [read = parts_.ReadServiceLog, dir = dataDir_] { return read(dir); };
  }
  m.StdLog = parts_.StdLog;
  m.ServiceLog = parts_.ServiceLog;

  if (store_) {
    Result<SessionState> state = store_->LoadSession();
    if (!state) {
      log("session: " + state.error().Text());
    } else {
      // Without an Uptime part, zero seconds is passed to Restore.
      m.Restore(parts_.Uptime ? parts_.Uptime() : std::chrono::seconds(0), *state);
      if (Error e = m.ReapplyKillSwitch()) log("kill switch: " + e.Text());
    }
  }

  Result<std::unique_ptr<ipc::Listener>> l = parts_.Listen();
  if (!l) {
    log("listen: " + l.error().Text());
    return kListenFailed;
  }
  {
    std::lock_guard lk(holderMu_);
    listener_ = std::move(*l);
  }
  // Stop cancels this context before it closes the listener, which lets the accept loop tell a
  // deliberate close from a passing Accept error.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  ctx_ = ctx;
  cancel_ = std::move(cancel);
  slots_ = std::make_shared<Slots>();
  acceptThread_ = std::thread([this] { acceptLoop(); });
  if (parts_.StartWatch) stopWatch_ = parts_.StartWatch(ctx_, m);
  return 0;
}

void Host::acceptLoop() {
  for (;;) {
    std::shared_ptr<ipc::Listener> l;
    {
      std::lock_guard lk(holderMu_);
      l = listener_;
    }
    if (!l) return;
    Result<std::unique_ptr<ipc::Conn>> c = l->Accept();
    if (!c) {
      // An Accept error while the context is live is retried at once; once the context is
      // cancelled, it ends the loop.
      if (ctx_.Err()) return;
      continue;
    }
    std::shared_ptr<ipc::Conn> conn(std::move(*c));
    // Without a CallerKey part every connection shares the empty key; a CallerKey answer of none
    // skips both caps for that connection.
    std::optional<std::string> caller = parts_.CallerKey ? parts_.CallerKey(*conn) : std::string();
    if (caller && !slots_->take(*caller)) {
      conn->Close();
      continue;
    }
    // Each connection is served on its own thread; the manager outlives them (the process
    // ends after Stop, and a connection's deadlines bound its thread).
    try {
      // The thread captures its own copies of the context, connection, slots and caller, so they
      // live as long as it does.
      std::thread([m = manager_.get(), ctx = ctx_, conn, slots = slots_, caller] {
        m->ServeConn(ctx, *conn);
        if (caller) slots->give(*caller);
      }).detach();
    } catch (const std::system_error& e) {
      // No thread to be had (tasks limit): this caller is turned away, the service goes on.
      if (caller) slots_->give(*caller);
      conn->Close();
      log(std::string("accept: ") + e.what());
    }
  }
}

void Host::Stop(bool shutdown) {
  // exchange lets only the first call proceed, whether it comes from the destructor or from the
  // platform.
  if (stopped_.exchange(true)) return;
  cancel_();
  {
    std::lock_guard lk(holderMu_);
    if (listener_) listener_->Close();
    listener_.reset();
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  // Only a plain stop takes the tunnel down, and the result of Down is ignored.
  if (!shutdown && tunnel_) (void)tunnel_->Down();
  if (stopWatch_) stopWatch_();
}

void Host::Resume() {
  if (manager_) manager_->NoteWake(std::chrono::system_clock::now());
}

void Host::ReplaceListener() {
  Result<std::unique_ptr<ipc::Listener>> l = parts_.Listen();
  if (!l) {
    log("listen: " + l.error().Text());
    return;
  }
  std::shared_ptr<ipc::Listener> old;
  {
    std::lock_guard lk(holderMu_);
    old = std::move(listener_);
    listener_ = std::move(*l);
  }
  // The old listener is closed outside the lock; the accept loop reads the new one on its next
  // pass.
  if (old) old->Close();
}

}  // namespace veltrin::service
