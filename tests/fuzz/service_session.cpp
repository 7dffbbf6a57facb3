// Arbitrary bytes as a session: the decoder must never crash and whatever it accepts must encode
// and decode to the same state; the same bytes as a "session.bin" on disk must fail to load
// (they were not sealed here) and, sealed properly, must come back unchanged.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "platform/linux/machine_protector.h"
#include "service/session_store.h"

namespace {

namespace fs = std::filesystem;

// A private folder for the key and the session file, removed when the fuzzer exits.
struct Scratch {
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "fuzz-session-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

const fs::path& scratch() {
  static const Scratch dir;
  return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace veltrin;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  service::SessionState s;
  if (!service::decodeSession(bytes, s)) {
    std::string again = service::encodeSession(s);
    service::SessionState back;
    if (service::decodeSession(again, back) || !(back == s)) __builtin_trap();
  }

  static platform::linux::MachineProtector machine(scratch() / "machine.key");
  service::FileSessionStore store(machine, scratch() / "session.bin");
  if (base::WriteFileAtomic(scratch() / "session.bin", bytes)) std::abort();
  if (store.LoadSession().ok()) __builtin_trap();

  Result<std::string> sealed = machine.Protect(bytes);
  if (!sealed) std::abort();
  Result<std::string> plain = machine.Unprotect(*sealed);
  if (!plain || *plain != bytes) __builtin_trap();
  return 0;
}
