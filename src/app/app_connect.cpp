// Connection control: connect and disconnect through the service, the allow-this-server
// question, the status poll and the texts that describe the tunnel.
#include <chrono>

#include "app/app.h"
#include "i18n/i18n.h"
#include "i18n/messages.h"
#include "policy/host_name.h"
#include "policy/netaddr.h"

namespace veltrin::app {

bool AllowableHost(std::string_view host) {
  if (host.empty() || host.size() > policy::kMaxHostNameLength) return false;
  if (policy::MatchesHostNamePattern(host)) return true;
  Result<policy::Addr> ip = policy::ParseAddr(host);
  return ip && ip->Is4();
}

void App::toggle() {
  if (conn == connDisconnected) return connect();
  if (conn == connConnected) return disconnect();
}

std::optional<api::Server> App::currentServer() const {
  if (settings->SelectedServerID) {
    for (const api::Server& s : servers) {
      if (s.ID == *settings->SelectedServerID) return s;
    }
  }
  if (servers.empty()) return std::nullopt;
  return servers.front();
}

void App::connect() {
  connectWhenServers_ = false;
  errorMsg.clear();
  infoMsg.clear();
  if (phase != phaseHome) return;
  if (subscription && !subscription->Active) {
    errorMsg = i18n::T("msg.need_subscription");
    return render();
  }
  if (serviceDown) {
    errorMsg = i18n::T("svc.not_running");
    return render();
  }
  std::optional<api::Server> server = currentServer();
  if (!server) {
    errorMsg = i18n::T("msg.no_server");
    refreshServers();
    return render();
  }
  conn = connConnecting;
  render();
  std::string name = deviceName();
  std::uint64_t g = generation_;
  bg([this, server = *server, name, g](const base::Context& ctx) {
    std::unique_lock op(opMu);
    Result<ipc::TunnelConfig> cfg = [&] {
      std::lock_guard enrol(enrolMu_);
      return account->TunnelConfig(ctx, server.ID, name);
    }();
    Error err = cfg.error();
    std::optional<ipc::Status> st;
    if (cfg) {
      Result<std::optional<ipc::Status>> r = svc->Connect(ctx, *cfg);
      if (r) {
        st = *r;
      } else {
        err = r.error();
      }
    }
    uiFor(g, [this, err, st, server] { connectResult(err, st, server); });
  });
}

void App::connectResult(const Error& err, const std::optional<ipc::Status>& st, const api::Server& server) {
  if (std::optional<vault::DeviceRecord> rec = vault->Device()) ownDeviceID = rec->DeviceID;
  std::optional<api::Error> apiErr = api::AsError(err);
  if (apiErr && apiErr->DeviceLimit()) {
    conn = connDisconnected;
    showDeviceLimit(*apiErr);
  } else if (apiErr && api::CodeOf(err) == "subscription_inactive") {
    conn = connDisconnected;
    report(err);
    refreshSubscription();
  } else if (err) {
    conn = connDisconnected;
    auto svcErr = errors::As<ipc::ServiceError>(err);
    if (svcErr && svcErr->Code == ipc::code::kEndpointNotAllowed) {
      render();
      return askAllowEndpoint(server.EndpointHost());
    }
    report(err);
  } else {
    applyStatus(st);
  }
  render();
}

void App::showDeviceLimit(const api::Error& limit) {
  // The backend's record may leave a device unnamed; the dialog names it in the user's language.
  deviceLimit = limit.DeviceLimit(i18n::T("device.unnamed"));
  if (v) v->OpenDialog(Dialog::DeviceLimit);
}

void App::askAllowEndpoint(const std::string& host) {
  // The host came from the backend and goes to a tool run with administrator rights: only a
  // name or address the allowlist itself would accept gets that far.
  if (!AllowableHost(host)) {
    errorMsg = i18n::T("svc.endpoint_not_allowed");
    infoMsg.clear();
    return render();
  }
  if (!v || !v->Ask(i18n::T("allow.title"), i18n::T("allow.text", host), Buttons::YesNo, Icon::Question)) return;
  bg([this, host](const base::Context& ctx) {
    Error err = parts_.desktop->RunElevated(ctx, {"allowlist-add", host}, platform::ElevatedWait::Short);
    ui([this, err] {
      if (!err) return connect();
      if (errors::Is(err, platform::ErrElevationCancelled)) return;
      if (errors::Is(err, platform::ErrElevatedToolFailed)) {
        errorMsg = i18n::T("svc.elevated_failed");
        infoMsg.clear();
      } else {
        report(err);
      }
      render();
    });
  });
}

void App::disconnect() {
  connectWhenServers_ = false;
  // A service that is still trying to reconnect, or gave up trying, holds a wanted connection
  // (and with it the kill switch's filters): disconnect ends that as well. Only a service that
  // wants nothing is left alone.
  if (conn == connDisconnected && (!status || status->State == "disconnected")) return;
  conn = connDisconnecting;
  render();
  bg([this](const base::Context& ctx) {
    std::unique_lock op(opMu);
    Result<std::optional<ipc::Status>> r = svc->Disconnect(ctx);
    ui([this, r] {
      if (!r) {
        conn = connDisconnected;
        status = ipc::Status{.State = "disconnected"};
        if (!errors::Is(r.error(), ipc::ErrServiceNotRunning)) report(r.error());
      } else {
        applyStatus(*r);
      }
      render();
    });
  });
}

void App::disconnectSync(const base::Context& ctx) {
  std::unique_lock op(opMu);
  if (!ctx.Done()) {
    (void)svc->Disconnect(ctx);
    return;
  }
  // The wait for a connect in progress outlasted the caller's limit, or the program's end
  // cancelled both. The service completes that connect all the same, so the request to end it
  // still goes out, with a short limit of its own.
  auto [late, cancel] = base::Context::WithTimeout(base::Context::Background(), kLateDisconnectLimit);
  (void)svc->Disconnect(late);
}

void App::pollStatus() {
  if (conn == connConnecting || conn == connDisconnecting) return;
  // One poll at a time: a service slower than the poll period must not collect a queue of them.
  if (pollInFlight_) return;
  pollInFlight_ = true;
  std::uint64_t prefsGen = prefsGen_;
  bg(
      [this, prefsGen](const base::Context& ctx) {
        Result<std::optional<ipc::Status>> r = svc->Status(ctx);
        // Another user, the command-line client or an administrator may have changed the
        // machine's preferences: the screen follows the service.
        Result<ipc::Prefs> prefs = r ? svc->GetPrefs(ctx) : Result<ipc::Prefs>(r.error());
        ui([this, r, prefs, prefsGen] {
          pollInFlight_ = false;
          bool prefsChanged = prefs && prefsGen == prefsGen_ && adoptServicePrefs(*prefs);
          if (conn == connConnecting || conn == connDisconnecting) {
            if (prefsChanged) render();
            return;
          }
          bool wasDown = serviceDown;
          std::string before = statusSignature();
          if (!r) {
            if (!errors::Is(r.error(), ipc::ErrServiceNotRunning)) return;
            serviceDown = true;
            applyStatus(ipc::Status{.State = "disconnected"});
          } else {
            // The service answers now, whatever became of the first contact.
            serviceDown = false;
            helloError = {};
            applyStatus(*r);
          }
          if (prefsChanged || wasDown != serviceDown || before != statusSignature()) render();
        });
      },
      kPollLimit);
}

std::string App::statusSignature() const {
  std::string sig = std::to_string(conn) + "|" + healthNote();
  if (status) sig += "|" + i18n::Bytes(status->RxBytes) + "|" + i18n::Bytes(status->TxBytes);
  return sig;
}

void App::applyService(const ipc::Reply& reply) {
  helloError = reply.err;
  if (reply.err) {
    serviceDown = !errors::As<ipc::ServiceError>(reply.err) || errors::Is(reply.err, ipc::ErrServiceNotRunning);
    return;
  }
  serviceDown = false;
  if (reply.response.Status) applyStatus(reply.response.Status);
}

void App::applyStatus(const std::optional<ipc::Status>& st) {
  status = st;
  if (st && st->State == "connected") {
    conn = connConnected;
    killSwitchPending_ = false;
    return;
  }
  conn = connDisconnected;
  if (st && st->State == "error" && !st->Error.empty()) {
    errorMsg = i18n::ServiceMessage(ipc::ServiceError(st->Error, ""));
    infoMsg.clear();
  }
}

std::string App::headline() const {
  switch (conn) {
    case connConnecting:
      return i18n::T("status.connecting");
    case connConnected:
      return i18n::T("status.protected");
    case connDisconnecting:
      return i18n::T("status.disconnecting");
    default:
      return i18n::T("status.not_protected");
  }
}

std::string App::healthNote() const {
  if (conn != connConnected) return {};
  return i18n::HealthNote(status, std::chrono::system_clock::now());
}

}  // namespace veltrin::app
