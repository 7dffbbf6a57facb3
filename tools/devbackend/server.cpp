/*
 * Implements Backend, which serves the account API and keeps VPN server peers matched to stored
 * devices. Create fills a default clock, opens the Store, applies the seed and servers files and
 * reconciles the server peers. It then builds an HTTP or HTTPS server and installs the routes;
 * callers run Bind, then Serve, and Stop ends the loop. Handlers call back into Authorize, the
 * login-failure counters and the peer methods, which reach each server through its UAPI socket and
 * log their errors rather than return them. rateMu_ guards the failure timestamps, foreignMu_
 * guards the foreign addresses, and the Store locks itself.
 */
#include "devbackend/server.h"

#include <chrono>
#include <cstdio>

#include "devbackend/addresses.h"
#include "devbackend/crypto.h"
#include "devbackend/replies.h"
#include "devbackend/seed.h"

namespace veltrin::devbackend {
namespace {

// Seconds: a peer counts as connected when its last handshake is strictly newer than now minus
// 180.
constexpr std::int64_t kConnectedWindow = 180;

void logLine(const std::string& text) { std::fprintf(stderr, "devbackend: %s\n", text.c_str()); }

std::string bearer(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  // The prefix check is case-sensitive, and a header of exactly "Bearer " counts as having no
  // token; an empty result makes Authorize answer invalid_token.
  if (h.size() <= prefix.size() || h.compare(0, prefix.size(), prefix) != 0) return {};
  return h.substr(prefix.size());
}

}  // namespace

Backend::Backend(Options opts, std::unique_ptr<Store> store) : opts_(std::move(opts)), store_(std::move(store)) {}

Backend::~Backend() { Stop(); }

Result<std::unique_ptr<Backend>> Backend::Create(Options opts) {
  // The clock is set before anything else because ApplySeed below already asks Now() for expiry
  // times.
  if (!opts.now) {
    opts.now = [] {
      return static_cast<std::int64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
    };
  }
  Result<std::unique_ptr<Store>> st = Store::Open(opts.dataDir);
  if (!st) return st.error();
  std::unique_ptr<Backend> b(new Backend(std::move(opts), std::move(*st)));
  // Store methods signal failure by throwing DbError, so seeding, server loading and reconcile are
  // wrapped to turn it into a returned Error.
  try {
    if (!b->opts_.seedFile.empty()) {
      if (Error e = ApplySeed(*b->store_, b->opts_.seedFile, b->Now())) return e;
    }
    if (!b->opts_.serversFile.empty()) {
      if (Error e = ApplyServers(*b->store_, b->opts_.serversFile)) return e;
    }
    // Runs after both files so that freshly seeded devices and newly listed servers are included.
    b->reconcile();
  } catch (const DbError& e) {
    return errors::New(std::string("database: ") + e.what());
  }
  // HTTPS is chosen by a non-empty certificate path alone; the key path is used as given.
  if (!b->opts_.tlsCert.empty()) {
    b->http_ = std::make_unique<httplib::SSLServer>(b->opts_.tlsCert.c_str(), b->opts_.tlsKey.c_str());
    if (!b->http_->is_valid()) return errors::New("tls: cannot load the certificate or key");
  } else {
    b->http_ = std::make_unique<httplib::Server>();
  }
  b->installRoutes();
  return b;
}

std::int64_t Backend::Now() const { return opts_.now(); }

void Backend::installRoutes() {
  httplib::Server& h = *http_;
  // Bodies over maxBody (64 KiB by default) are refused with 413 before any route runs, and the
  // error handler below supplies the text.
  h.set_payload_max_length(opts_.maxBody);
  // An exception escaping any handler is logged with method and path and answered 500 server_error
  // in English; exceptions not derived from std::exception log as "unknown".
  h.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    logLine(req.method + " " + req.path + ": " + what);
    SendCode(res, 500, "server_error", "en");
  });
  h.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // A handler that already wrote a body keeps it; only bodiless error statuses get a generic
    // detail text.
    if (!res.body.empty()) return;
    switch (res.status) {
      case 404:
        SendDetailText(res, 404, "Not Found");
        break;
      case 413:
        SendDetailText(res, 413, "Request body too large");
        break;
      default:
        SendDetailText(res, res.status, "Request refused");
    }
  });
  if (opts_.logRequests) {
    h.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      logLine(req.method + " " + req.path + " " + std::to_string(res.status));
    });
  }
  InstallAuthRoutes(h, *this);
  InstallDeviceRoutes(h, *this);
  InstallAccountRoutes(h, *this);
  InstallUpdateRoutes(h, *this);
}

Result<int> Backend::Bind() {
  // Port 0 lets the library pick a free port, and that real port is returned so the caller can use
  // it.
  if (opts_.listenPort == 0) {
    int port = http_->bind_to_any_port(opts_.listenHost);
    if (port <= 0) return errors::New("cannot listen on " + opts_.listenHost);
    return port;
  }
  if (!http_->bind_to_port(opts_.listenHost, opts_.listenPort)) {
    return errors::New("cannot listen on " + opts_.listenHost + ":" + std::to_string(opts_.listenPort));
  }
  return opts_.listenPort;
}

// Needs a successful Bind first, since it only listens on the socket Bind opened.
bool Backend::Serve() { return http_->listen_after_bind(); }

void Backend::Stop() {
  if (http_) http_->stop();
}

// Sliding window per e-mail, pruned only here. With window 900 and now 10,000 the cutoff is 9,100:
// stamps at or before it are dropped. Five stamps left with maxLoginFailures 5 means blocked.
bool Backend::LoginBlocked(const std::string& email) {
  std::lock_guard lk(rateMu_);
  auto it = failures_.find(email);
  if (it == failures_.end()) return false;
  std::int64_t cutoff = Now() - opts_.loginFailureWindow;
  while (!it->second.empty() && it->second.front() <= cutoff) it->second.pop_front();
  return static_cast<int>(it->second.size()) >= opts_.maxLoginFailures;
}

void Backend::LoginFailed(const std::string& email) {
  std::lock_guard lk(rateMu_);
  // Appends without pruning; old stamps are dropped lazily by LoginBlocked.
  failures_[email].push_back(Now());
}

void Backend::ResetLoginFailures() {
  std::lock_guard lk(rateMu_);
  failures_.clear();
}

// Checks run in order: missing, unknown or revoked token gives invalid_token, an expired one
// token_expired, and a vanished account invalid_token. A banned account gets 403. The store holds
// digests, so the token is digested before lookup.
std::optional<Caller> Backend::Authorize(const httplib::Request& req, httplib::Response& res) {
  std::string token = bearer(req);
  std::optional<Session> s = token.empty() ? std::nullopt : store_->SessionByAccess(TokenDigest(token));
  std::string lang = ReplyLanguage(req, "");
  if (!s || s->revoked) {
    SendCode(res, 401, "invalid_token", lang);
    return std::nullopt;
  }
  if (s->accessExpires <= Now()) {
    SendCode(res, 401, "token_expired", lang);
    return std::nullopt;
  }
  std::optional<Account> a = store_->AccountByID(s->accountID);
  if (!a) {
    SendCode(res, 401, "invalid_token", lang);
    return std::nullopt;
  }
  // The reply language is worked out again now that the account's stored language is known.
  lang = ReplyLanguage(req, a->language);
  if (a->banned) {
    SendCode(res, 403, "account_banned", lang);
    return std::nullopt;
  }
  return Caller{*s, *a, lang};
}

void Backend::PutOnServers(const DeviceRow& d) {
  for (const ServerRow& s : store_->Servers()) {
    // Offline servers are skipped; SetServerOffline adds every device back when the server
    // returns.
    if (s.offline) continue;
    if (Error e = AddPeer(s.uapiSocket, d.publicKey, d.address)) logLine(s.name + ": " + e.Text());
  }
}

void Backend::TakeOffServers(const DeviceRow& d) {
  // Unlike PutOnServers this also visits offline servers.
  for (const ServerRow& s : store_->Servers()) {
    if (Error e = RemovePeer(s.uapiSocket, d.publicKey)) logLine(s.name + ": " + e.Text());
  }
}

void Backend::RemoveDevices(const std::vector<DeviceRow>& devices) {
  // Servers first: a kill in between leaves a device that is still registered and is put back
  // on the servers at the next start, never a peer without a device.
  for (const DeviceRow& d : devices) {
    TakeOffServers(d);
    store_->DeleteDevice(d.id);
  }
}

// Returns a copy, so callers iterate without holding foreignMu_ while reconcile may replace the
// set.
std::set<std::uint32_t> Backend::ForeignAddresses() {
  std::lock_guard lk(foreignMu_);
  return foreign_;
}

std::optional<std::vector<PeerState>> Backend::ServerPeers(const ServerRow& s) {
  Result<std::vector<PeerState>> peers = Peers(s.uapiSocket);
  if (!peers) return std::nullopt;
  return std::move(*peers);
}

std::set<std::string> Backend::ConnectedKeys() {
  std::set<std::string> out;
  std::int64_t cutoff = Now() - kConnectedWindow;
  for (const ServerRow& s : store_->Servers()) {
    // A server that does not answer contributes no keys.
    std::optional<std::vector<PeerState>> peers = ServerPeers(s);
    if (!peers) continue;
    for (const PeerState& p : *peers) {
      if (p.lastHandshakeSec > cutoff) out.insert(p.publicKey);
    }
  }
  return out;
}

void Backend::SetServerOffline(std::int64_t id, bool offline) {
  // An unknown id changes nothing.
  std::optional<ServerRow> s = store_->Server(id);
  if (!s) return;
  store_->SetServerOffline(id, offline);
  // An offline server really refuses our devices: their peers leave it, and come back with it.
  for (const DeviceRow& d : store_->AllDevices()) {
    // Every stored device of every account is moved, not just one account's.
    Error e = offline ? RemovePeer(s->uapiSocket, d.publicKey) : AddPeer(s->uapiSocket, d.publicKey, d.address);
    if (e) logLine(s->name + ": " + e.Text());
  }
}

// For each answering server, collects the allowed IPv4 addresses of peers whose key no device
// holds into foreign, then puts every device back on it if it is online. Servers that do not
// answer add neither foreign addresses nor peers. foreign_ is replaced whole at the end under its
// lock.
void Backend::reconcile() {
  std::vector<DeviceRow> devices = store_->AllDevices();
  std::set<std::string> known;
  for (const DeviceRow& d : devices) known.insert(d.publicKey);
  std::set<std::uint32_t> foreign;
  for (const ServerRow& s : store_->Servers()) {
    std::optional<std::vector<PeerState>> peers = ServerPeers(s);
    if (!peers) {
      logLine(s.name + ": not answering; its peers are set when it is back and the backend restarts");
      continue;
    }
    for (const PeerState& p : *peers) {
      if (known.contains(p.publicKey)) continue;
      for (const std::string& ip : p.allowedIPs) {
        // Entries that ParseIPv4 does not accept are skipped.
        if (std::optional<std::uint32_t> a = ParseIPv4(ip)) foreign.insert(*a);
      }
    }
    if (s.offline) continue;
    for (const DeviceRow& d : devices) {
      if (Error e = AddPeer(s.uapiSocket, d.publicKey, d.address)) logLine(s.name + ": " + e.Text());
    }
  }
  std::lock_guard lk(foreignMu_);
  foreign_ = std::move(foreign);
}

// "good" is returned until a feed has been stored.
std::string Backend::UpdateFeed() { return store_->Setting("update_feed", "good"); }

void Backend::SetUpdateFeed(const std::string& feed) { store_->SetSetting("update_feed", feed); }

}  // namespace veltrin::devbackend
