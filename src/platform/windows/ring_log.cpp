/*
 * Opens a ring log file that several processes share, gives it the ring layout's size and header
 * under an exclusive file lock, then maps the whole file read-write so each Write goes straight
 * into the shared layout code. The lock is held only while the file is checked or reset. After
 * that, entries pass through the mapping alone. DumpRingLog and readServiceLog read the file back
 * as text without mapping it.
 */
#include "platform/windows/ring_log.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <chrono>

#include "base/files.h"
#include "platform/windows/win.h"

namespace veltrin::platform::windows {

namespace {

namespace ring = service::ring;

void yieldCpu() { ::SwitchToThread(); }

// Gives the file the ring layout unless it has it; runs under the file's exclusive lock.
Error prepareFile(HANDLE f, const std::string& path) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(f, &size)) return Win32Error("stat " + path);
  char h[ring::kHeaderSize];
  DWORD got = 0;
  OVERLAPPED at{};
  // The file is kept only when its size is exactly kFileSize and a full header reads back valid
  // from offset 0. A wrong size, a short read or a bad header all reset it.
  if (static_cast<size_t>(size.QuadPart) == ring::kFileSize && ::ReadFile(f, h, sizeof h, &got, &at) &&
      got == sizeof h && ring::HeaderValid(h)) {
    return {};
  }
  FILE_END_OF_FILE_INFO eof{};
  // Cutting the file to zero and then growing it makes the whole ring read as zero bytes, so no
  // old entries remain behind the fresh header.
  if (!::SetFileInformationByHandle(f, FileEndOfFileInfo, &eof, sizeof eof)) return Win32Error("truncate " + path);
  eof.EndOfFile.QuadPart = static_cast<LONGLONG>(ring::kFileSize);
  if (!::SetFileInformationByHandle(f, FileEndOfFileInfo, &eof, sizeof eof)) return Win32Error("truncate " + path);
  ring::WriteHeader(h);
  DWORD put = 0;
  OVERLAPPED start{};
  if (!::WriteFile(f, h, sizeof h, &put, &start) || put != sizeof h) return Win32Error("write " + path);
  return {};
}

}  // namespace

Result<std::unique_ptr<RingLog>> RingLog::Open(const std::filesystem::path& path, std::string tag) {
  const std::string p = path.string();
  Handle f(::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f.valid()) return Win32Error("open " + p);
  OVERLAPPED whole{};
  // The whole range is locked, so two processes opening at once cannot both reset the file or see
  // it half written.
  if (!::LockFileEx(f.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return Win32Error("lock " + p);
  Error prepared = prepareFile(f.get(), p);
  ::UnlockFileEx(f.get(), 0, MAXDWORD, MAXDWORD, &whole);
  if (prepared) return prepared;
  Handle mapping(::CreateFileMappingW(f.get(), nullptr, PAGE_READWRITE, 0, 0, nullptr));
  if (!mapping.valid()) return Win32Error("map " + p);
  void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, ring::kFileSize);
  if (!view) return Win32Error("map " + p);
  // The handles are released from their guards here; the destructor closes them and unmaps the
  // view.
  return std::unique_ptr<RingLog>(new RingLog(f.release(), mapping.release(), view, std::move(tag)));
}

RingLog::~RingLog() {
  ::UnmapViewOfFile(view_);
  ::CloseHandle(static_cast<HANDLE>(mapping_));
  ::CloseHandle(static_cast<HANDLE>(file_));
}

void RingLog::Write(std::string_view message) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // The time is nanoseconds since the system clock's epoch. The ring code is handed yieldCpu as
  // its callback.
  ring::Write(view_, tag_, message, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(), yieldCpu);
}

Result<std::string> DumpRingLog(const std::filesystem::path& path) {
  // Reads at most one byte more than the layout's size, so a longer file arrives longer than
  // kFileSize instead of being cut to it.
  Result<std::string> bytes = base::ReadFile(path, ring::kFileSize + 1);
  if (!bytes) return bytes.error();
  Result<std::string> out = ring::DumpBytes(*bytes);
  if (!out) return errors::Wrap(out.error(), path.string());
  return out;
}

std::string readServiceLog(const std::filesystem::path& dataDir) {
  // Any failure, including a missing file, gives an empty string.
  return DumpRingLog(dataDir / kRingLogFile).value_or(std::string());
}

}  // namespace veltrin::platform::windows
