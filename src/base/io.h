// Byte-stream interfaces with Go's end-of-stream conventions, shared by frames, sockets and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"

namespace veltrin::base {

class Reader {
public:
  virtual ~Reader() = default;
  // Reads up to buf.size() bytes; returns how many (at least 1), or ErrEOF at the end of the
  // stream, or another error.
  virtual Result<size_t> Read(std::span<std::uint8_t> buf) = 0;
};

class Writer {
public:
  virtual ~Writer() = default;
  // Writes all of data or returns an error.
  virtual Error Write(std::span<const std::uint8_t> data) = 0;
};

// Fills buf completely: ErrEOF when the stream ended before the first byte, ErrUnexpectedEOF
// when it ended part-way, otherwise the reader's error.
Error ReadFull(Reader& r, std::span<std::uint8_t> buf);

}  // namespace veltrin::base
