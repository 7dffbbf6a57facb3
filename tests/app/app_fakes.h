// Stand-ins for the App's collaborators in unit tests: secrets in memory, a desktop that
// records what it was asked, a service and a backend whose answers a test chooses and can hold
// back, so that late results can be delivered at the moment a test wants.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/http.h"
#include "app/app.h"
#include "base/json.h"
#include "ipc/client.h"
#include "platform/desktop.h"
#include "vault/store.h"

namespace veltrin::testing {

// Keeps secrets in a map under mu; Get answers a missing key with an empty optional rather than an
// error, and Set and Delete never fail, so deleting an absent key succeeds.
class MemoryStore : public vault::SecretStore {
public:
  Result<std::optional<std::string>> Get(std::string_view key) override {
    std::lock_guard lk(mu);
    auto it = items.find(std::string(key));
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Error Set(std::string_view key, std::string_view value) override {
    std::lock_guard lk(mu);
    items[std::string(key)] = std::string(value);
    return {};
  }
  Error Delete(std::string_view key) override {
    std::lock_guard lk(mu);
    items.erase(std::string(key));
    return {};
  }
  std::mutex mu;
  std::map<std::string, std::string> items;
};

// Answers the App's platform questions with fixed or test-set values and records what it was asked
// for: opened URLs, elevated commands with their wait kind, autostart changes and refreshes.
class FakeDesktop : public platform::Desktop {
public:
  Result<std::filesystem::path> ConfigHome() override {
    if (configHome) return *configHome;
    return errors::New("no home in tests");
  }
  std::vector<std::string> Languages() override { return languages; }
  std::string HostName() override { return "test-host"; }
  std::string Platform() const override { return "linux"; }
  std::string AgentSystem() const override { return "Veltrin-Linux"; }
  bool AutostartEnabled() override { return false; }
  Error SetAutostart(bool on) override {
    autostart = on;
    return {};
  }
  Error RefreshAutostart() override {
    ++autostartRefreshes;
    return {};
  }
  void OpenURL(std::string_view url) override { opened.emplace_back(url); }
  // Only this recording takes mu; the other fields are written without a lock.
  Error RunElevated(const base::Context&, const std::vector<std::string>& args, platform::ElevatedWait wait) override {
    std::lock_guard lk(mu);
    elevated.push_back(args);
    waits.push_back(wait);
    // Returns whatever elevationResult holds, empty unless a test sets it, so a test chooses
    // success or a particular elevation error.
    return elevationResult;
  }
  Error StartNewCopy() override { return newCopyResult; }

  std::mutex mu;
  std::optional<std::filesystem::path> configHome;  // none: the user has no home folder
  std::vector<std::string> languages{"en-GB"};      // the system's languages
  int autostartRefreshes = 0;
  std::optional<bool> autostart;  // the last SetAutostart
  std::vector<std::string> opened;
  std::vector<std::vector<std::string>> elevated;
  std::vector<platform::ElevatedWait> waits;
  Error elevationResult;
  Error newCopyResult;
};

// Acquire always succeeds and only sets held, so a test can see whether a restart released the
// lock.
class FakeLock : public platform::InstanceLock {
public:
  bool Acquire() override {
    held = true;
    return true;
  }
  void Release() override { held = false; }
  void ActivateOther() override {}
  void OnActivate(std::function<void()>) override {}
  bool held = false;
};

// A gate that holds calls until the test opens it (or the call's context ends).
class Gate {
public:
  void Close() {
    std::lock_guard lk(mu);
    open = false;
  }
  void Open() {
    {
      std::lock_guard lk(mu);
      open = true;
    }
    cv.notify_all();
  }
  // Waits while closed; false when ctx ended first (if respectCtx).
  void Pass(const base::Context& ctx, bool respectCtx) {
    std::unique_lock lk(mu);
    // waiting is raised and announced before blocking, so WaitForWaiter can tell that a call has
    // reached the gate.
    ++waiting;
    cv.notify_all();
    while (!open && !(respectCtx && ctx.Done())) cv.wait_for(lk, std::chrono::milliseconds(5));
    // The wait rechecks every 5 ms because a context that ends does not notify cv.
    --waiting;
  }
  // True as soon as a call is inside Pass, false once limit runs out; a call through an open gate
  // may leave before it is seen, so a test closes the gate before waiting for a waiter.
  bool WaitForWaiter(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [this] { return waiting > 0; });
  }
  std::mutex mu;
  std::condition_variable cv;
  // Open by default, so no call is held until a test closes the gate.
  bool open = true;
  int waiting = 0;
};

// Records every call, builds each status from state, and lets a test hold each kind of call behind
// its own gate and script its errors.
class FakeService : public ipc::Service {
public:
  // The gate is passed before mu is taken, so a held Connect leaves the lock free for the test and
  // for other calls. Every attempt is recorded, failed ones included; connectErrors are used up
  // one per call from the front, and once none remain Connect succeeds and the state becomes
  // "connected".
  Result<std::optional<ipc::Status>> Connect(const base::Context& ctx, const ipc::TunnelConfig& cfg) override {
    connectGate.Pass(ctx, true);
    std::lock_guard lk(mu);
    connects.push_back(cfg);
    if (!connectErrors.empty()) {
      Error e = connectErrors.front();
      connectErrors.erase(connectErrors.begin());
      return e;
    }
    state = "connected";
    return std::optional<ipc::Status>(current());
  }
  Result<std::string> Diagnostics(const base::Context&) override { return diagnostics; }
  Result<std::optional<ipc::Status>> Disconnect(const base::Context& ctx) override {
    // With respectCtx false, an ended context neither stops the call here nor releases it from the
    // gate, which acts like a service that ignores deadlines.
    if (respectCtx && ctx.Done()) return ctx.Err();  // nothing is sent on an ended context
    disconnectGate.Pass(ctx, respectCtx);
    std::lock_guard lk(mu);
    ++disconnects;
    state = "disconnected";
    return std::optional<ipc::Status>(current());
  }
  ipc::Reply Hello(const base::Context&) override {
    std::lock_guard lk(mu);
    ipc::Reply r;
    // A set helloErr replaces the whole response.
    if (helloErr) {
      r.err = helloErr;
      return r;
    }
    r.response.OK = true;
    r.response.Status = current();
    return r;
  }
  Error SetPrefs(const base::Context& ctx, const ipc::Prefs& p) override {
    prefsGate.Pass(ctx, true);
    std::lock_guard lk(mu);
    prefs.push_back(p);
    // A refused call is still recorded in prefs; on success only the fields that are present in p
    // change machine.
    if (prefsErr) return prefsErr;
    if (p.AutoConnect) machine.AutoConnect = p.AutoConnect;
    if (p.KillSwitch) machine.KillSwitch = p.KillSwitch;
    return {};
  }
  Result<ipc::Prefs> GetPrefs(const base::Context& ctx) override {
    prefsGate.Pass(ctx, true);
    std::lock_guard lk(mu);
    ++getPrefsCalls;
    if (getPrefsErr) return getPrefsErr;
    return machine;
  }
  Result<std::optional<ipc::Status>> Status(const base::Context& ctx) override {
    statusGate.Pass(ctx, true);
    std::lock_guard lk(mu);
    ++statusCalls;
    // Checked after the gate, so a poll whose context ended while it was held is counted but
    // answers with the context's error.
    if (ctx.Done()) return ctx.Err();
    return std::optional<ipc::Status>(current());
  }
  ipc::Status current() const {
    ipc::Status s;
    s.State = state;
    // Only a connected state carries an interface, address, endpoint, handshake time and byte
    // counts; any other state reports just its name.
    if (state == "connected") {
      s.Interface = "Veltrin";
      s.Address = "10.66.12.7/32";
      s.Endpoint = "198.51.100.10:51820";
      s.LastHandshake = lastHandshake;
      s.RxBytes = rxBytes;
      s.TxBytes = txBytes;
    }
    return s;
  }

  std::mutex mu;
  std::string state = "disconnected";
  std::int64_t lastHandshake = 0;  // Unix time of a connected tunnel's handshake (0: none yet)
  std::uint64_t rxBytes = 0, txBytes = 0;
  std::vector<ipc::TunnelConfig> connects;
  std::vector<Error> connectErrors;
  std::vector<ipc::Prefs> prefs;                 // every set_prefs, in order
  ipc::Prefs machine{false, false};              // what the service holds
  int getPrefsCalls = 0;
  Error getPrefsErr;                             // e.g. an older service's unknown_command
  int disconnects = 0;
  int statusCalls = 0;
  Error helloErr;  // the service is absent or refuses
  Error prefsErr;  // the answer to set_prefs
  // When false, Disconnect ignores its context both before the call and while held at its gate.
  bool respectCtx = true;
  std::string diagnostics = "diagnostics text";
  Gate connectGate, disconnectGate, statusGate, prefsGate;
};

// A backend in memory: a handler per "METHOD path" (path after /api/v1/), JSON bodies.
class FakeHTTP : public api::Doer {
public:
  using Handler = std::function<api::Response(const api::Request&)>;
  // The default routes give an account with an active subscription, one online server, no devices,
  // and a logout that answers 204; a test replaces any route with on().
  FakeHTTP() {
    on("GET me", [](const api::Request&) {
      return json(200, {{"email", "user@example.test"},
                        {"two_factor", false},
                        {"subscription", {{"active", true}, {"state", "active"}, {"days_left", 30}}}});
    });
    on("GET servers", [](const api::Request&) {
      return json(200, base::OrderedJson::array({{{"id", 1},
                                                  {"name", "se1"},
                                                  {"country_code", "SE"},
                                                  {"city", "Stockholm"},
                                                  {"endpoint", "se1.vpn.veltrin.test:51820"},
                                                  {"public_key", "S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2U="},
                                                  {"online", true}}}));
    });
    on("GET devices", [](const api::Request&) { return json(200, base::OrderedJson::array()); });
    on("POST auth/logout", [](const api::Request&) { return api::Response{204, {}, ""}; });
  }
  static api::Response json(int status, const base::OrderedJson& body) {
    return api::Response{status, {{"Content-Type", "application/json"}}, body.dump()};
  }
  void on(const std::string& route, Handler h) {
    std::lock_guard lk(mu);
    handlers[route] = std::move(h);
  }
  // The route is the method plus the URL path after "/api/v1/" with the query cut off: GET
  // .../api/v1/devices/7/config?x=1 becomes "GET devices/7/config". Each request is logged before
  // the down check, so an unreachable backend still shows the attempt.
  Result<api::Response> Do(const api::Request& req) override {
    std::string path = req.URL.substr(req.URL.find("/api/v1/") + 8);
    path = path.substr(0, path.find('?'));
    std::string route = req.Method + " " + path;
    Handler h;
    {
      std::lock_guard lk(mu);
      log.push_back(route);
      auto it = handlers.find(route);
      if (it != handlers.end()) h = it->second;
    }
    if (down) return errors::New("connect: connection refused");
    // An unknown route answers 404 with the backend's error body rather than failing the call.
    if (!h) return json(404, {{"detail", {{"error", "not_found"}, {"message", "no route"}}}});
    // The handler runs outside mu, so it can block on a Gate without stalling other requests or
    // Log. A lost route still runs its handler, so its effects happen, but the caller only sees a
    // timeout.
    api::Response res = h(req);
    std::lock_guard lk(mu);
    if (lost.count(route)) return errors::New("operation timed out");
    return res;
  }
  std::vector<std::string> Log() {
    std::lock_guard lk(mu);
    return log;
  }
  // Atomic because Do reads it without taking mu.
  std::atomic<bool> down{false};  // the backend cannot be reached at all
  // Routes the backend carries out but whose answer never arrives (it cut the tunnel first).
  std::set<std::string> lost;  // guarded by mu
  std::mutex mu;
  std::map<std::string, Handler> handlers;
  std::vector<std::string> log;
};

// Counts renders, shows and tray removals, records question titles, the clipboard and opened
// dialogs, answers every question with answer, and reports no dialog as open.
class RecordingView : public app::View {
public:
  void Render() override { ++renders; }
  bool Ask(std::string_view title, std::string_view, app::Buttons, app::Icon) override {
    asked.emplace_back(title);
    return answer;
  }
  bool SetClipboard(std::string_view text) override {
    clipboard = std::string(text);
    return true;
  }
  void Show() override { ++shown; }
  void OpenDialog(app::Dialog d) override { opened.push_back(d); }
  bool DialogOpen(app::Dialog) override { return false; }
  void RefreshDialog(app::Dialog) override {}
  void CloseDialog(app::Dialog) override {}
  void RemoveTray() override { ++trayRemoved; }

  int renders = 0, shown = 0, trayRemoved = 0;
  bool answer = true;
  std::vector<std::string> asked;
  std::string clipboard;
  std::vector<app::Dialog> opened;
};

}  // namespace veltrin::testing
