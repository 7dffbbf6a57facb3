// File helpers: whole-file reads with a size cap and writes that replace the target in one move
// (data goes to a ".tmp" sibling first, so a crash or a full disk leaves the previous file).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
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

// An exclusive advisory lock on a file, held until the object goes. Locks on the same file
// exclude each other whether they are taken in this process or in another one, and a process
// that ends releases what it held.
class FileLock {
public:
  // Opens or creates path (owner-only, never through a link) and takes the lock, waiting in
  // short steps while someone else holds it; ctx's error when ctx ends first.
  static Result<FileLock> Acquire(const std::filesystem::path& path, const Context& ctx);
  FileLock(FileLock&& o) noexcept;
  FileLock& operator=(FileLock&& o) noexcept;
  ~FileLock();

private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release();
  std::intptr_t handle_ = -1;
};

}  // namespace veltrin::base
