/*
 * Checks the ring log's byte layout against a hand-built model: DumpBytes must read HandMadeRing's
 * bytes as timestamped lines, WriteHeader plus Write must produce identical bytes, and inputs with
 * a wrong size, version or entry size must be refused.
 */
#include "service/ring_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/timefmt.h"

namespace veltrin::service::ring {
namespace {

// A ring file as the format describes it, put together byte by byte (never through the code under
// test): what every "log.bin" already on a disk looks like.
class HandMadeRing {
public:
  // Little-endian header fields follow the eight magic bytes: version 1 at offset 8, 2048 entries
  // at 12 and 512-byte entries at 16; every other byte starts as zero.
  HandMadeRing() : bytes_(kFileSize, '\0') {
    std::memcpy(bytes_.data(), "VLTRING1", 8);
    put(8, 1, 4);      // version
    put(12, 2048, 4);  // entries
    put(16, 512, 4);   // entry size
  }
  void entry(std::uint64_t index, std::int64_t unixNano, const std::string& text) {
    // Slots follow a 64-byte header and wrap modulo 2048, so index 1 sits at 64 + 512 = 576 and
    // index 2048 lands back at 64.
    const std::size_t at = 64 + (index % 2048) * 512;
    put(at, index + 1, 8);  // sequence
    put(at + 8, static_cast<std::uint64_t>(unixNano), 8);
    put(at + 16, text.size(), 4);
    std::memcpy(bytes_.data() + at + 24, text.data(), text.size());
    put(24, index + 1, 8);  // the writers' counter
  }
  const std::string& bytes() const { return bytes_; }

private:
  // Stores the low n bytes of v little-endian: 512 with n = 4 gives the bytes 00 02 00 00.
  void put(std::size_t at, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) bytes_[at + i] = static_cast<char>(v >> (8 * i));
  }
  std::string bytes_;
};

// 1765690000123456000 splits into 1765690000 s and 123456000 ns, and the expected prefix comes
// from the same formatting call instead of a fixed string.
std::string when(std::int64_t unixNano) {
  return base::FormatLocalMicro(base::FromUnix(unixNano / 1000000000, unixNano % 1000000000));
}

TEST(RingLayout, ReadsAFileWrittenInTheKnownLayout) {
  HandMadeRing f;
  f.entry(0, 1765690000123456000, "[SVC] service started");
  f.entry(1, 1765690001000000000, "[TUN] tunnel process start");
  Result<std::string> d = DumpBytes(f.bytes());
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_EQ(*d, when(1765690000123456000) + ": [SVC] service started\n" + when(1765690001000000000) +
                    ": [TUN] tunnel process start\n");
}

TEST(RingLayout, WritesTheKnownLayout) {
  std::vector<std::uint64_t> mem(kFileSize / 8);
  WriteHeader(mem.data());
  // As the expected entries show, the tag is bracketed and the message loses its surrounding
  // spaces and trailing newline.
  Write(mem.data(), "SVC", " hello \n", 1765690000123456000, [] {});
  Write(mem.data(), "TUN", "second", 1765690001000000000, [] {});
  std::string written(reinterpret_cast<const char*>(mem.data()), kFileSize);

  HandMadeRing want;
  want.entry(0, 1765690000123456000, "[SVC] hello");
  want.entry(1, 1765690001000000000, "[TUN] second");
  EXPECT_TRUE(written == want.bytes()) << "the bytes differ from the documented layout";
}

TEST(RingLayout, RefusesWhatIsNotARing) {
  HandMadeRing f;
  std::string badVersion = f.bytes();
  badVersion[8] = 2;
  std::string otherEntrySize = f.bytes();
  otherEntrySize[17] = 4;  // 1024-byte entries
  for (const std::string& file : {f.bytes().substr(1), f.bytes() + "x", badVersion, otherEntrySize, std::string()}) {
    Result<std::string> d = DumpBytes(file);
    EXPECT_TRUE(!d && errors::Is(d.error(), ErrNotRing));
  }
}

}  // namespace
}  // namespace veltrin::service::ring
