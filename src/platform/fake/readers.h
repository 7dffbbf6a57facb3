// Byte sources for tests of code that reads a base::Reader.
#pragma once

#include <cstdint>
#include <string>

#include "base/io.h"

namespace veltrin::platform::fake {

// Hands out the same byte again and again, or ends (ErrEOF) after limit bytes.
class ByteReader : public base::Reader {
public:
  explicit ByteReader(std::uint8_t b, size_t limit = SIZE_MAX) : b_(b), left_(limit) {}
  Result<size_t> Read(std::span<std::uint8_t> buf) override;

private:
  std::uint8_t b_;
  size_t left_;
};

// An in-memory stream that hands out at most chunk bytes per read; pos is how far it was read.
class ChunkReader : public base::Reader {
public:
  explicit ChunkReader(std::string data, size_t chunk = 1 << 20) : data_(std::move(data)), chunk_(chunk) {}
  Result<size_t> Read(std::span<std::uint8_t> buf) override;
  size_t pos = 0;

private:
  std::string data_;
  size_t chunk_;
};

}  // namespace veltrin::platform::fake
