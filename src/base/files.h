// File helpers: whole-file reads with a size cap and writes that replace the target in one move
// (data goes to a ".tmp" sibling first, so a crash or a full disk leaves the previous file).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin::base {

// "file too large"
extern const Error ErrFileTooLarge;

// Reads the whole file. A missing file wraps errors::ErrNotExist; a file larger than maxBytes
// gives ErrFileTooLarge; a directory or an unreadable file gives an error naming the path.
Result<std::string> ReadFile(const std::filesystem::path& path, size_t maxBytes = 64u << 20);

// Writes data to path + ".tmp" (created afresh, never through a link, with the given permissions
// before anything is written), syncs it to disk, renames it over path and syncs the folder. On
// failure before the rename the temporary file is removed and the target is untouched; a failed
// sync of the folder is reported although the new file is in place.
Error WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                      std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write);

// An exclusive lock between processes on a lock file, held until the object goes. The lock file
// is created owner-only when missing and left in place (removing it would let two holders lock
// two different files). Acquire waits up to `wait` for another holder, then fails naming the file.
class FileLock {
public:
  static Result<FileLock> Acquire(const std::filesystem::path& path,
                                  std::chrono::milliseconds wait = std::chrono::seconds(2));
  FileLock(FileLock&& o) noexcept : handle_(o.handle_) { o.handle_ = kNone; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

private:
  static constexpr std::intptr_t kNone = -1;
  explicit FileLock(std::intptr_t h) : handle_(h) {}
  std::intptr_t handle_;
};

}  // namespace veltrin::base
