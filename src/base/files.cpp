/*
 * Reads whole files through C stdio with a size cap and builds the shared path error. It also
 * gives FileLock its move operations and destructor around a handle where -1 marks none.
 */
#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "base/file_error.h"

namespace veltrin::base {

namespace fs = std::filesystem;

const Error ErrFileTooLarge = errors::New("file too large");

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

Error pathError(std::string_view op, const fs::path& path, int err) {
  std::string text = std::string(op) + " " + path.string() + ": " + std::strerror(err);
  // A missing file wraps ErrNotExist so that errors::Is finds it, with the same text.
  if (err == ENOENT) return errors::WithText(errors::ErrNotExist, text);
  return errors::New(text);
}

Result<std::string> ReadFile(const fs::path& path, size_t maxBytes) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return errors::New("read " + path.string() + ": is a directory");
  // errno is cleared so that a failed fopen or read reports its own code.
  errno = 0;
  File f(std::fopen(path.string().c_str(), "rb"));
  if (!f) return pathError("open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f.get());
    if (n > 0) {
      // The cap is checked before appending, so out never exceeds maxBytes, and a file of exactly
      // maxBytes is accepted.
      if (out.size() + n > maxBytes)
        return errors::WithText(ErrFileTooLarge, "read " + path.string() + ": file too large");
      out.append(buf, n);
    }
    // A short read means either the end of the file or an error, and ferror tells them apart. EIO
    // is used when errno was left at zero.
    if (n < sizeof buf) {
      if (std::ferror(f.get())) return pathError("read", path, errno ? errno : EIO);
      break;
    }
  }
  return out;
}

FileLock::FileLock(FileLock&& o) noexcept : handle_(std::exchange(o.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    // The source is left holding -1, so the handle has a single owner.
    handle_ = std::exchange(o.handle_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

}  // namespace veltrin::base
