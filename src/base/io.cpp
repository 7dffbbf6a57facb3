/*
 * ReadFull calls Read until buf is full, reporting ErrEOF or ErrUnexpectedEOF by whether any byte
 * arrived before the stream ended.
 */
#include "base/io.h"

namespace veltrin::base {

Error ReadFull(Reader& r, std::span<std::uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    Result<size_t> n = r.Read(buf.subspan(got));
    if (!n) {
      if (errors::Is(n.error(), errors::ErrEOF)) return got == 0 ? errors::ErrEOF : errors::ErrUnexpectedEOF;
      return n.error();
    }
    got += *n;
  }
  return {};
}

}  // namespace veltrin::base
