// A damaged ring-log file: the input (after a 4-byte offset) is written over a real ring at that
// offset, and the whole input is tried as a file of its own. The reader must never crash, read
// outside the file or print an entry longer than an entry holds.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "platform/linux/ring_log.h"

namespace {

namespace fs = std::filesystem;

// A ring with a few entries, made once by the real writer.
const std::string& pristine() {
  static const std::string bytes = [] {
    std::string tmpl = (fs::temp_directory_path() / "fuzz-ring-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    fs::path file = fs::path(tmpl) / "log.bin";
    {
      auto ring = veltrin::platform::linux::RingLog::Open(file, "SVC");
      if (!ring) std::abort();
      for (int i = 0; i < 40; ++i) (*ring)->Write("entry " + std::to_string(i));
    }
    std::string out = *veltrin::base::ReadFile(file);
    fs::remove_all(tmpl);
    return out;
  }();
  return bytes;
}

void check(const veltrin::Result<std::string>& dump) {
  if (!dump) return;
  size_t start = 0;
  while (start < dump->size()) {
    size_t nl = dump->find('\n', start);
    if (nl == std::string::npos) __builtin_trap();  // every line ends with a line feed
    if (nl - start > 28 + veltrin::platform::linux::kRingLineMax + 64) __builtin_trap();
    start = nl + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace veltrin::platform::linux;
  check(dumpRingBytes(std::string_view(reinterpret_cast<const char*>(data), size)));
  if (size < 4) return 0;
  std::string file = pristine();
  std::uint32_t offset;
  std::memcpy(&offset, data, 4);
  offset %= file.size();
  size_t n = std::min(size - 4, file.size() - offset);
  std::memcpy(file.data() + offset, data + 4, n);
  check(dumpRingBytes(file));
  return 0;
}
