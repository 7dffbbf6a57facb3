// WriteFileAtomic on Windows: the C runtime's files; the folder's access list protects the data.
#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/file_error.h"
#include "base/files.h"

namespace veltrin::base {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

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

}  // namespace veltrin::base
