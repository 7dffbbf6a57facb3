// WriteFileAtomic on Windows: a temporary created afresh (never through a link), flushed to disk
// before it replaces the target with a write-through move. The folder's access list protects the
// data; perms is applied as far as the C++ library maps it (the read-only attribute).
// clang-format off
#include <windows.h>
// clang-format on

#include <cerrno>

#include "base/file_error.h"
#include "base/files.h"

namespace veltrin::base {

namespace fs = std::filesystem;

namespace {

// "OP PATH: reason", with a missing file or folder wrapping errors::ErrNotExist.
Error winError(std::string_view op, const fs::path& path, DWORD code) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return pathError(op, path, ENOENT);
  if (code == ERROR_ACCESS_DENIED) return pathError(op, path, EACCES);
  if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return pathError(op, path, ENOSPC);
  return errors::New(std::string(op) + " " + path.string() + ": system error " + std::to_string(code));
}

}  // namespace

Error WriteFileAtomic(const fs::path& path, std::string_view data, fs::perms perms) {
  fs::path tmp = path;
  tmp += ".tmp";
  ::DeleteFileW(tmp.c_str());
  // CREATE_NEW refuses whatever appeared under the name meanwhile; a link is not followed.
  HANDLE f = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (f == INVALID_HANDLE_VALUE) return winError("open", tmp, ::GetLastError());
  auto fail = [&](std::string_view op, DWORD code) {
    if (f != INVALID_HANDLE_VALUE) ::CloseHandle(f);
    ::DeleteFileW(tmp.c_str());
    return winError(op, tmp, code);
  };
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!::WriteFile(f, data.data(), chunk, &written, nullptr) || written == 0) return fail("write", ::GetLastError());
    data.remove_prefix(written);
  }
  if (!::FlushFileBuffers(f)) return fail("sync", ::GetLastError());
  if (!::CloseHandle(f)) {
    f = INVALID_HANDLE_VALUE;
    return fail("close", ::GetLastError());
  }
  f = INVALID_HANDLE_VALUE;
  std::error_code ec;
  fs::permissions(tmp, perms, fs::perm_options::replace, ec);
  if (ec) return fail("chmod", ERROR_ACCESS_DENIED);
  if (!::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = ::GetLastError();
    ::DeleteFileW(tmp.c_str());
    return errors::New("rename " + tmp.string() + ": system error " + std::to_string(code));
  }
  return {};
}

Result<FileLock> FileLock::Acquire(const fs::path& path, const Context& ctx) {
  HANDLE f = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (f == INVALID_HANDLE_VALUE) return winError("open", path, ::GetLastError());
  FileLock lock(reinterpret_cast<std::intptr_t>(f));
  for (;;) {
    OVERLAPPED whole{};
    if (::LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) return lock;
    DWORD code = ::GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) return winError("lock", path, code);
    if (Error e = ctx.Err()) return e;
    ::Sleep(10);
  }
}

void FileLock::release() {
  // Closing the handle releases its lock.
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace veltrin::base
