/*
 * Locates and prepares the service's data directory: DataDir picks the first systemd state
 * directory or the default and normalizes it, and EnsureDataDir creates it, opens it without
 * following a final symlink, and checks type, real path and owner on that descriptor before fixing
 * group and mode. ExeDir reports the running program's folder.
 */
#include "platform/linux/data_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/linux/fd.h"

namespace veltrin::platform::linux {

namespace fs = std::filesystem;

const Error ErrDataDirNotPlain = errors::New("data directory is not a plain directory");
const Error ErrDataDirMoved = errors::New("data directory jumped to an unexpected location");
const Error ErrDataDirForeign = errors::New("data directory belongs to another user");

namespace {

Error sysError(const std::string& op, const std::string& path, int err) {
  return errors::New(op + " " + path + ": " + std::strerror(err));
}

// What the kernel says an open descriptor refers to.
Result<std::string> descriptorPath(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n < 0) return sysError("readlink", link, errno);
  // A result that fills the buffer may be truncated, so it cannot match and is treated as moved.
  if (static_cast<size_t>(n) >= sizeof buf) return ErrDataDirMoved;
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

Result<std::string> DataDir() {
  std::string dir = kDefaultDataDir;
  // systemd passes the unit's StateDirectory= entries colon-separated; the first is ours.
  if (const char* env = std::getenv("STATE_DIRECTORY"); env && *env) {
    std::string_view v = env;
    dir = std::string(v.substr(0, v.find(':')));
  }
  // A variable starting with a colon yields an empty first entry, which falls back to the default.
  if (dir.empty()) dir = kDefaultDataDir;
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec);
  if (ec) return errors::New("data directory " + dir + ": " + ec.message());
  fs::path clean = abs.lexically_normal();
  // Drops a trailing slash: "/var/lib/x/" normalizes with an empty filename and becomes
  // "/var/lib/x"; "/" has no relative path and stays.
  if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  return clean.string();
}

Result<std::string> EnsureDataDir() {
  Result<std::string> dir = DataDir();
  if (!dir) return dir.error();
  const std::string& path = *dir;
  // EEXIST is accepted so an existing directory, or anything else at that name, still goes through
  // the checks below.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return sysError("mkdir", path, errno);

  // O_NOFOLLOW refuses a symbolic link in the last component; O_DIRECTORY anything but a
  // directory. Everything below works on this descriptor, so a swap after the check is harmless.
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    // ELOOP comes from O_NOFOLLOW on a final symlink, ENOTDIR from O_DIRECTORY on a non-directory.
    if (errno == ELOOP || errno == ENOTDIR) return ErrDataDirNotPlain;
    return sysError("open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sysError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return ErrDataDirNotPlain;

  Result<std::string> real = descriptorPath(fd.get());
  if (!real) return real.error();
  // The kernel's path must equal the normalized one, so a symlink in an earlier component makes
  // the directory count as moved.
  if (*real != path) return ErrDataDirMoved;

  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  // A directory owned by another user is refused rather than taken over with chown.
  if (st.st_uid != uid)
    return errors::WithText(ErrDataDirForeign,
                            "data directory " + path + " belongs to uid " + std::to_string(st.st_uid));
  if (st.st_gid != gid && ::fchown(fd.get(), uid, gid) != 0) return sysError("chown", path, errno);
  // Masking with 07777 includes setuid, setgid and sticky bits, so any extra bit is reset to
  // exactly 0700.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return sysError("chmod", path, errno);
  return path;
}

std::string ExeDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read the current directory is used.
  if (ec || exe.empty()) return ".";
  return exe.parent_path().string();
}

}  // namespace veltrin::platform::linux
