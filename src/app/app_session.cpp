// The account session: login with an authenticator code, enrolment of this computer, the
// account data on screen, devices, sign-out, a session ended by the backend, account deletion,
// the account's web pages, diagnostics and the demonstration entry points.
#include <utility>

#include "app/app.h"
#include "i18n/i18n.h"
#include "i18n/messages.h"

namespace veltrin::app {

namespace {

bool isCode(const Error& err, std::string_view code) {
  std::optional<api::Error> e = api::AsError(err);
  return e && (e->Kind == api::KindAPI || e->Kind == api::KindSessionEnded) && e->Code == code;
}

}  // namespace

void App::login(const std::string& mail, const std::string& password, const std::string& code) {
  errorMsg.clear();
  infoMsg.clear();
  busy = true;
  render();
  std::string sentCode = needsTOTP ? code : std::string();
  std::string name = deviceName();
  std::uint64_t g = generation_;
  bg([this, mail, password, sentCode, name, g](const base::Context& ctx) {
    Result<api::Tokens> r = api->Login(ctx, mail, password, sentCode, name);
    uiFor(g, [this, err = r.error()] {
      busy = false;
      if (isCode(err, "totp_required")) {
        needsTOTP = true;
      } else if (err) {
        report(err);
      } else {
        needsTOTP = false;
        afterLogin();
      }
      render();
    });
  });
}

void App::afterLogin() {
  phase = phaseHome;
  refreshAll();
  ensureDevice();
}

void App::ensureDevice() {
  // One enrolment at a time: two running together would each register a key pair and leave
  // an orphan device on the account.
  if (ensuring_) return;
  ensuring_ = true;
  std::string name = deviceName();
  std::uint64_t g = generation_;
  bg([this, name, g](const base::Context& ctx) {
    Result<vault::DeviceRecord> r = [&] {
      std::lock_guard enrol(enrolMu_);
      return account->EnsureDevice(ctx, name);
    }();
    ui([this, r, g] {
      ensuring_ = false;
      if (g != generation_) return;
      if (r) {
        ownDeviceID = r->DeviceID;
        refreshDevices();
      } else if (std::optional<api::Error> e = api::AsError(r.error()); e && e->DeviceLimit()) {
        showDeviceLimit(*e);
      } else if (api::CodeOf(r.error()) != "subscription_inactive") {
        report(r.error());
      }
      render();
    });
  });
}

void App::refreshAll() {
  refreshSubscription();
  refreshServers();
  refreshDevices();
}

void App::refreshSubscription() {
  if (phase != phaseHome) return;
  std::uint64_t g = generation_;
  bg([this, g](const base::Context& ctx) {
    Result<api::Me> r = api->FetchMe(ctx);
    uiFor(g, [this, r] {
      if (!r) {
        std::optional<api::Error> e = api::AsError(r.error());
        if (!e) return;
        backendDown = e->Kind == api::KindNetwork;
        bool shown = ((e->Kind == api::KindAPI || e->Kind == api::KindSessionEnded) && !e->Code.empty()) ||
                     e->Kind == api::KindHTTP || e->Kind == api::KindDecoding;
        if (!shown) return;
        report(r.error());
        return render();
      }
      backendDown = false;
      email = r->Email;
      twoFactor = r->TwoFactor;
      subscription = r->Subscription;
      if (!subscription->Active && (conn == connConnecting || conn == connConnected)) {
        disconnect();
        infoMsg = i18n::T("msg.sub_inactive_disconnected");
      }
      render();
    });
  });
}

void App::refreshServers() {
  if (phase != phaseHome) return;
  std::uint64_t g = generation_;
  ++serverFetches_;
  bg([this, g](const base::Context& ctx) {
    Result<std::vector<api::Server>> r = api->Servers(ctx);
    uiFor(g, [this, r] {
      --serverFetches_;
      const bool autoConnect = std::exchange(connectWhenServers_, false);
      if (!r) {
        std::optional<api::Error> e = api::AsError(r.error());
        backendDown = e && e->Kind == api::KindNetwork;
        if (backendDown) return;
        report(r.error());
        return render();
      }
      backendDown = false;
      servers = *r;
      bool known = false;
      for (const api::Server& s : servers)
        known = known || (settings->SelectedServerID && s.ID == *settings->SelectedServerID);
      if (!known && !servers.empty()) {
        settings->SelectedServerID = servers.front().ID;
        (void)settings->Store(kFieldSelectedServer);
      }
      if (autoConnect && conn == connDisconnected && currentServer()) return connect();
      render();
    });
  });
}

void App::refreshDevices() {
  if (phase != phaseHome) return;
  std::uint64_t g = generation_;
  bg([this, g](const base::Context& ctx) {
    Result<std::vector<api::Device>> r = api->Devices(ctx);
    uiFor(g, [this, r] {
      if (r) devices = *r;
      if (std::optional<vault::DeviceRecord> rec = vault->Device()) ownDeviceID = rec->DeviceID;
      if (v && v->DialogOpen(Dialog::Settings)) v->RefreshDialog(Dialog::Settings);
    });
  });
}

void App::selectServer(std::int64_t id) {
  if (settings->SelectedServerID && *settings->SelectedServerID == id) {
    for (const api::Server& s : servers) {
      if (s.ID == id) return;
    }
  }
  settings->SelectedServerID = id;
  (void)settings->Store(kFieldSelectedServer);
  render();
  if (conn == connConnected) connect();
}

bool App::ownDevice(std::int64_t id) {
  std::int64_t own = ownDeviceID;
  if (std::optional<vault::DeviceRecord> rec = vault->Device()) own = rec->DeviceID;
  return own != 0 && own == id;
}

bool App::tunnelUp() const {
  return conn == connConnected || conn == connConnecting || ipc::IsConnected(status);
}

// The backend takes this computer's peer off its servers before it answers a device removal,
// an account deletion or a sign-out that frees the device, so with the tunnel up the answer
// cannot come back through it. A quick authorized look through the tunnel comes first (it also
// renews the tokens): when no answer comes back, or the session is gone, nothing is sent. After
// an answer, silence from the request itself means the tunnel was cut on the backend's side,
// which happens only once the backend has done what was asked.
Error App::removingPeer(const base::Context& ctx, bool up,
                        const std::function<Error(const base::Context&)>& request) {
  if (!up) return request(ctx);
  {
    auto [look, cancel] = base::Context::WithTimeout(ctx, kLostAnswerLimit);
    if (Result<api::Me> me = api->FetchMe(look); !me) {
      std::optional<api::Error> e = api::AsError(me.error());
      bool answered = e && (e->Kind == api::KindAPI || e->Kind == api::KindValidation || e->Kind == api::KindHTTP ||
                            e->Kind == api::KindDecoding);
      if (!answered) return me.error();
    }
  }
  auto [limited, cancel] = base::Context::WithTimeout(ctx, kLostAnswerLimit);
  Error err = request(limited);
  std::optional<api::Error> e = api::AsError(err);
  if (e && e->Kind == api::KindNetwork && !ctx.Done()) return {};
  return err;
}

void App::deleteDevice(std::int64_t id, std::function<void()> done) {
  bool own = ownDevice(id);
  bool up = own && tunnelUp();
  std::uint64_t g = generation_;
  bg([this, id, own, up, g, done](const base::Context& ctx) {
    Error err = removingPeer(ctx, up, [this, id](const base::Context& c) { return api->DeleteDevice(c, id); });
    if (!err && own) {
      // Without its device the session cannot connect again: it ends here, and so does the
      // tunnel, which already lost its peer.
      account->ForgetLocalSession();
      disconnectSync(ctx);
    }
    uiFor(g, [this, err, own, done] {
      if (err) {
        report(err);
      } else if (own) {
        clearAccountState();
        phase = phaseLogin;
        errorMsg.clear();
        infoMsg = i18n::T("msg.device_removed");
      } else {
        refreshDevices();
      }
      if (done) done();
      render();
      if (!err && own) pollStatus();
    });
  });
}

void App::syncAccountLanguage(const std::string& code) {
  if (phase != phaseHome) return;
  std::string lang = code;
  if (lang.empty()) {
    for (const std::string& tag : parts_.desktop->Languages()) {
      if (lang = i18n::Match(tag); !lang.empty()) break;
    }
    if (lang.empty()) lang = "en";
  }
  bg([this, lang](const base::Context& ctx) { (void)api->SetAccountLanguage(ctx, lang); });
}

void App::confirmAndSignOut() {
  if (!v) return;
  v->Show();
  if (v->Ask(i18n::T("signout.title"), i18n::T("signout.text"), Buttons::OKCancel, Icon::Warning)) signOut();
}

void App::signOut() {
  busy = true;
  render();
  bool up = tunnelUp();
  bg([this, up](const base::Context& ctx) {
    // The backend first, while the tunnel still carries traffic: disconnecting first would
    // leave the kill switch blocking the sign-out, and the device slot would never be freed.
    // The local session ends whatever the backend said; only the note tells the two apart.
    Error err = removingPeer(ctx, up, [this](const base::Context& c) {
      auto [limited, cancel] = base::Context::WithTimeout(c, kSignOutLimit);
      return api->Logout(limited, true);
    });
    account->ForgetLocalSession();
    disconnectSync(ctx);
    ui([this, told = !err] {
      busy = false;
      clearAccountState();
      phase = phaseLogin;
      errorMsg.clear();
      infoMsg = told ? std::string() : i18n::T("signout.device_kept");
      render();
    });
  });
}

void App::sessionEnded(const std::string& reason) {
  bg([this](const base::Context& ctx) { disconnectSync(ctx); }, base::Clock::duration::zero());
  account->ForgetLocalSession();
  clearAccountState();
  phase = phaseLogin;
  errorMsg = i18n::T(reason == "account_banned" ? "err.account_banned" : "err.logged_out");
  render();
}

void App::clearAccountState() {
  ++generation_;
  connectWhenServers_ = false;
  serverFetches_ = 0;
  email.clear();
  twoFactor = false;
  subscription.reset();
  servers.clear();
  devices.clear();
  needsTOTP = false;
  ownDeviceID = 0;
  deviceLimit.reset();
  status = ipc::Status{.State = "disconnected"};
  conn = connDisconnected;
  if (v && v->DialogOpen(Dialog::Settings)) v->CloseDialog(Dialog::Settings);
}

void App::deleteAccount(const std::string& password, const std::string& code, std::function<void(Error)> done) {
  bool up = tunnelUp();
  bg([this, password, code, done, up](const base::Context& ctx) {
    // A refused deletion leaves the user connected; a kill switch never blocks the request.
    Error err = removingPeer(ctx, up, [&](const base::Context& c) { return account->DeleteAccount(c, password, code); });
    if (!err) {
      account->ForgetLocalSession();
      disconnectSync(ctx);
    }
    ui([this, err, done] {
      if (done) done(err);
      if (err) {
        std::optional<api::Error> e = api::AsError(err);
        if (e && e->Kind == api::KindSessionEnded) sessionEnded(e->Code);
        pollStatus();
        return;
      }
      clearAccountState();
      phase = phaseLogin;
      errorMsg.clear();
      infoMsg = i18n::T("del.done");
      render();
      pollStatus();
      if (v) v->Ask("Veltrin", i18n::T("del.done"), Buttons::OK, Icon::Information);
    });
  });
}

void App::copyDiagnostics() {
  bg([this](const base::Context& ctx) {
    Result<std::string> r = svc->Diagnostics(ctx);
    ui([this, r] {
      errorMsg.clear();
      infoMsg.clear();
      bool blank = !r || r->find_first_not_of(" \t\r\n") == std::string::npos;
      if (blank || !v || !v->SetClipboard(*r)) {
        errorMsg = i18n::T("settings.diagnostics_failed");
      } else {
        infoMsg = i18n::T("settings.diagnostics_copied");
      }
      render();
    });
  });
}

void App::demoAction(const std::string& page) {
  if (page == "limit") return ensureDevice();
  Dialog d;
  if (page == "delete") {
    d = Dialog::DeleteAccount;
  } else if (page == "settings") {
    d = Dialog::Settings;
  } else {
    return;
  }
  timer(kDemoDelay, false, [this, d] {
    if (v) v->OpenDialog(d);
  });
}

}  // namespace veltrin::app
