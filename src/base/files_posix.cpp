// WriteFileAtomic on POSIX systems: an exclusive temporary with its mode set on the descriptor,
// synced before the rename, and the folder synced after it. FileLock with flock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/file_error.h"
#include "base/files.h"

namespace veltrin::base {

namespace fs = std::filesystem;

Error WriteFileAtomic(const fs::path& path, std::string_view data, fs::perms perms) {
  fs::path tmp = path;
  tmp += ".tmp";
  // A leftover temporary (or anything planted under its name) goes; the new one must be ours:
  // O_EXCL refuses whatever appears meanwhile, O_NOFOLLOW a link, and the mode is set on the
  // descriptor, never through a path.
  (void)::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return pathError("open", tmp, errno);
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return pathError(op, tmp, err);
  };
  if (::fchmod(fd, static_cast<mode_t>(perms) & 07777) != 0) return fail("chmod", errno);
  for (size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write", n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  // On disk before it takes the target's name: after a power cut the file is the old or the new
  // one, never an empty one.
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return pathError("close", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return pathError("rename", tmp, err);
  }
  // And the rename itself on disk. The new file is in place whatever this reports.
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return pathError("open", dir, errno);
  int rc = ::fsync(dfd);
  int err = errno;
  ::close(dfd);
  if (rc != 0 && err != EINVAL) return pathError("sync", dir, err);
  return {};
}

Result<FileLock> FileLock::Acquire(const fs::path& path, const Context& ctx) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return pathError("open", path, errno);
  FileLock lock(fd);
  // flock belongs to the open file, so two opens in one process exclude each other as well.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return pathError("lock", path, errno);
    if (Error e = ctx.Err()) return e;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lock;
}

void FileLock::release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace veltrin::base
