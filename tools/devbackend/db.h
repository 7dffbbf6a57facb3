// A thin layer over SQLite: one connection, prepared statements with RAII, and transactions
// that roll back unless committed. Statement failures throw DbError, which the request
// boundary turns into a 500 answer; opening the database reports an Error value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin::devbackend {

class DbError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class Stmt {
public:
  Stmt(sqlite3* db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters are numbered from 1, in the order of the "?" marks.
  Stmt& Bind(int i, std::int64_t v);
  Stmt& Bind(int i, std::string_view v);
  Stmt& Bind(int i, const std::string& v) { return Bind(i, std::string_view(v)); }
  // Absent values are bound as NULL.
  Stmt& BindOpt(int i, const std::optional<std::string>& v);
  Stmt& BindOpt(int i, const std::optional<std::int64_t>& v);
  Stmt& BindNull(int i);
  // True while a row is available; false when done.
  bool Step();
  // Runs a statement that returns no rows.
  void Run();

  std::int64_t Int(int col) const;
  std::string Text(int col) const;
  std::optional<std::string> OptText(int col) const;
  std::optional<std::int64_t> OptInt(int col) const;

private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

class Db {
public:
  // Opens (creating) the database file in write-ahead-log mode with full synchronisation, so
  // that a committed transaction survives a kill or a power cut.
  static Result<std::unique_ptr<Db>> Open(const std::string& path);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void Exec(std::string_view sql);
  Stmt Prepare(std::string_view sql) { return Stmt(db_, sql); }
  std::int64_t LastInsertID() const { return sqlite3_last_insert_rowid(db_); }

private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless Commit ran.
class Tx {
public:
  explicit Tx(Db& db);
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  void Commit();

private:
  Db& db_;
  bool done_ = false;
};

}  // namespace veltrin::devbackend
