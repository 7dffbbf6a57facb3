#include "devbackend/db.h"

namespace veltrin::devbackend {
namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw DbError(std::string(what) + ": " + sqlite3_errmsg(db));
}

}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  // The length is passed explicitly, so the view need not be NUL-terminated. The tail is ignored,
  // so only the first statement in sql is prepared.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st_, nullptr) != SQLITE_OK) {
    fail(db, "prepare");
  }
}

Stmt::~Stmt() { sqlite3_finalize(st_); }

Stmt& Stmt::Bind(int i, std::int64_t v) {
  if (sqlite3_bind_int64(st_, i, v) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Stmt& Stmt::Bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end right after Bind.
  if (sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

Stmt& Stmt::BindOpt(int i, const std::optional<std::string>& v) {
  return v ? Bind(i, std::string_view(*v)) : BindNull(i);
}
Stmt& Stmt::BindOpt(int i, const std::optional<std::int64_t>& v) { return v ? Bind(i, *v) : BindNull(i); }

Stmt& Stmt::BindNull(int i) {
  if (sqlite3_bind_null(st_, i) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

// Any other code, such as SQLITE_BUSY after the 5000 ms busy timeout or a constraint failure,
// throws. fail never returns, so no return value is needed.
bool Stmt::Step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step");
}

void Stmt::Run() {
  while (Step()) {
  }
}

std::int64_t Stmt::Int(int col) const { return sqlite3_column_int64(st_, col); }

std::string Stmt::Text(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  // The length comes from sqlite3_column_bytes after the text call, which keeps embedded NULs;
  // NULL reads as an empty string.
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)))
           : std::string();
}

// OptText keeps NULL apart from an empty string, which Text cannot.
std::optional<std::string> Stmt::OptText(int col) const {
  if (sqlite3_column_type(st_, col) == SQLITE_NULL) return std::nullopt;
  return Text(col);
}

std::optional<std::int64_t> Stmt::OptInt(int col) const {
  if (sqlite3_column_type(st_, col) == SQLITE_NULL) return std::nullopt;
  return Int(col);
}

Result<std::unique_ptr<Db>> Db::Open(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even on failure, and it must still be closed.
    std::string msg = raw ? sqlite3_errmsg(raw) : "out of memory";
    sqlite3_close(raw);
    return errors::New("open database " + path + ": " + msg);
  }
  std::unique_ptr<Db> db(new Db(raw));
  try {
    db->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; PRAGMA busy_timeout=5000;");
  } catch (const DbError& e) {
    return errors::New(std::string("open database: ") + e.what());
  }
  return db;
}

Db::~Db() { sqlite3_close(db_); }

void Db::Exec(std::string_view sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    std::string text = msg ? msg : "unknown error";
    sqlite3_free(msg);
    throw DbError("exec: " + text);
  }
}

// IMMEDIATE takes the write lock at the start, so competing writers wait on BEGIN rather than
// failing on a later statement inside the transaction.
Tx::Tx(Db& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }

Tx::~Tx() {
  if (!done_) {
    try {
      db_.Exec("ROLLBACK");
    } catch (const DbError&) {
      // The transaction is gone already (SQLite rolls back by itself on some failures).
    }
  }
}

// done_ is set only after COMMIT succeeds; a throwing COMMIT leaves the destructor to attempt a
// ROLLBACK.
void Tx::Commit() {
  db_.Exec("COMMIT");
  done_ = true;
}

}  // namespace veltrin::devbackend
