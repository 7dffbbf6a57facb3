// The development backend: the account REST API under "/api/v1/" over HTTP(S), its state in
// the Store, the VPN servers' peers kept in step with the registered devices, and the hosted
// update files. Handlers run on the HTTP library's worker threads.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/json.h"
#include "devbackend/store.h"
#include "devbackend/vpn.h"

namespace veltrin::devbackend {

struct Options {
  std::string listenHost = "127.0.0.1";
  int listenPort = 0;  // 0: any free port
  std::string dataDir;
  std::string seedFile;     // accounts, applied to e-mails not yet present
  std::string serversFile;  // the VPN servers, replacing earlier entries with the same id
  std::string tlsCert, tlsKey;
  std::string updatesDir;  // hosted update files; empty: none
  std::int64_t accessTTL = 900;
  std::int64_t refreshTTL = 30 * 86400;
  int maxLoginFailures = 5;
  std::int64_t loginFailureWindow = 900;
  size_t maxBody = 64 * 1024;
  bool logRequests = true;            // one line per request on standard error
  std::function<std::int64_t()> now;  // Unix seconds; absent: the system clock
};

// The signed-in caller of an authorized request.
struct Caller {
  Session session;
  Account account;
  std::string lang;
};

class Backend {
public:
  // Opens the store, applies the seed and server files and puts every known device back on
  // the servers (a kill between a commit and the server update leaves nothing behind).
  static Result<std::unique_ptr<Backend>> Create(Options opts);
  ~Backend();

  // Binds the listening socket; the bound port.
  Result<int> Bind();
  // Serves until Stop; returns false when the loop could not run.
  bool Serve();
  void Stop();

  Store& store() { return *store_; }
  const Options& options() const { return opts_; }
  std::int64_t Now() const;

  // Login rate limit per e-mail.
  bool LoginBlocked(const std::string& email);
  void LoginFailed(const std::string& email);
  void ResetLoginFailures();

  // Checks the bearer token; on failure the 401/403 answer is sent and nothing returned.
  std::optional<Caller> Authorize(const httplib::Request& req, httplib::Response& res);

  // The device's peer on every server that is online (errors are logged, not returned: the
  // device row stays the truth and the next start repairs the servers).
  void PutOnServers(const DeviceRow& d);
  void TakeOffServers(const DeviceRow& d);
  // Removes every device in the list from the servers, then from the store.
  void RemoveDevices(const std::vector<DeviceRow>& devices);
  // Addresses the servers hold for peers the store does not know (taken, never handed out).
  std::set<std::uint32_t> ForeignAddresses();
  // Public keys with a handshake in the last three minutes on any server.
  std::set<std::string> ConnectedKeys();
  // The peers of one server, or nothing when it does not answer.
  std::optional<std::vector<PeerState>> ServerPeers(const ServerRow& s);
  void SetServerOffline(std::int64_t id, bool offline);

  // The update feed served ("good" or "tampered").
  std::string UpdateFeed();
  void SetUpdateFeed(const std::string& feed);

private:
  explicit Backend(Options opts, std::unique_ptr<Store> store);
  void installRoutes();
  void reconcile();

  Options opts_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<httplib::Server> http_;

  std::mutex rateMu_;
  std::map<std::string, std::deque<std::int64_t>> failures_;

  std::mutex foreignMu_;
  std::set<std::uint32_t> foreign_;
};

// Route installers, one per group of operations.
void InstallAuthRoutes(httplib::Server& http, Backend& b);
void InstallDeviceRoutes(httplib::Server& http, Backend& b);
void InstallAccountRoutes(httplib::Server& http, Backend& b);
void InstallUpdateRoutes(httplib::Server& http, Backend& b);

// The answer records the client decodes.
base::OrderedJson MeJSON(Backend& b, const Account& a);
base::OrderedJson DeviceJSON(const DeviceRow& d, bool connected);

}  // namespace veltrin::devbackend
