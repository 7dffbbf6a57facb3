// The ring log's file layout, shared by every system so that a "log.bin" written on one reads on
// any: a 64-byte header ("VLTRING1", version, entry count, entry size, the writers' atomic
// counter) followed by fixed-size entries (sequence, Unix time in nanoseconds, length, the tagged
// line). Works on the mapped bytes; opening and mapping the file is the platform's part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin::service::ring {

inline constexpr const char* kFileName = "log.bin";
inline constexpr std::uint32_t kEntries = 2048;
inline constexpr std::uint32_t kEntrySize = 512;
inline constexpr std::size_t kHeaderSize = 64;
// Room for the tagged line in an entry; longer lines are cut (at a UTF-8 boundary).
inline constexpr std::uint32_t kLineMax = kEntrySize - 24;
inline constexpr std::size_t kFileSize = kHeaderSize + std::size_t{kEntries} * kEntrySize;

// "not a ring log"
extern const Error ErrNotRing;

// True when the kHeaderSize bytes at header describe this layout.
bool HeaderValid(const void* header);

// Writes a fresh header (no entries yet) into the kHeaderSize bytes at header.
void WriteHeader(void* header);

// Stores "[tag] message" (redacted, trimmed, line breaks made spaces, cut to fit) with the time
// unixNano into the ring at base: kFileSize bytes, 8-byte aligned, a valid header, possibly shared
// with writers in other processes. yield gives way while another writer holds the slot; a writer
// that holds it too long is taken to have died and its slot is taken over.
void Write(void* base, std::string_view tag, std::string_view message, std::int64_t unixNano, void (*yield)());

// Every complete entry of the ring at base (kFileSize bytes, 8-byte aligned, a valid header),
// oldest first: "YYYY-MM-DD hh:mm:ss.ffffff: [TAG] message" in local time, one line each.
// Entries being written, or damaged, are skipped.
std::string Dump(const void* base);

// The same over a copy of a file's bytes; ErrNotRing unless it has this layout's size and header.
Result<std::string> DumpBytes(std::string_view file);

}  // namespace veltrin::service::ring
