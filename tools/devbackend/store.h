// The backend's state in SQLite: accounts, sessions (token digests, never the tokens), devices
// with their tunnel addresses, and the VPN servers. One mutex serialises every use of the
// connection; each change is one transaction, so a kill leaves either all of it or nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devbackend/db.h"

namespace veltrin::devbackend {

struct Account {
  std::int64_t id = 0;
  std::string email;
  std::string passwordHash;
  std::optional<std::string> totpSecret;
  std::string language;
  bool subActive = false;
  std::string subState;
  std::optional<std::string> plan, planName;
  std::optional<std::int64_t> expiresAt;  // Unix seconds
  int maxDevices = 0;
  bool banned = false;
  bool admin = false;
};

struct Session {
  std::int64_t id = 0;
  std::int64_t accountID = 0;
  std::int64_t accessExpires = 0;
  std::int64_t refreshExpires = 0;
  bool revoked = false;
};

struct DeviceRow {
  std::int64_t id = 0;
  std::int64_t accountID = 0;
  std::optional<std::int64_t> sessionID;
  std::string name;
  std::optional<std::string> platform;
  std::string publicKey;
  std::uint32_t address = 0;
  std::string createdVia;
  std::int64_t createdAt = 0;
};

struct ServerRow {
  std::int64_t id = 0;
  std::string name, countryCode, city, endpoint, publicKey, uapiSocket, dns;
  bool offline = false;
};

// The tokens of a new or rotated session, as digests, with their expiry times.
struct TokenDigests {
  std::string access, refresh;
  std::int64_t accessExpires = 0, refreshExpires = 0;
};

enum class RefreshOutcome { Rotated, Unknown, Reused, Expired };

class Store {
public:
  // Opens DIR/backend.db and creates the tables when missing.
  static Result<std::unique_ptr<Store>> Open(const std::string& dir);

  // Accounts (the seed adds e-mails not yet present; an account keeps its state afterwards).
  bool InsertAccountIfAbsent(const Account& a);
  std::optional<Account> AccountByEmail(const std::string& email);
  std::optional<Account> AccountByID(std::int64_t id);
  void SetLanguage(std::int64_t accountID, const std::string& lang);
  void SetSubscription(std::int64_t accountID, bool active, const std::string& state,
                       std::optional<std::int64_t> expiresAt);
  void SetBanned(std::int64_t accountID, bool banned);
  // Removes the account with its sessions and devices.
  void DeleteAccount(std::int64_t accountID);

  // Sessions.
  std::int64_t CreateSession(std::int64_t accountID, const TokenDigests& t, std::int64_t now);
  std::optional<Session> SessionByAccess(const std::string& accessDigest);
  // Replaces the session's tokens when refreshDigest is its current refresh token. A retired
  // refresh token revokes the whole session (it was copied or replayed).
  RefreshOutcome Rotate(const std::string& refreshDigest, const TokenDigests& next, std::int64_t now, Session& out);
  void RevokeSession(std::int64_t sessionID);
  // Revokes every session of the account; the number revoked.
  int RevokeSessions(std::int64_t accountID);
  // Makes every access token of the account due now.
  void ExpireAccess(std::int64_t accountID, std::int64_t now);

  // Devices (store_devices.cpp).
  std::vector<DeviceRow> Devices(std::int64_t accountID);
  std::vector<DeviceRow> AllDevices();
  std::optional<DeviceRow> DeviceByKey(const std::string& publicKey);
  std::optional<DeviceRow> DeviceByID(std::int64_t id);
  // Inserts the device with the lowest free address (not in the table, not in reserved). The
  // key check, the device limit (maxDevices; negative: none) and the insert are one
  // transaction, so concurrent registrations cannot pass the limit or share a key.
  enum class Insert { Added, KeyExists, LimitReached, PoolFull };
  struct InsertResult {
    Insert outcome = Insert::Added;
    DeviceRow device;  // the new device, or the one holding the key
  };
  InsertResult InsertDevice(DeviceRow d, const std::set<std::uint32_t>& reserved, int maxDevices = -1);
  void DeleteDevice(std::int64_t id);
  std::vector<DeviceRow> SessionDevices(std::int64_t sessionID);

  // Servers.
  void UpsertServer(const ServerRow& s);
  std::vector<ServerRow> Servers();
  std::optional<ServerRow> Server(std::int64_t id);
  void SetServerOffline(std::int64_t id, bool offline);

  // Key/value settings that must survive restarts (the update feed).
  std::string Setting(const std::string& key, const std::string& fallback);
  void SetSetting(const std::string& key, const std::string& value);

private:
  explicit Store(std::unique_ptr<Db> db) : db_(std::move(db)) {}
  void migrate();

  std::mutex mu_;
  std::unique_ptr<Db> db_;
};

}  // namespace veltrin::devbackend
