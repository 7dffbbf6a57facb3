// The application's controller: the single owner of the state the screen shows (page,
// connection, account data, messages), driven on one UI thread. Backend and service calls run
// as tracked background tasks and hand their results back through the loop; the screen is
// reached only through View and the desktop only through platform::Desktop, so the desktop
// interface, the command-line client and the tests all drive this same object.
//
// Threads: every field is written on the UI thread only. svc, api, vault and account are set
// by makeServices before any task starts and are afterwards only read, also by tasks. opMu is
// the only lock taken for service work: the connect task holds it from before the configuration
// request until its result is posted, the disconnect paths around their service call. enrolMu
// makes device enrolment single-flight across the enrolment and connect tasks. Tasks never
// take a lock the UI thread holds; the UI thread never takes opMu or enrolMu.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/service.h"
#include "account/wgkey.h"
#include "api/client.h"
#include "app/loop.h"
#include "app/settings.h"
#include "app/tasks.h"
#include "app/update_state.h"
#include "app/view.h"
#include "ipc/client.h"
#include "platform/desktop.h"
#include "update/check.h"
#include "vault/vault.h"

namespace veltrin::app {

// The program's version: the project's, set when the build is configured.
extern const char* const kVersion;
inline constexpr std::chrono::seconds kHTTPTimeout{20};
inline constexpr std::chrono::seconds kPollPeriod{2};
inline constexpr std::chrono::seconds kPollLimit{4};
inline constexpr std::chrono::minutes kSubscriptionPeriod{30};
inline constexpr std::chrono::seconds kQuitLimit{20};
inline constexpr std::chrono::seconds kSignOutLimit{5};
// How long a request that takes this computer's peer off the servers may wait for its answer
// while the tunnel is up, and how long the quick look before it may take.
inline constexpr std::chrono::seconds kLostAnswerLimit{5};
// A disconnect whose caller gave up waiting for a connect in progress still goes out, this long.
inline constexpr std::chrono::seconds kLateDisconnectLimit{5};
inline constexpr std::chrono::milliseconds kDemoDelay{1500};

enum Phase : int { phaseLoading = 0, phaseLogin = 1, phaseHome = 2 };
enum ConnState : int { connDisconnected = 0, connConnecting = 1, connConnected = 2, connDisconnecting = 3 };

struct Options {
  // The collaborators; the composition root fills them (tests put fakes here).
  std::shared_ptr<api::Doer> HTTP;
  std::shared_ptr<ipc::Service> Service;
  std::shared_ptr<vault::SecretStore> SecretStore;
  std::shared_ptr<account::Generator> Keys;  // absent: X25519 from the system's random source
  std::optional<app::Settings> Settings;     // absent: loaded from DefaultPath
  bool StartHidden = false;
  // "limit", "delete" or "settings": open that screen after start-up; also lets a second copy run.
  std::string DemoPage;
  // The command-line client: no timers, no start-up preferences, no auto-connect.
  bool CommandLine = false;
  // Self-update: the download client, the release key (empty: the built-in one), the feed
  // (empty: the default address) and the folder downloads go to (empty: the temporary folder).
  std::shared_ptr<api::Doer> UpdateHTTP;
  base::Bytes UpdateKey;
  std::string UpdateURL;
  std::filesystem::path UpdateFolder;
};

// What the program's composition root brings besides the options. Borrowed; they must outlive
// the App.
struct Parts {
  Loop* loop = nullptr;
  platform::Desktop* desktop = nullptr;
  platform::InstanceLock* instance = nullptr;  // may be absent (no single-instance rule)
};

class App {
public:
  App(Options opts, Parts parts);
  // Cancels and joins every task; results still queued in the loop are dropped.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- start-up and preferences
  void SetView(View* view) { v = view; }
  void makeServices();
  // The start-up hello, then (desktop only) the timers.
  void start();
  void applyStartupPrefs();
  // Takes the machine's preferences as the service reported them; true when that changed what
  // this App shows.
  bool adoptServicePrefs(const ipc::Prefs& p);
  // Reads the machine's preferences from the service (the status poll does it too).
  void refreshServicePrefs();
  void setStartAtLogin(bool on);
  void setServicePref(std::optional<bool> autoConnect, std::optional<bool> killSwitch);
  void quit();
  void restart();
  void applyLocale(const std::string& lang);
  std::string deviceName();
  void openURL(std::string_view url);

  // ---- connection control
  void toggle();
  void connect();
  void askAllowEndpoint(const std::string& host);
  void disconnect();
  // Background: disconnects after any connect in progress; the result is ignored.
  void disconnectSync(const base::Context& ctx);
  void pollStatus();
  void applyService(const ipc::Reply& reply);
  void applyStatus(const std::optional<ipc::Status>& st);
  std::string headline() const;
  std::string healthNote() const;
  void fail(const Error& err);

  // ---- account session
  void login(const std::string& email, const std::string& password, const std::string& code);
  void afterLogin();
  void ensureDevice();
  void refreshAll();
  void refreshSubscription();
  void refreshServers();
  void refreshDevices();
  void selectServer(std::int64_t id);
  void deleteDevice(std::int64_t id, std::function<void()> done = {});
  void syncAccountLanguage(const std::string& code);
  void confirmAndSignOut();
  void signOut();
  void sessionEnded(const std::string& reason);
  void clearAccountState();
  void deleteAccount(const std::string& password, const std::string& code, std::function<void(Error)> done);
  std::string renewURL() const;
  std::string accountURL() const;
  std::string legalURL(std::string_view sv, std::string_view other) const;
  void copyDiagnostics();
  void demoAction(const std::string& page);

  // ---- the kill switch while nothing is connected (app_restore.cpp)
  // True when the kill switch keeps this computer offline: it is on, the service answers and
  // no connection is up or under way, and it has been in force since it was turned on.
  bool trafficBlocked() const;
  // Turns the kill switch off through the service; the setting follows only once the service
  // has removed its filters.
  void restoreInternet();

  // ---- self-update (app_update.cpp)
  void startUpdateChecks();
  void checkUpdate(bool manual);
  // False in a build without a release key: such a build accepts no update and asks no server.
  bool updatesBuiltIn() const;
  void startUpdate();
  // The banner's close box: hides an optional offer until another version is offered.
  void dismissUpdate();
  void exitForUpdate();
  void renderUpdateUI();

  // True when no task runs and no result waits for the UI thread (the command-line client
  // waits for this after each operation).
  bool Idle() const;
  // The selected server record, or the first one; none when the list is empty.
  std::optional<api::Server> currentServer() const;

  // ---- state (read by the views)
  Options opts;
  std::unique_ptr<Settings> settings;
  std::shared_ptr<vault::SecretStore> store;
  std::shared_ptr<ipc::Service> svc;
  std::unique_ptr<vault::CredentialVault> vault;
  std::unique_ptr<api::Client> api;
  std::unique_ptr<account::Service> account;
  Phase phase = phaseLoading;
  ConnState conn = connDisconnected;
  std::optional<ipc::Status> status;
  bool serviceDown = false;
  std::string email;
  bool twoFactor = false;
  std::optional<api::SubscriptionInfo> subscription;
  std::vector<api::Server> servers;
  std::vector<api::Device> devices;
  std::int64_t ownDeviceID = 0;
  std::string errorMsg;
  std::string infoMsg;
  bool needsTOTP = false;
  bool busy = false;
  std::optional<api::DeviceLimitInfo> deviceLimit;  // what the device-limit dialog shows
  // The start-up hello's error: a refusal by the service or its absence; empty when it answered.
  Error helloError;
  // The last account or server refresh could not reach the backend (the next one tries again).
  bool backendDown = false;
  bool restoring = false;  // restoreInternet is waiting for the service

  std::optional<update::Result> upd;  // the update on offer
  UpdPhase updPhase = updIdle;
  double updProgress = 0;
  std::string updDismissed;
  std::string updNotified;
  // The last check a server answered and the release key vouched for.
  std::optional<std::chrono::system_clock::time_point> updLastCheck;
  bool updCheckFailed = false;  // the latest check failed
  bool updCheckManual = false;  // ... and the user had asked for it
  Error updTrust;  // what ended the last update attempt
  std::mutex opMu;
  View* v = nullptr;

private:
  // Runs f on the UI thread unless the App is gone by then.
  void ui(std::function<void()> f);
  // Like ui, but also drops the result when the account changed since generation g (a sign-out
  // or session end in between).
  void uiFor(std::uint64_t g, std::function<void()> f);
  void bg(std::function<void(const base::Context&)> f, base::Clock::duration limit = kTaskDeadline);
  // A loop timer whose work is skipped once the App is gone.
  void timer(Duration d, bool repeat, std::function<void()> f);
  void render();
  void report(const Error& err);
  void exitLoop();
  // Opens the device-limit dialog for a device_limit_reached error.
  void showDeviceLimit(const api::Error& limit);
  void connectResult(const Error& err, const std::optional<ipc::Status>& st, const api::Server& server);
  void afterHello();
  std::string statusSignature() const;
  bool ownDevice(std::int64_t id);
  // True while a tunnel is up or being brought up.
  bool tunnelUp() const;
  // Background: a request after which the backend takes this computer's peer off its servers
  // before it answers (see app_session.cpp). Its error; none when it was carried out.
  Error removingPeer(const base::Context& ctx, bool tunnelUp,
                     const std::function<Error(const base::Context&)>& request);
  void checkResult(const veltrin::Result<update::Result>& r, bool manual);
  void updateFinished(const Error& err);

  Parts parts_;
  std::shared_ptr<account::Generator> keys_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<std::atomic<int>> queued_ = std::make_shared<std::atomic<int>>(0);
  std::uint64_t generation_ = 0;  // account generation: bumped when the account state is cleared
  bool pollInFlight_ = false;
  // Auto-connect at start-up came while the server list was still being fetched: connect
  // when the list arrives.
  bool connectWhenServers_ = false;
  int serverFetches_ = 0;  // server list requests of this account generation not yet answered
  bool ensuring_ = false;
  bool exiting_ = false;
  // The kill switch was turned on while no tunnel was up: the service installs its filters only
  // at the next connection, so nothing is blocked until then.
  bool killSwitchPending_ = false;
  // Counts this user's changes of the machine's preferences: a reading from before a change is
  // dropped.
  std::uint64_t prefsGen_ = 0;
  std::mutex enrolMu_;
  TaskTracker tasks_;
};

// True when host may go to the elevated allowlist tool: a host name by the allowlist's rule or
// a plain IPv4 address.
bool AllowableHost(std::string_view host);

}  // namespace veltrin::app
