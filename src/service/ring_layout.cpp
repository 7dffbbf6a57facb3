#include "service/ring_layout.h"

#include <cstring>
#include <vector>

#include "base/timefmt.h"
#include "service/filelog.h"

namespace veltrin::service::ring {

const Error ErrNotRing = errors::New("not a ring log");

namespace {

constexpr char kMagic[8] = {'V', 'L', 'T', 'R', 'I', 'N', 'G', '1'};
constexpr std::uint32_t kVersion = 1;
// Set in an entry's sequence while a writer fills it.
constexpr std::uint64_t kBusy = 1ull << 63;
// How long a writer waits for a slot another writer holds before taking it over (that writer
// most likely died in the middle of its entry).
constexpr int kMaxSpins = 1000;

struct Header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t entries;
  std::uint32_t entrySize;
  std::uint32_t reserved;
  std::uint64_t next;  // atomic: the index the next writer claims
  char pad[32];
};

// An entry as it is laid out in a slot. The shared slot itself is only ever touched as 64-bit
// words through atomic operations: word 0 is the sequence (index + 1 once complete, kBusy while
// a writer fills it, 0 never used); the rest is copied in and out of this image.
struct Entry {
  std::uint64_t seq;
  std::int64_t unixNano;
  std::uint32_t len;
  std::uint32_t reserved;
  char text[kLineMax];
};

static_assert(sizeof(Header) == kHeaderSize);
static_assert(sizeof(Entry) == kEntrySize && kEntrySize % 8 == 0);
constexpr std::size_t kEntryWords = kEntrySize / 8;
// Beyond this an entry's time is damage, not a time (year 2262 is where nanoseconds end anyway).
constexpr std::int64_t kMaxUnixNano = 9'000'000'000'000'000'000;

std::uint64_t* slotAt(void* base, std::uint64_t index) {
  auto* first = reinterpret_cast<std::uint64_t*>(static_cast<char*>(base) + kHeaderSize);
  return first + (index % kEntries) * kEntryWords;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The stored form: trimmed, line breaks as spaces (one entry is one line of the dump), cut at a
// UTF-8 boundary to fit.
std::string entryLine(std::string_view tag, std::string_view message) {
  while (!message.empty() && isSpace(message.front())) message.remove_prefix(1);
  while (!message.empty() && isSpace(message.back())) message.remove_suffix(1);
  std::string line = "[" + std::string(tag) + "] " + std::string(message);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (line.size() > kLineMax) {
    std::size_t cut = kLineMax;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  return line;
}

}  // namespace

bool HeaderValid(const void* header) {
  Header h;
  std::memcpy(&h, header, sizeof h);
  return std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.version == kVersion && h.entries == kEntries &&
         h.entrySize == kEntrySize;
}

void WriteHeader(void* header) {
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.entries = kEntries;
  h.entrySize = kEntrySize;
  std::memcpy(header, &h, sizeof h);
}

void Write(void* base, std::string_view tag, std::string_view message, std::int64_t unixNano, void (*yield)()) {
  std::string line = entryLine(tag, scrubLog(message));
  auto* h = static_cast<Header*>(base);
  std::uint64_t index = __atomic_fetch_add(&h->next, 1, __ATOMIC_ACQ_REL);
  std::uint64_t done = index + 1;
  Entry e{};
  e.unixNano = unixNano;
  e.len = static_cast<std::uint32_t>(line.size());
  std::memcpy(e.text, line.data(), line.size());
  std::uint64_t words[kEntryWords];
  std::memcpy(words, &e, sizeof e);

  std::uint64_t* slot = slotAt(base, index);
  for (int spins = 0;;) {
    std::uint64_t cur = __atomic_load_n(&slot[0], __ATOMIC_ACQUIRE);
    if ((cur & ~kBusy) >= done) return;  // a writer that came later owns the slot
    if ((cur & kBusy) && ++spins < kMaxSpins) {
      yield();
      continue;
    }
    if (__atomic_compare_exchange_n(&slot[0], &cur, done | kBusy, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
  }
  for (std::size_t w = 1; w < kEntryWords; ++w) __atomic_store_n(&slot[w], words[w], __ATOMIC_RELAXED);
  std::uint64_t busy = done | kBusy;
  // Fails only when a later writer took the slot over; its entry then stands.
  __atomic_compare_exchange_n(&slot[0], &busy, done, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

std::string Dump(const void* base) {
  const auto* h = static_cast<const Header*>(base);
  std::uint64_t next = __atomic_load_n(&h->next, __ATOMIC_ACQUIRE);
  std::uint64_t first = next > kEntries ? next - kEntries : 0;
  std::string out;
  for (std::uint64_t i = first; i < next; ++i) {
    std::uint64_t* slot = slotAt(const_cast<void*>(base), i);
    std::uint64_t words[kEntryWords];
    words[0] = __atomic_load_n(&slot[0], __ATOMIC_ACQUIRE);
    if (words[0] != i + 1) continue;
    // Acquire loads keep the second look at the sequence after the copy.
    for (std::size_t w = 1; w < kEntryWords; ++w) words[w] = __atomic_load_n(&slot[w], __ATOMIC_ACQUIRE);
    if (__atomic_load_n(&slot[0], __ATOMIC_ACQUIRE) != words[0]) continue;
    Entry e;
    std::memcpy(&e, words, sizeof e);
    if (e.len > kLineMax || e.unixNano < 0 || e.unixNano > kMaxUnixNano) continue;
    const std::int64_t nano = e.unixNano;
    out += base::FormatLocalMicro(base::FromUnix(nano / 1000000000, nano % 1000000000));
    out += ": ";
    out.append(e.text, e.len);
    out += '\n';
  }
  return out;
}

Result<std::string> DumpBytes(std::string_view file) {
  if (file.size() != kFileSize) return ErrNotRing;
  // The entries are read with atomic loads, which need the natural alignment of a mapping.
  std::vector<std::uint64_t> aligned(kFileSize / sizeof(std::uint64_t));
  std::memcpy(aligned.data(), file.data(), kFileSize);
  if (!HeaderValid(aligned.data())) return ErrNotRing;
  return Dump(aligned.data());
}

}  // namespace veltrin::service::ring
