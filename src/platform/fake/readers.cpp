/*
 * Implements the fake readers: one fills buffers with one byte until its limit is used up, the
 * other copies stored data in bounded chunks.
 */
#include "platform/fake/readers.h"

#include <algorithm>
#include <cstring>

namespace veltrin::platform::fake {

Result<size_t> ByteReader::Read(std::span<std::uint8_t> buf) {
  if (left_ == 0) return errors::ErrEOF;
  size_t n = std::min(buf.size(), left_);
  std::memset(buf.data(), b_, n);
  left_ -= n;
  return n;
}

Result<size_t> ChunkReader::Read(std::span<std::uint8_t> buf) {
  if (pos >= data_.size()) return errors::ErrEOF;
  // Smallest of buffer, chunk and remainder: 10 left, chunk 4, buffer 8 gives 4.
  size_t n = std::min({buf.size(), chunk_, data_.size() - pos});
  std::memcpy(buf.data(), data_.data() + pos, n);
  pos += n;
  return n;
}

}  // namespace veltrin::platform::fake
