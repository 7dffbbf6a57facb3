// The service log "service.log": one redacted line per event with a local-time prefix, opened,
// appended and closed per line so other processes can read or rotate it at any time, rotated
// once to ".1" when a line would take it past the size limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/timefmt.h"
#include "service/stdlog.h"

namespace veltrin::service {

inline constexpr std::int64_t kServiceLogLimit = 262144;
inline constexpr const char* kServiceLogFile = "service.log";

// Everything from the first "privatekey" or "private_key" (any letter case) onwards becomes
// "PrivateKey=(redacted)"; a message without either is returned unchanged.
std::string scrubLog(std::string_view message);

class fileLog {
public:
  using Now = std::function<base::SystemTime()>;
  // A limit below 1 means kServiceLogLimit; now defaults to the system clock.
  explicit fileLog(std::int64_t limit = kServiceLogLimit, Now now = {});

  // Sets the file that Printf appends to; an empty path switches the log off.
  void SetPath(std::filesystem::path path);
  std::filesystem::path Path() const;

  // Formats (see Sprintf), redacts and appends one line. Never reports a failure: a rotation
  // that cannot rename, or a file that cannot be opened, drops the line.
  template <class... A>
  void Printf(std::string_view format, const A&... args) {
    Print(Sprintf(format, args...));
  }
  // Appends message as one line (redacted, time prefix, line feed added when missing).
  void Print(std::string_view message);

private:
  mutable std::mutex mu_;
  std::filesystem::path path_;
  std::int64_t limit_;
  Now now_;
};

// How the process finds and prepares its data directory; Logf uses it once, on its first call.
// Set it at start, before anything logs. Without it the process log stays off.
using EnsureDataDirFunc = std::function<Result<std::string>()>;
void SetEnsureDataDir(EnsureDataDirFunc ensure);

// Appends one line to this process's service log ("service.log" in the data directory). The
// first call prepares the directory; when that fails, logging stays off for the process.
void logLine(std::string_view message);
template <class... A>
void Logf(std::string_view format, const A&... args) {
  logLine(Sprintf(format, args...));
}
// Forgets the prepared directory: the next line prepares it again (tests only; the process
// itself prepares it once).
void ResetProcessLog();

// The last count lines (count below 1 counts as 1) of path's rotated copy (path + ".1") and
// path itself, in that order, CR LF read as LF, each line ending in a line feed. When neither
// file can be read, the error of path (wrapping errors::ErrNotExist when it is missing).
Result<std::string> TailLines(const std::filesystem::path& path, int count);

}  // namespace veltrin::service
