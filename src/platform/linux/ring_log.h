// The ring log "log.bin" on Linux: the shared layout (service/ring_layout.h) in a memory-mapped
// file that every process writing it maps (the service as "SVC", the tunnel host as "TUN").
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "service/ring_layout.h"

namespace veltrin::platform::linux {

inline constexpr const char* kRingLogFile = service::ring::kFileName;
inline constexpr std::uint32_t kRingEntries = service::ring::kEntries;
inline constexpr std::uint32_t kRingEntrySize = service::ring::kEntrySize;
inline constexpr std::uint32_t kRingLineMax = service::ring::kLineMax;

class RingLog {
public:
  // Maps path, creating it (mode 0600) or resetting it when its header does not describe this
  // layout. tag names the writing process ("SVC", "TUN").
  static Result<std::unique_ptr<RingLog>> Open(const std::filesystem::path& path, std::string tag);
  ~RingLog();
  RingLog(const RingLog&) = delete;
  RingLog& operator=(const RingLog&) = delete;

  // Stores "[TAG] message" (redacted, white space trimmed, line breaks made spaces) with the
  // current time. Safe from any thread and any process; never fails visibly.
  void Write(std::string_view message);

private:
  RingLog(int fd, void* map, size_t size, std::string tag) : fd_(fd), map_(map), size_(size), tag_(std::move(tag)) {}
  int fd_;
  void* map_;
  size_t size_;
  std::string tag_;
};

// Every complete entry of the ring file at path, oldest first, one line each:
// "YYYY-MM-DD hh:mm:ss.ffffff: [TAG] message" in local time. A file that is missing or does not
// hold a ring gives an error; damaged entries inside a valid ring are skipped.
Result<std::string> DumpRingLog(const std::filesystem::path& path);

// The same over the raw bytes of a ring file (what DumpRingLog reads).
Result<std::string> dumpRingBytes(std::string_view file);

// The dump of "log.bin" in dataDir, or empty text when it cannot be dumped.
std::string readServiceLog(const std::filesystem::path& dataDir);

}  // namespace veltrin::platform::linux
