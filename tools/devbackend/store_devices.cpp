/*
 * Reads and writes device rows in the backend database. Each Store method holds mu_ for its whole
 * body and builds its query from one shared column list, which readDevice decodes by position, so
 * the list and those indexes must change together. InsertDevice works in one transaction: it
 * returns any device already holding the key, enforces the per-account limit, picks an address not
 * among the reserved ones or any stored device's, then inserts and commits.
 */
#include "devbackend/addresses.h"
#include "devbackend/store.h"

namespace veltrin::devbackend {
namespace {

// WHERE and ORDER BY clauses are appended to this text, so it must end at the table name.
constexpr const char* kDeviceSelect =
    "SELECT id, account_id, session_id, name, platform, public_key, address, created_via, created_at FROM devices";

DeviceRow readDevice(const Stmt& s) {
  DeviceRow d;
  d.id = s.Int(0);
  d.accountID = s.Int(1);
  d.sessionID = s.OptInt(2);
  d.name = s.Text(3);
  d.platform = s.OptText(4);
  d.publicKey = s.Text(5);
  // Stored as a 64-bit integer and narrowed here; InsertDevice widens it back when binding, so
  // 32-bit addresses round-trip unchanged.
  d.address = static_cast<std::uint32_t>(s.Int(6));
  d.createdVia = s.Text(7);
  d.createdAt = s.Int(8);
  return d;
}

std::vector<DeviceRow> readAll(Stmt& s) {
  std::vector<DeviceRow> out;
  while (s.Step()) out.push_back(readDevice(s));
  return out;
}

}  // namespace

std::vector<DeviceRow> Store::Devices(std::int64_t accountID) {
  std::lock_guard lk(mu_);
  Stmt s = db_->Prepare(std::string(kDeviceSelect) + " WHERE account_id = ? ORDER BY id");
  s.Bind(1, accountID);
  return readAll(s);
}

std::vector<DeviceRow> Store::AllDevices() {
  std::lock_guard lk(mu_);
  Stmt s = db_->Prepare(std::string(kDeviceSelect) + " ORDER BY id");
  return readAll(s);
}

std::vector<DeviceRow> Store::SessionDevices(std::int64_t sessionID) {
  std::lock_guard lk(mu_);
  Stmt s = db_->Prepare(std::string(kDeviceSelect) + " WHERE session_id = ? ORDER BY id");
  s.Bind(1, sessionID);
  return readAll(s);
}

std::optional<DeviceRow> Store::DeviceByKey(const std::string& publicKey) {
  std::lock_guard lk(mu_);
  Stmt s = db_->Prepare(std::string(kDeviceSelect) + " WHERE public_key = ?");
  s.Bind(1, publicKey);
  // Only the first matching row is read; no row gives nullopt.
  if (!s.Step()) return std::nullopt;
  return readDevice(s);
}

std::optional<DeviceRow> Store::DeviceByID(std::int64_t id) {
  std::lock_guard lk(mu_);
  Stmt s = db_->Prepare(std::string(kDeviceSelect) + " WHERE id = ?");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return readDevice(s);
}

Store::InsertResult Store::InsertDevice(DeviceRow d, const std::set<std::uint32_t>& reserved, int maxDevices) {
  std::lock_guard lk(mu_);
  // Only the Added path reaches Commit; every early return leaves without it.
  Tx tx(*db_);
  Stmt same = db_->Prepare(std::string(kDeviceSelect) + " WHERE public_key = ?");
  same.Bind(1, d.publicKey);
  // A known key is answered with the stored row, with its id and address, instead of a second
  // insert.
  if (same.Step()) return {Insert::KeyExists, readDevice(same)};
  // A negative maxDevices means no limit; 0 refuses every new device, and with 5 allowed a sixth
  // insert sees a count of 5 and stops.
  if (maxDevices >= 0) {
    Stmt count = db_->Prepare("SELECT COUNT(*) FROM devices WHERE account_id = ?");
    count.Bind(1, d.accountID).Step();
    // LimitReached and PoolFull hand back d as passed in, with no id or address assigned.
    if (count.Int(0) >= maxDevices) return {Insert::LimitReached, d};
  }
  // A copy, so the caller's set is untouched; addresses of every account count as taken, not just
  // this account's.
  std::set<std::uint32_t> taken = reserved;
  Stmt used = db_->Prepare("SELECT address FROM devices");
  while (used.Step()) taken.insert(static_cast<std::uint32_t>(used.Int(0)));
  std::optional<std::uint32_t> addr = AllocateAddress(taken);
  if (!addr) return {Insert::PoolFull, d};
  d.address = *addr;
  Stmt s = db_->Prepare(
      "INSERT INTO devices (account_id, session_id, name, platform, public_key, address, created_via, created_at) "
      "VALUES (?,?,?,?,?,?,?,?)");
  s.Bind(1, d.accountID).BindOpt(2, d.sessionID).Bind(3, d.name).BindOpt(4, d.platform).Bind(5, d.publicKey);
  s.Bind(6, std::int64_t{d.address}).Bind(7, d.createdVia).Bind(8, d.createdAt).Run();
  // Read before Commit and under the lock, so it is this insert's id.
  d.id = db_->LastInsertID();
  tx.Commit();
  return {Insert::Added, d};
}

void Store::DeleteDevice(std::int64_t id) {
  std::lock_guard lk(mu_);
  db_->Prepare("DELETE FROM devices WHERE id = ?").Bind(1, id).Run();
}

}  // namespace veltrin::devbackend
