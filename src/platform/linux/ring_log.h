// The ring log "log.bin": a fixed number of recent lines in a memory-mapped file shared by every
// process that writes it (the service as "SVC", the tunnel host as "TUN"). Writers claim slots
// with an atomic sequence counter in the file's header; a reader dumps the complete entries
// oldest first. Lines are redacted like the service log before they are stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin::platform::linux {

inline constexpr const char* kRingLogFile = "log.bin";
inline constexpr std::uint32_t kRingEntries = 2048;
inline constexpr std::uint32_t kRingEntrySize = 512;
// Room for the tagged line in an entry; longer lines are cut (at a UTF-8 boundary).
inline constexpr std::uint32_t kRingLineMax = kRingEntrySize - 24;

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
