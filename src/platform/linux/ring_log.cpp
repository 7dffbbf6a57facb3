#include "platform/linux/ring_log.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/timefmt.h"
#include "platform/linux/fd.h"
#include "service/filelog.h"

namespace veltrin::platform::linux {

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
  char text[kRingLineMax];
};

static_assert(sizeof(Header) == 64);
static_assert(sizeof(Entry) == kRingEntrySize && kRingEntrySize % 8 == 0);
constexpr size_t kEntryWords = kRingEntrySize / 8;
constexpr size_t kFileSize = sizeof(Header) + size_t{kRingEntries} * sizeof(Entry);
// Beyond this an entry's time is damage, not a time (year 2262 is where nanoseconds end anyway).
constexpr std::int64_t kMaxUnixNano = 9'000'000'000'000'000'000;

Error sysError(const std::string& op, const std::string& path, int err) {
  return errors::New(op + " " + path + ": " + std::strerror(err));
}
const Error& notRing() {
  static const Error e = errors::New("not a ring log");
  return e;
}

bool headerValid(const Header& h) {
  return std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.version == kVersion && h.entries == kRingEntries &&
         h.entrySize == kRingEntrySize;
}

Header freshHeader() {
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.entries = kRingEntries;
  h.entrySize = kRingEntrySize;
  return h;
}

std::uint64_t* slotAt(void* base, std::uint64_t index) {
  auto* first = reinterpret_cast<std::uint64_t*>(static_cast<char*>(base) + sizeof(Header));
  return first + (index % kRingEntries) * kEntryWords;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The stored form: trimmed, line breaks as spaces (one entry is one line of the dump), cut at a
// UTF-8 boundary to fit.
std::string entryLine(const std::string& tag, std::string_view message) {
  while (!message.empty() && isSpace(message.front())) message.remove_prefix(1);
  while (!message.empty() && isSpace(message.back())) message.remove_suffix(1);
  std::string line = "[" + tag + "] " + std::string(message);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (line.size() > kRingLineMax) {
    size_t cut = kRingLineMax;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  return line;
}

// Dumps the ring at base (a valid header, kFileSize bytes). Entries are read under their own
// sequence: one that changes while it is copied, or holds another index, is skipped.
std::string dumpMapped(const void* base) {
  const auto* h = static_cast<const Header*>(base);
  std::uint64_t next = __atomic_load_n(&h->next, __ATOMIC_ACQUIRE);
  std::uint64_t first = next > kRingEntries ? next - kRingEntries : 0;
  std::string out;
  for (std::uint64_t i = first; i < next; ++i) {
    std::uint64_t* slot = slotAt(const_cast<void*>(base), i);
    std::uint64_t words[kEntryWords];
    words[0] = __atomic_load_n(&slot[0], __ATOMIC_ACQUIRE);
    if (words[0] != i + 1) continue;
    // Acquire loads keep the second look at the sequence after the copy.
    for (size_t w = 1; w < kEntryWords; ++w) words[w] = __atomic_load_n(&slot[w], __ATOMIC_ACQUIRE);
    if (__atomic_load_n(&slot[0], __ATOMIC_ACQUIRE) != words[0]) continue;
    Entry e;
    std::memcpy(&e, words, sizeof e);
    if (e.len > kRingLineMax || e.unixNano < 0 || e.unixNano > kMaxUnixNano) continue;
    const std::int64_t nano = e.unixNano;
    out += base::FormatLocalMicro(base::FromUnix(nano / 1000000000, nano % 1000000000));
    out += ": ";
    out.append(e.text, e.len);
    out += '\n';
  }
  return out;
}

// Gives the file this layout unless it has it already. Runs under an exclusive lock, so the
// processes opening the ring at once agree on one initialisation.
Error prepareFile(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return sysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return errors::New("ring log " + path + " is not a regular file");
  Header h{};
  if (static_cast<size_t>(st.st_size) == kFileSize && ::pread(fd, &h, sizeof h, 0) == sizeof h && headerValid(h)) {
    return {};
  }
  // Whatever was there (nothing, an old layout, damage) is replaced by an empty ring.
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(kFileSize)) != 0) {
    return sysError("truncate", path, errno);
  }
  h = freshHeader();
  if (::pwrite(fd, &h, sizeof h, 0) != sizeof h) return sysError("write", path, errno);
  return {};
}

}  // namespace

Result<std::unique_ptr<RingLog>> RingLog::Open(const std::filesystem::path& path, std::string tag) {
  const std::string p = path.string();
  Fd fd(::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return sysError("open", p, errno);
  if (::flock(fd.get(), LOCK_EX) != 0) return sysError("lock", p, errno);
  Error prepared = prepareFile(fd.get(), p);
  ::flock(fd.get(), LOCK_UN);
  if (prepared) return prepared;
  void* map = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return sysError("mmap", p, errno);
  return std::unique_ptr<RingLog>(new RingLog(fd.release(), map, kFileSize, std::move(tag)));
}

RingLog::~RingLog() {
  ::munmap(map_, size_);
  ::close(fd_);
}

void RingLog::Write(std::string_view message) {
  std::string line = entryLine(tag_, service::scrubLog(message));
  auto* h = static_cast<Header*>(map_);
  std::uint64_t index = __atomic_fetch_add(&h->next, 1, __ATOMIC_ACQ_REL);
  std::uint64_t done = index + 1;
  Entry e{};
  e.unixNano =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  e.len = static_cast<std::uint32_t>(line.size());
  std::memcpy(e.text, line.data(), line.size());
  std::uint64_t words[kEntryWords];
  std::memcpy(words, &e, sizeof e);

  std::uint64_t* slot = slotAt(map_, index);
  for (int spins = 0;;) {
    std::uint64_t cur = __atomic_load_n(&slot[0], __ATOMIC_ACQUIRE);
    if ((cur & ~kBusy) >= done) return;  // a writer that came later owns the slot
    if ((cur & kBusy) && ++spins < kMaxSpins) {
      sched_yield();
      continue;
    }
    if (__atomic_compare_exchange_n(&slot[0], &cur, done | kBusy, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
  }
  for (size_t w = 1; w < kEntryWords; ++w) __atomic_store_n(&slot[w], words[w], __ATOMIC_RELAXED);
  std::uint64_t busy = done | kBusy;
  // Fails only when a later writer took the slot over; its entry then stands.
  __atomic_compare_exchange_n(&slot[0], &busy, done, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

Result<std::string> dumpRingBytes(std::string_view file) {
  if (file.size() != kFileSize) return notRing();
  // The entries are read with atomic loads, which need the natural alignment of a mapping.
  std::vector<std::uint64_t> aligned(kFileSize / sizeof(std::uint64_t));
  std::memcpy(aligned.data(), file.data(), kFileSize);
  if (!headerValid(*reinterpret_cast<const Header*>(aligned.data()))) return notRing();
  return dumpMapped(aligned.data());
}

Result<std::string> DumpRingLog(const std::filesystem::path& path) {
  const std::string p = path.string();
  Fd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    int err = errno;
    Error e = sysError("open", p, err);
    return err == ENOENT ? errors::WithText(errors::ErrNotExist, e.Text()) : e;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return sysError("stat", p, errno);
  if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != kFileSize) return errors::Wrap(notRing(), p);
  void* map = ::mmap(nullptr, kFileSize, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (map == MAP_FAILED) return sysError("mmap", p, errno);
  std::string out;
  bool valid = headerValid(*static_cast<const Header*>(map));
  if (valid) out = dumpMapped(map);
  ::munmap(map, kFileSize);
  if (!valid) return errors::Wrap(notRing(), p);
  return out;
}

std::string readServiceLog(const std::filesystem::path& dataDir) {
  return DumpRingLog(dataDir / kRingLogFile).value_or(std::string());
}

}  // namespace veltrin::platform::linux
