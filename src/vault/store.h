// Byte secrets by text key: the storage interface of the credential vault and its file
// implementation, one encrypted file per item under a name hashed from the key, so that
// neither the content nor the kind of an item can be read from the folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "platform/protector.h"

namespace veltrin::vault {

using Protector = platform::Protector;

// "vault: corrupt item" — an item that exists but cannot be decrypted.
extern const Error ErrCorruptItem;

class SecretStore {
public:
  virtual ~SecretStore() = default;
  // The item's bytes; nothing (and no error) when it does not exist; an error when it cannot
  // be read or decrypted.
  virtual Result<std::optional<std::string>> Get(std::string_view key) = 0;
  // Stores the bytes, replacing an older item in one move.
  virtual Error Set(std::string_view key, std::string_view value) = 0;
  // Removes the item; a missing item is success.
  virtual Error Delete(std::string_view key) = 0;
  // Excludes every other holder of the same key's lock, in any program that shares the store,
  // until the returned value goes; an empty value when the store has no such lock. ctx's error
  // when it ends while someone else holds the lock.
  virtual Result<std::shared_ptr<void>> Lock(std::string_view /*key*/, const base::Context& /*ctx*/) {
    return std::shared_ptr<void>();
  }
};

class FileStore : public SecretStore {
public:
  std::filesystem::path Dir;
  // Not owned; must outlive the store.
  vault::Protector* Protector = nullptr;

  FileStore() = default;
  FileStore(std::filesystem::path dir, vault::Protector* p) : Dir(std::move(dir)), Protector(p) {}

  // A decryption failure is ErrCorruptItem joined with the protector's error.
  Result<std::optional<std::string>> Get(std::string_view key) override;
  // Creates Dir (owner-only) when missing; writes "<item>.tmp" (0600) and renames it over the
  // item, so a failure leaves the previous item unchanged and no temporary file behind.
  Error Set(std::string_view key, std::string_view value) override;
  Error Delete(std::string_view key) override;
  // A lock file beside the item ("<item name>.lock"); Dir is created when missing.
  Result<std::shared_ptr<void>> Lock(std::string_view key, const base::Context& ctx) override;

  // The item's file: 32 lower-case hex digits of SHA-256("veltrin-vault-v1:" + key), ".bin".
  std::filesystem::path path(std::string_view key) const;
};

// The file name of an item, independent of the folder.
std::string ItemFileName(std::string_view key);

}  // namespace veltrin::vault
