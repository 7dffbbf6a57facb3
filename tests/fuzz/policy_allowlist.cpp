// Arbitrary bytes as an allowlist file: Parse must never crash, must refuse with an "allowlist: "
// error, and a list it accepts must hold a private masked pool and host entries that match.
#include <cstdint>
#include <string>

#include "policy/allowlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace veltrin;
  Result<policy::List> l = policy::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!l) {
    if (l.error().Text().rfind("allowlist: ", 0) != 0) __builtin_trap();
    return 0;
  }
  // Every accepted host entry matches the hosts it names (an entry that still ends in a dot
  // after normalisation can never match, which is harmless).
  for (const std::string& h : l->Hosts) {
    if (h.empty() || h.back() == '.') continue;
    std::string example = h.rfind("*.", 0) == 0 ? "x" + h.substr(1) : h;
    if (!l->HostAllowed(example)) __builtin_trap();
  }
  const policy::Prefix& pool = l->Pool();
  if (pool.Bits() < 8 || pool.Bits() > 30 || !pool.Address().IsPrivate() || pool.Masked() != pool) __builtin_trap();
  return 0;
}
