// The ring log "log.bin" on Windows: the shared layout (service/ring_layout.h) in a file mapping
// that the service ("SVC") and the tunnel host ("TUN") both map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "service/ring_layout.h"

namespace veltrin::platform::windows {

inline constexpr const char* kRingLogFile = service::ring::kFileName;
inline constexpr std::uint32_t kRingEntries = service::ring::kEntries;

class RingLog {
public:
  // Maps path, creating it or resetting it when its header does not describe this layout.
  static Result<std::unique_ptr<RingLog>> Open(const std::filesystem::path& path, std::string tag);
  ~RingLog();
  RingLog(const RingLog&) = delete;
  RingLog& operator=(const RingLog&) = delete;

  // Stores "[TAG] message" (redacted, trimmed, line breaks made spaces) with the current time.
  void Write(std::string_view message);

private:
  RingLog(void* file, void* mapping, void* view, std::string tag)
      : file_(file), mapping_(mapping), view_(view), tag_(std::move(tag)) {}
  void* file_;
  void* mapping_;
  void* view_;
  std::string tag_;
};

// Every complete entry, oldest first: "YYYY-MM-DD hh:mm:ss.ffffff: [TAG] message" in local time.
Result<std::string> DumpRingLog(const std::filesystem::path& path);
// The dump of "log.bin" in dataDir, or empty text.
std::string readServiceLog(const std::filesystem::path& dataDir);

}  // namespace veltrin::platform::windows
