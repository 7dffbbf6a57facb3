/*
 * A SecretStore kept as one sealed file per key under Dir. Keys are hashed to file names. Set
 * seals through the Protector and writes atomically, and Get reads and unseals. Dir is made
 * owner-only on demand by Set and Lock, and Lock puts a lock file next to the item.
 */
#include "vault/store.h"

#include <sodium.h>

#include "base/codec.h"
#include "base/files.h"

namespace veltrin::vault {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNamePrefix = "veltrin-vault-v1:";
// 1 << 20 is 1048576 bytes, passed as the read limit for one sealed item.
constexpr size_t kMaxItemBytes = 1u << 20;

// Creates dir and every missing parent with owner-only permissions. The root ("/", or a drive
// such as "C:\") is never created: "C:" alone is no directory path on Windows.
Error makeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::path built = dir.root_path();
  for (const fs::path& part : dir.relative_path()) {
    built /= part;
    // Directories that already exist are skipped, so only those this call creates get their
    // permissions replaced.
    if (fs::is_directory(built, ec)) continue;
    // A false return with no error code means the directory appeared meanwhile, which is not a
    // failure.
    if (!fs::create_directory(built, ec) && ec) return errors::New("create " + built.string() + ": " + ec.message());
    fs::permissions(built, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return errors::New("chmod " + built.string() + ": " + ec.message());
  }
  return {};
}

}  // namespace

const Error ErrCorruptItem = errors::New("vault: corrupt item");

std::string ItemFileName(std::string_view key) {
  std::string text = std::string(kNamePrefix) + std::string(key);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // Only the first 16 of the 32 digest bytes are used, giving 32 hex digits. The prefix keeps
  // these names apart from plain hashes of the key.
  return base::EncodeHex(digest, 16) + ".bin";
}

fs::path FileStore::path(std::string_view key) const { return Dir / ItemFileName(key); }

Result<std::optional<std::string>> FileStore::Get(std::string_view key) {
  Result<std::string> sealed = base::ReadFile(path(key), kMaxItemBytes);
  if (!sealed) {
    // A missing file is an empty optional and no error; any other read error is passed through.
    if (errors::Is(sealed.error(), errors::ErrNotExist)) return std::optional<std::string>();
    return sealed.error();
  }
  if (!Protector) return errors::New("vault: no protector");
  Result<std::string> plain = Protector->Unprotect(*sealed);
  // Joining keeps ErrCorruptItem matchable by errors::Is while keeping the protector's reason.
  if (!plain) return errors::Join({ErrCorruptItem, plain.error()});
  return std::optional<std::string>(std::move(*plain));
}

Error FileStore::Set(std::string_view key, std::string_view value) {
  if (!Protector) return errors::New("vault: no protector");
  Result<std::string> sealed = Protector->Protect(value);
  if (!sealed) return sealed.error();
  // Sealing happens before the folder is created, so a protector failure leaves nothing on disk.
  if (Error e = makeDirs(Dir)) return e;
  return base::WriteFileAtomic(path(key), *sealed, fs::perms::owner_read | fs::perms::owner_write);
}

Error FileStore::Delete(std::string_view key) {
  std::error_code ec;
  fs::remove(path(key), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return errors::New("remove " + path(key).string() + ": " + ec.message());
  }
  return {};
}

Result<std::shared_ptr<void>> FileStore::Lock(std::string_view key, const base::Context& ctx) {
  if (Error e = makeDirs(Dir)) return e;
  fs::path file = path(key);
  // "<hex>.bin" becomes "<hex>.lock", so each key has its own lock beside its item.
  file.replace_extension(".lock");
  Result<base::FileLock> lock = base::FileLock::Acquire(file, ctx);
  if (!lock) return lock.error();
  // The lock is type-erased into shared_ptr<void>, so callers only hold it for as long as they
  // need the lock.
  return std::shared_ptr<void>(std::make_shared<base::FileLock>(std::move(*lock)));
}

}  // namespace veltrin::vault
