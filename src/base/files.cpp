#include "base/files.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace veltrin::base {

namespace fs = std::filesystem;

const Error ErrFileTooLarge = errors::New("file too large");

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Error pathError(std::string_view op, const fs::path& path, int err) {
  std::string text = std::string(op) + " " + path.string() + ": " + std::strerror(err);
  if (err == ENOENT) return errors::WithText(errors::ErrNotExist, text);
  return errors::New(text);
}

}  // namespace

Result<std::string> ReadFile(const fs::path& path, size_t maxBytes) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return errors::New("read " + path.string() + ": is a directory");
  errno = 0;
  File f(std::fopen(path.string().c_str(), "rb"));
  if (!f) return pathError("open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f.get());
    if (n > 0) {
      if (out.size() + n > maxBytes) return errors::WithText(ErrFileTooLarge, "read " + path.string() + ": file too large");
      out.append(buf, n);
    }
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return pathError("read", path, errno ? errno : EIO);
      break;
    }
  }
  return out;
}

#ifndef _WIN32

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

#else

Error WriteFileAtomic(const fs::path& path, std::string_view data, fs::perms perms) {
  fs::path tmp = path;
  tmp += ".tmp";
  std::error_code ec;
  fs::remove(tmp, ec);
  errno = 0;
  File f(std::fopen(tmp.string().c_str(), "wb"));
  if (!f) return pathError("open", tmp, errno);
  fs::permissions(tmp, perms, fs::perm_options::replace, ec);
  auto fail = [&](std::string_view op) {
    int err = errno ? errno : EIO;
    f.reset();
    std::error_code ignore;
    fs::remove(tmp, ignore);
    return pathError(op, tmp, err);
  };
  if (ec) return fail("chmod");
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), f.get()) != data.size()) return fail("write");
  if (std::fflush(f.get()) != 0) return fail("write");
  if (std::fclose(f.release()) != 0) {
    int err = errno ? errno : EIO;
    fs::remove(tmp, ec);
    return pathError("close", tmp, err);
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(tmp, ignore);
    return errors::New("rename " + tmp.string() + ": " + ec.message());
  }
  return {};
}

#endif

}  // namespace veltrin::base
