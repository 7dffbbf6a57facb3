#include "platform/windows/ring_log.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <chrono>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "base/timefmt.h"
#include "platform/windows/win.h"
#include "service/filelog.h"

namespace veltrin::platform::windows {

namespace {

// The layout is shared with the Linux ring: a file written on one system dumps on the other.
constexpr char kMagic[8] = {'V', 'L', 'T', 'R', 'I', 'N', 'G', '1'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint64_t kBusy = 1ull << 63;
constexpr int kMaxSpins = 1000;

struct Header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t entries;
  std::uint32_t entrySize;
  std::uint32_t reserved;
  std::uint64_t next;
  char pad[32];
};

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
constexpr std::int64_t kMaxUnixNano = 9'000'000'000'000'000'000;

const Error& notRing() {
  static const Error e = errors::New("not a ring log");
  return e;
}

bool headerValid(const Header& h) {
  return std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.version == kVersion && h.entries == kRingEntries &&
         h.entrySize == kRingEntrySize;
}

std::uint64_t* slotAt(void* base, std::uint64_t index) {
  auto* first = reinterpret_cast<std::uint64_t*>(static_cast<char*>(base) + sizeof(Header));
  return first + (index % kRingEntries) * kEntryWords;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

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

// Gives the file the ring layout unless it has it; runs under the file's exclusive lock.
Error prepareFile(HANDLE f, const std::string& path) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(f, &size)) return Win32Error("stat " + path);
  Header h{};
  DWORD got = 0;
  OVERLAPPED at{};
  if (static_cast<size_t>(size.QuadPart) == kFileSize && ::ReadFile(f, &h, sizeof h, &got, &at) && got == sizeof h &&
      headerValid(h)) {
    return {};
  }
  FILE_END_OF_FILE_INFO eof{};
  if (!::SetFileInformationByHandle(f, FileEndOfFileInfo, &eof, sizeof eof)) return Win32Error("truncate " + path);
  eof.EndOfFile.QuadPart = static_cast<LONGLONG>(kFileSize);
  if (!::SetFileInformationByHandle(f, FileEndOfFileInfo, &eof, sizeof eof)) return Win32Error("truncate " + path);
  h = Header{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.entries = kRingEntries;
  h.entrySize = kRingEntrySize;
  DWORD put = 0;
  OVERLAPPED start{};
  if (!::WriteFile(f, &h, sizeof h, &put, &start) || put != sizeof h) return Win32Error("write " + path);
  return {};
}

}  // namespace

Result<std::unique_ptr<RingLog>> RingLog::Open(const std::filesystem::path& path, std::string tag) {
  const std::string p = path.string();
  Handle f(::CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f.valid()) return Win32Error("open " + p);
  OVERLAPPED whole{};
  if (!::LockFileEx(f.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) return Win32Error("lock " + p);
  Error prepared = prepareFile(f.get(), p);
  ::UnlockFileEx(f.get(), 0, MAXDWORD, MAXDWORD, &whole);
  if (prepared) return prepared;
  Handle mapping(::CreateFileMappingW(f.get(), nullptr, PAGE_READWRITE, 0, 0, nullptr));
  if (!mapping.valid()) return Win32Error("map " + p);
  void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kFileSize);
  if (!view) return Win32Error("map " + p);
  return std::unique_ptr<RingLog>(new RingLog(f.release(), mapping.release(), view, std::move(tag)));
}

RingLog::~RingLog() {
  ::UnmapViewOfFile(view_);
  ::CloseHandle(static_cast<HANDLE>(mapping_));
  ::CloseHandle(static_cast<HANDLE>(file_));
}

void RingLog::Write(std::string_view message) {
  std::string line = entryLine(tag_, service::scrubLog(message));
  auto* h = static_cast<Header*>(view_);
  std::uint64_t index = __atomic_fetch_add(&h->next, 1, __ATOMIC_ACQ_REL);
  std::uint64_t done = index + 1;
  Entry e{};
  e.unixNano =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  e.len = static_cast<std::uint32_t>(line.size());
  std::memcpy(e.text, line.data(), line.size());
  std::uint64_t words[kEntryWords];
  std::memcpy(words, &e, sizeof e);
  std::uint64_t* slot = slotAt(view_, index);
  for (int spins = 0;;) {
    std::uint64_t cur = __atomic_load_n(&slot[0], __ATOMIC_ACQUIRE);
    if ((cur & ~kBusy) >= done) return;
    if ((cur & kBusy) && ++spins < kMaxSpins) {
      ::SwitchToThread();
      continue;
    }
    if (__atomic_compare_exchange_n(&slot[0], &cur, done | kBusy, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) break;
  }
  for (size_t w = 1; w < kEntryWords; ++w) __atomic_store_n(&slot[w], words[w], __ATOMIC_RELAXED);
  std::uint64_t busy = done | kBusy;
  __atomic_compare_exchange_n(&slot[0], &busy, done, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

Result<std::string> dumpRingBytes(std::string_view file) {
  if (file.size() != kFileSize) return notRing();
  std::vector<std::uint64_t> aligned(kFileSize / sizeof(std::uint64_t));
  std::memcpy(aligned.data(), file.data(), kFileSize);
  if (!headerValid(*reinterpret_cast<const Header*>(aligned.data()))) return notRing();
  return dumpMapped(aligned.data());
}

Result<std::string> DumpRingLog(const std::filesystem::path& path) {
  Result<std::string> bytes = base::ReadFile(path, kFileSize + 1);
  if (!bytes) return bytes.error();
  Result<std::string> out = dumpRingBytes(*bytes);
  if (!out) return errors::Wrap(out.error(), path.string());
  return out;
}

std::string readServiceLog(const std::filesystem::path& dataDir) {
  return DumpRingLog(dataDir / kRingLogFile).value_or(std::string());
}

}  // namespace veltrin::platform::windows
