/*
 * Keeps the backend's state in one SQLite database under a single mutex. Open creates the data
 * directory with owner-only permissions, opens backend.db and runs the schema. Each method then
 * holds mu_ for its whole body, prepares one statement, binds parameters by 1-based index and runs
 * it. Reads of accounts and servers go through shared column lists whose order readAccount and
 * readServer index by number. Multi-statement changes, deleting an account or rotating a refresh
 * token, run inside a Tx committed at the end.
 */
#include "devbackend/store.h"

#include <filesystem>

namespace veltrin::devbackend {
namespace {

// The schema is created with IF NOT EXISTS on each open. E-mail uniqueness ignores case, each
// device needs a distinct key and a distinct integer address, and server ids come from the servers
// file rather than AUTOINCREMENT.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  totp_secret TEXT,
  language TEXT NOT NULL DEFAULT '',
  sub_active INTEGER NOT NULL,
  sub_state TEXT NOT NULL,
  plan TEXT,
  plan_name TEXT,
  expires_at INTEGER,
  max_devices INTEGER NOT NULL,
  banned INTEGER NOT NULL DEFAULT 0,
  admin INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  access_digest TEXT NOT NULL UNIQUE,
  access_expires INTEGER NOT NULL,
  refresh_digest TEXT NOT NULL UNIQUE,
  refresh_expires INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS retired_refresh (
  digest TEXT PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS devices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  session_id INTEGER,
  name TEXT NOT NULL,
  platform TEXT,
  public_key TEXT NOT NULL UNIQUE,
  address INTEGER NOT NULL UNIQUE,
  created_via TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS servers (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  country_code TEXT NOT NULL,
  city TEXT NOT NULL,
  endpoint TEXT NOT NULL,
  public_key TEXT NOT NULL,
  uapi_socket TEXT NOT NULL,
  dns TEXT NOT NULL,
  offline INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)SQL";

// The order here is the index order readAccount relies on, 0 for id through 12 for admin; a new
// column must be added to both.
constexpr const char* kAccountColumns =
    "id, email, password_hash, totp_secret, language, sub_active, sub_state, plan, plan_name, expires_at, "
    "max_devices, banned, admin";

// Boolean flags are stored as integers; any nonzero value reads as true.
Account readAccount(const Stmt& s) {
  Account a;
  a.id = s.Int(0);
  a.email = s.Text(1);
  a.passwordHash = s.Text(2);
  a.totpSecret = s.OptText(3);
  a.language = s.Text(4);
  a.subActive = s.Int(5) != 0;
  a.subState = s.Text(6);
  a.plan = s.OptText(7);
  a.planName = s.OptText(8);
  a.expiresAt = s.OptInt(9);
  a.maxDevices = static_cast<int>(s.Int(10));
  a.banned = s.Int(11) != 0;
  a.admin = s.Int(12) != 0;
  return a;
}

}  // namespace

Result<std::unique_ptr<Store>> Store::Open(const std::string& dir) {
  std::error_code ec;
  // An already existing directory is not an error; only a failed creation is.
  std::filesystem::create_directories(dir, ec);
  if (ec) return errors::New("create data directory " + dir + ": " + ec.message());
  // Replaces whatever permission bits the directory had with read, write and execute for the owner
  // alone.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  Result<std::unique_ptr<Db>> db = Db::Open(dir + "/backend.db");
  if (!db) return db.error();
  std::unique_ptr<Store> s(new Store(std::move(*db)));
  try {
    // Schema errors are thrown as DbError, so they are caught and returned as an Error.
    s->migrate();
  } catch (const DbError& e) {
    return errors::New(std::string("database schema: ") + e.what());
  }
  return s;
}

void Store::migrate() { db_->Exec(kSchema); }

bool Store::InsertAccountIfAbsent(const Account& a) {
  std::lock_guard lk(mu_);
  // INSERT OR IGNORE leaves an existing row with the same e-mail, compared case-insensitively,
  // completely untouched.
  Stmt s = db_->Prepare(
      "INSERT OR IGNORE INTO accounts (email, password_hash, totp_secret, language, sub_active, sub_state, plan, "
      "plan_name, expires_at, max_devices, banned, admin) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
  s.Bind(1, a.email).Bind(2, a.passwordHash).BindOpt(3, a.totpSecret).Bind(4, a.language);
  s.Bind(5, std::int64_t{a.subActive})
      .Bind(6, a.subState)
      .BindOpt(7, a.plan)
      .BindOpt(8, a.planName)
      .BindOpt(9, a.expiresAt);
  s.Bind(10, std::int64_t{a.maxDevices}).Bind(11, std::int64_t{a.banned}).Bind(12, std::int64_t{a.admin});
  s.Run();
  // changes() counts rows touched by the connection's last statement: 1 after an insert, 0 after
  // an ignore. Holding mu_ keeps another thread's statement from running in between.
  Stmt c = db_->Prepare("SELECT changes()");
  c.Step();
  return c.Int(0) > 0;
}

std::optional<Account> Store::AccountByEmail(const std::string& email) {
  std::lock_guard lk(mu_);
  // The column's NOCASE collation applies, so "A@x" finds "a@x".
  Stmt s = db_->Prepare(std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE email = ?");
  s.Bind(1, email);
  if (!s.Step()) return std::nullopt;
  return readAccount(s);
}

std::optional<Account> Store::AccountByID(std::int64_t id) {
  std::lock_guard lk(mu_);
  Stmt s = db_->Prepare(std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE id = ?");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return readAccount(s);
}

void Store::SetLanguage(std::int64_t accountID, const std::string& lang) {
  std::lock_guard lk(mu_);
  db_->Prepare("UPDATE accounts SET language = ? WHERE id = ?").Bind(1, lang).Bind(2, accountID).Run();
}

void Store::SetSubscription(std::int64_t accountID, bool active, const std::string& state,
                            std::optional<std::int64_t> expiresAt) {
  std::lock_guard lk(mu_);
  Stmt s = db_->Prepare("UPDATE accounts SET sub_active = ?, sub_state = ?, expires_at = ? WHERE id = ?");
  s.Bind(1, std::int64_t{active}).Bind(2, state).BindOpt(3, expiresAt).Bind(4, accountID).Run();
}

void Store::SetBanned(std::int64_t accountID, bool banned) {
  std::lock_guard lk(mu_);
  db_->Prepare("UPDATE accounts SET banned = ? WHERE id = ?").Bind(1, std::int64_t{banned}).Bind(2, accountID).Run();
}

void Store::DeleteAccount(std::int64_t accountID) {
  std::lock_guard lk(mu_);
  // Devices and sessions are deleted explicitly before the account, all inside one transaction.
  Tx tx(*db_);
  db_->Prepare("DELETE FROM devices WHERE account_id = ?").Bind(1, accountID).Run();
  db_->Prepare("DELETE FROM sessions WHERE account_id = ?").Bind(1, accountID).Run();
  db_->Prepare("DELETE FROM accounts WHERE id = ?").Bind(1, accountID).Run();
  tx.Commit();
}

std::int64_t Store::CreateSession(std::int64_t accountID, const TokenDigests& t, std::int64_t now) {
  std::lock_guard lk(mu_);
  Stmt s = db_->Prepare(
      "INSERT INTO sessions (account_id, access_digest, access_expires, refresh_digest, refresh_expires, created_at) "
      "VALUES (?,?,?,?,?,?)");
  s.Bind(1, accountID).Bind(2, t.access).Bind(3, t.accessExpires).Bind(4, t.refresh).Bind(5, t.refreshExpires);
  s.Bind(6, now).Run();
  // LastInsertID is read under the same lock, so it is this insert's session id.
  return db_->LastInsertID();
}

std::optional<Session> Store::SessionByAccess(const std::string& accessDigest) {
  std::lock_guard lk(mu_);
  Stmt s = db_->Prepare(
      "SELECT id, account_id, access_expires, refresh_expires, revoked FROM sessions WHERE access_digest = ?");
  s.Bind(1, accessDigest);
  if (!s.Step()) return std::nullopt;
  // Field order follows Session's members and the SELECT list: id, accountID, accessExpires,
  // refreshExpires, revoked.
  return Session{s.Int(0), s.Int(1), s.Int(2), s.Int(3), s.Int(4) != 0};
}

// Three ways through, depending on the digest. A current refresh digest is retired and the session
// gets the new digests. A retired one revokes its session. Anything else is Unknown. Example:
// rotating R1 to R2 stores R1 in retired_refresh, and presenting R1 again returns Reused and
// revokes the session.
RefreshOutcome Store::Rotate(const std::string& refreshDigest, const TokenDigests& next, std::int64_t now,
                             Session& out) {
  std::lock_guard lk(mu_);
  Tx tx(*db_);
  Stmt s = db_->Prepare(
      "SELECT id, account_id, access_expires, refresh_expires, revoked FROM sessions WHERE refresh_digest = ?");
  s.Bind(1, refreshDigest);
  // No session carries this digest as its current token, so only the retired list can still
  // identify it.
  if (!s.Step()) {
    Stmt r = db_->Prepare("SELECT session_id FROM retired_refresh WHERE digest = ?");
    r.Bind(1, refreshDigest);
    if (!r.Step()) return RefreshOutcome::Unknown;
    db_->Prepare("UPDATE sessions SET revoked = 1 WHERE id = ?").Bind(1, r.Int(0)).Run();
    tx.Commit();
    return RefreshOutcome::Reused;
  }
  out = Session{s.Int(0), s.Int(1), s.Int(2), s.Int(3), s.Int(4) != 0};
  // A revoked session's current token reads as Unknown, and nothing is written. Expiry is
  // inclusive: refreshExpires equal to now already returns Expired.
  if (out.revoked) return RefreshOutcome::Unknown;
  if (out.refreshExpires <= now) return RefreshOutcome::Expired;
  // The old digest is retired before the session is changed, inside the same transaction; the
  // column is a primary key, so each digest can be retired once.
  db_->Prepare("INSERT INTO retired_refresh (digest, session_id) VALUES (?, ?)")
      .Bind(1, refreshDigest)
      .Bind(2, out.id)
      .Run();
  Stmt u = db_->Prepare(
      "UPDATE sessions SET access_digest = ?, access_expires = ?, refresh_digest = ?, refresh_expires = ? "
      "WHERE id = ?");
  u.Bind(1, next.access).Bind(2, next.accessExpires).Bind(3, next.refresh).Bind(4, next.refreshExpires);
  u.Bind(5, out.id).Run();
  tx.Commit();
  // The id and account in out come from the old row; only the expiry times are updated to the new
  // tokens.
  out.accessExpires = next.accessExpires;
  out.refreshExpires = next.refreshExpires;
  return RefreshOutcome::Rotated;
}

void Store::RevokeSession(std::int64_t sessionID) {
  std::lock_guard lk(mu_);
  db_->Prepare("UPDATE sessions SET revoked = 1 WHERE id = ?").Bind(1, sessionID).Run();
}

int Store::RevokeSessions(std::int64_t accountID) {
  std::lock_guard lk(mu_);
  // The revoked = 0 filter makes changes() count only sessions newly revoked by this call.
  db_->Prepare("UPDATE sessions SET revoked = 1 WHERE account_id = ? AND revoked = 0").Bind(1, accountID).Run();
  Stmt c = db_->Prepare("SELECT changes()");
  c.Step();
  return static_cast<int>(c.Int(0));
}

void Store::ExpireAccess(std::int64_t accountID, std::int64_t now) {
  std::lock_guard lk(mu_);
  // Setting access_expires to now makes Authorize answer token_expired, since it treats expiry <=
  // now as past. Refresh tokens are untouched, so clients can rotate to fresh ones.
  db_->Prepare("UPDATE sessions SET access_expires = ? WHERE account_id = ?").Bind(1, now).Bind(2, accountID).Run();
}

void Store::UpsertServer(const ServerRow& r) {
  std::lock_guard lk(mu_);
  // The update list omits offline, so reloading the servers file keeps a server's offline flag.
  Stmt s = db_->Prepare(
      "INSERT INTO servers (id, name, country_code, city, endpoint, public_key, uapi_socket, dns) "
      "VALUES (?,?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
      "country_code = excluded.country_code, city = excluded.city, endpoint = excluded.endpoint, "
      "public_key = excluded.public_key, uapi_socket = excluded.uapi_socket, dns = excluded.dns");
  s.Bind(1, r.id).Bind(2, r.name).Bind(3, r.countryCode).Bind(4, r.city).Bind(5, r.endpoint).Bind(6, r.publicKey);
  s.Bind(7, r.uapiSocket).Bind(8, r.dns).Run();
}

namespace {

// Indexes follow kServerSelect's column order, with offline last at 8.
ServerRow readServer(const Stmt& s) {
  ServerRow r;
  r.id = s.Int(0);
  r.name = s.Text(1);
  r.countryCode = s.Text(2);
  r.city = s.Text(3);
  r.endpoint = s.Text(4);
  r.publicKey = s.Text(5);
  r.uapiSocket = s.Text(6);
  r.dns = s.Text(7);
  r.offline = s.Int(8) != 0;
  return r;
}

constexpr const char* kServerSelect =
    "SELECT id, name, country_code, city, endpoint, public_key, uapi_socket, dns, offline FROM servers";

}  // namespace

std::vector<ServerRow> Store::Servers() {
  std::lock_guard lk(mu_);
  // Servers come back in ascending id order, which is the order the Backend visits them.
  Stmt s = db_->Prepare(std::string(kServerSelect) + " ORDER BY id");
  std::vector<ServerRow> out;
  while (s.Step()) out.push_back(readServer(s));
  return out;
}

std::optional<ServerRow> Store::Server(std::int64_t id) {
  std::lock_guard lk(mu_);
  Stmt s = db_->Prepare(std::string(kServerSelect) + " WHERE id = ?");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return readServer(s);
}

void Store::SetServerOffline(std::int64_t id, bool offline) {
  std::lock_guard lk(mu_);
  db_->Prepare("UPDATE servers SET offline = ? WHERE id = ?").Bind(1, std::int64_t{offline}).Bind(2, id).Run();
}

std::string Store::Setting(const std::string& key, const std::string& fallback) {
  std::lock_guard lk(mu_);
  Stmt s = db_->Prepare("SELECT value FROM settings WHERE key = ?");
  s.Bind(1, key);
  // Returns fallback when the key has no row.
  return s.Step() ? s.Text(0) : fallback;
}

void Store::SetSetting(const std::string& key, const std::string& value) {
  std::lock_guard lk(mu_);
  // Upsert on the key: the first write inserts, later writes replace the value.
  Stmt s = db_->Prepare(
      "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  s.Bind(1, key).Bind(2, value).Run();
}

}  // namespace veltrin::devbackend
