// Start-up, preferences, quitting and the small desktop operations of the App.
#include <chrono>

#include "app/app.h"
#include "base/version.h"
#include "i18n/i18n.h"
#include "i18n/messages.h"

namespace veltrin::app {

const char* const kVersion = base::kVersion;

namespace {

// The settings the options bring, else those of the user's file. Without a home folder the
// defaults stay in memory and nothing is written (the programs have refused to start by then,
// as the vault needs the same folder).
Settings startSettings(const Options& opts, platform::Desktop& desktop) {
  if (opts.Settings) return *opts.Settings;
  Result<std::filesystem::path> path = DefaultPath(desktop);
  return path ? Load(*path) : Settings{};
}

}  // namespace

App::App(Options o, Parts parts) : opts(std::move(o)), parts_(parts) {
  settings = std::make_unique<Settings>(startSettings(opts, *parts_.desktop));
  keys_ = opts.Keys ? opts.Keys : std::make_shared<account::X25519>();
  store = opts.SecretStore;
  svc = opts.Service;
}

App::~App() {
  *alive_ = false;
  if (parts_.instance) parts_.instance->OnActivate(nullptr);
  tasks_.Shutdown();
}

void App::ui(std::function<void()> f) {
  queued_->fetch_add(1);
  parts_.loop->Post([alive = alive_, queued = queued_, f = std::move(f)] {
    if (*alive) f();
    queued->fetch_sub(1);
  });
}

void App::uiFor(std::uint64_t g, std::function<void()> f) {
  ui([this, g, f = std::move(f)] {
    if (g == generation_) f();
  });
}

void App::bg(std::function<void(const base::Context&)> f, base::Clock::duration limit) {
  tasks_.Start(std::move(f), limit);
}

void App::timer(Duration d, bool repeat, std::function<void()> f) {
  parts_.loop->Timer(d, repeat, [alive = alive_, f = std::move(f)] {
    if (*alive) f();
  });
}

bool App::Idle() const { return tasks_.Running() == 0 && queued_->load() == 0; }

void App::render() {
  if (v) v->Render();
}

void App::report(const Error& err) {
  errorMsg = i18n::Message(err);
  infoMsg.clear();
}

void App::fail(const Error& err) { report(err); }

void App::makeServices() {
  api::URL base = Base();
  vault = std::make_unique<vault::CredentialVault>(store.get(), base.Host.empty() ? base.String() : base.Host);
  api = std::make_unique<api::Client>();
  api->BaseURL = base;
  api->HTTP = opts.HTTP;
  api->Store = vault.get();
  api->UserAgent = parts_.desktop->AgentSystem() + "/" + kVersion;
  api->Platform = parts_.desktop->Platform();
  api->AcceptLanguage = [] { return i18n::AcceptLanguage(); };
  api->Language = [] { return i18n::Current(); };
  // The handler runs on the client's own thread, possibly while the App is being destroyed
  // (the client joins it then): it touches only copies, never the App's members.
  api->SetSessionEndedHandler([this, loop = parts_.loop, alive = alive_, queued = queued_](const std::string& reason) {
    queued->fetch_add(1);
    loop->Post([this, alive, queued, reason] {
      if (*alive) sessionEnded(reason);
      queued->fetch_sub(1);
    });
  });
  account = std::make_unique<account::Service>(*api, *vault, *keys_);
}

void App::start() {
  bg([this](const base::Context& ctx) {
    ipc::Reply reply = svc->Hello(ctx);
    ui([this, reply] {
      applyService(reply);
      afterHello();
    });
  });
  if (parts_.instance) {
    parts_.instance->OnActivate([this] {
      ui([this] {
        if (v) v->Show();
      });
    });
  }
  if (opts.CommandLine) return;
  startUpdateChecks();
  timer(kPollPeriod, true, [this] { pollStatus(); });
  timer(kSubscriptionPeriod, true, [this] { refreshSubscription(); });
}

void App::afterHello() {
  if (vault->Tokens()) {
    phase = phaseHome;
    // A command-line run asks the backend only for what its one command needs.
    if (!opts.CommandLine) refreshAll();
  } else {
    phase = phaseLogin;
  }
  render();
  if (opts.CommandLine) return;
  applyStartupPrefs();
  if (!opts.DemoPage.empty()) demoAction(opts.DemoPage);
}

void App::applyStartupPrefs() {
  if (settings->StartAtLogin) (void)parts_.desktop->RefreshAutostart();
  // Auto-connect and the kill switch belong to the machine: the service holds them, and this
  // user's file (perhaps stale, perhaps another user's choice from long ago) changes nothing
  // there. They are read back; a service from before that request keeps what it has, and the
  // file's copy stands in on this screen.
  std::uint64_t gen = prefsGen_;
  bg([this, gen](const base::Context& ctx) {
    Result<ipc::Prefs> prefs = svc->GetPrefs(ctx);
    ui([this, gen, prefs] {
      if (prefs && gen == prefsGen_) adoptServicePrefs(*prefs);
      if (!settings->AutoConnect) return;
      if (phase != phaseHome || conn != connDisconnected) return;
      // The list is asked for at the hello too: whichever answer comes last starts the
      // connection, so a quick service does not meet an empty list ("no server").
      if (servers.empty() && serverFetches_ > 0) {
        connectWhenServers_ = true;
        return;
      }
      connect();
    });
  });
}

void App::refreshServicePrefs() {
  std::uint64_t gen = prefsGen_;
  bg([this, gen](const base::Context& ctx) {
    Result<ipc::Prefs> prefs = svc->GetPrefs(ctx);
    ui([this, gen, prefs] {
      if (prefs && gen == prefsGen_ && adoptServicePrefs(*prefs)) render();
    });
  });
}

bool App::adoptServicePrefs(const ipc::Prefs& p) {
  bool changed = false;
  if (p.AutoConnect && settings->AutoConnect != *p.AutoConnect) {
    settings->AutoConnect = *p.AutoConnect;
    changed = true;
  }
  if (p.KillSwitch && settings->KillSwitch != *p.KillSwitch) {
    settings->KillSwitch = *p.KillSwitch;
    if (!settings->KillSwitch) killSwitchPending_ = false;
    changed = true;
  }
  if (changed && v && v->DialogOpen(Dialog::Settings)) v->RefreshDialog(Dialog::Settings);
  return changed;
}

void App::setStartAtLogin(bool on) {
  settings->StartAtLogin = on;
  (void)settings->Store(kFieldStartAtLogin);
  if (Error e = parts_.desktop->SetAutostart(on)) {
    report(e);
    render();
  }
}

void App::setServicePref(std::optional<bool> autoConnect, std::optional<bool> killSwitch) {
  if (autoConnect) settings->AutoConnect = *autoConnect;
  if (killSwitch) settings->KillSwitch = *killSwitch;
  if (killSwitch) killSwitchPending_ = *killSwitch && conn != connConnected;
  // The file keeps a copy for an older version of the program; the service's is the one that counts.
  (void)settings->Store((autoConnect ? kFieldAutoConnect : 0u) | (killSwitch ? kFieldKillSwitch : 0u));
  // A reading of the service's preferences started before this change must not undo it on screen.
  std::uint64_t gen = ++prefsGen_;
  ipc::Prefs prefs{autoConnect, killSwitch};
  bg([this, prefs, gen](const base::Context& ctx) {
    if (Error e = svc->SetPrefs(ctx, prefs)) {
      // The screen shows what the machine holds after the refusal, not the refused choice.
      Result<ipc::Prefs> now = svc->GetPrefs(ctx);
      ui([this, e, now, gen] {
        report(e);
        if (now && gen == prefsGen_) adoptServicePrefs(*now);
        render();
      });
    }
  });
}

void App::exitLoop() {
  if (exiting_) return;
  exiting_ = true;
  if (v) v->RemoveTray();
  parts_.loop->Quit(0);
}

void App::quit() {
  if (conn == connDisconnected && !ipc::IsConnected(status)) return exitLoop();
  conn = connDisconnecting;
  render();
  bg(
      [this](const base::Context& ctx) {
        disconnectSync(ctx);
        ui([this] { exitLoop(); });
      },
      kQuitLimit);
  // The disconnect honours its deadline only as far as the service does: the UI's own timer
  // ends the program on time even when the service never answers.
  timer(kQuitLimit, false, [this] { exitLoop(); });
}

void App::restart() {
  if (parts_.instance) parts_.instance->Release();
  if (Error e = parts_.desktop->StartNewCopy()) {
    // The new copy did not start: this one stays the first copy.
    if (parts_.instance) (void)parts_.instance->Acquire();
    report(e);
    render();
    return;
  }
  exitLoop();
}

void App::applyLocale(const std::string& lang) {
  if (!lang.empty()) {
    if (std::string code = i18n::Match(lang); !code.empty()) return i18n::SetLocale(code);
  }
  for (const std::string& tag : parts_.desktop->Languages()) {
    if (std::string code = i18n::Match(tag); !code.empty()) return i18n::SetLocale(code);
  }
  i18n::SetLocale("en");
}

std::string App::deviceName() {
  std::string name = parts_.desktop->HostName();
  return name.empty() ? i18n::T("device.fallback_name") : name;
}

void App::openURL(std::string_view url) { parts_.desktop->OpenURL(url); }

std::string App::renewURL() const { return Link(Base(), "priser"); }
std::string App::accountURL() const { return Link(Base(), "konto"); }
std::string App::legalURL(std::string_view sv, std::string_view other) const {
  return Link(Base(), i18n::Current() == "sv" ? sv : other);
}

}  // namespace veltrin::app
