// Arbitrary text as the kill switch's endpoint (it comes back from the saved session): the
// splitter must never crash, what it accepts must split the same way again from its canonical
// form, and every filter set built from it must translate into an nftables batch with server
// rules exactly for an IPv4 endpoint.
#include <cstdint>
#include <string>

#include "platform/linux/killswitch_nft.h"
#include "tunnel/killswitch_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace veltrin;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<tunnel::KillSwitchEndpoint> ep = tunnel::SplitEndpoint(text);
  if (ep) {
    if (ep->port == 0) __builtin_trap();
    std::optional<tunnel::KillSwitchEndpoint> again =
        tunnel::SplitEndpoint(ep->addr.String() + ":" + std::to_string(ep->port));
    if (!again || !(*again == *ep)) __builtin_trap();
  }
  bool server = ep && ep->addr.Is4();
  std::uint64_t luid = size > 0 ? data[0] % 2 : 0;
  std::vector<tunnel::Filter> set = tunnel::KillSwitchFilters(text, luid);
  if (set.size() != 22u + (server ? 2 : 0) + (luid ? 4 : 0)) __builtin_trap();
  for (size_t i = 0; i < set.size(); i++) {
    if (set[i].n != int(i) + 1) __builtin_trap();
  }
  Result<nlohmann::json> batch = platform::linux::KillSwitchBatch(set, "Veltrin");
  if (!batch) __builtin_trap();
  std::string dumped = batch->dump();
  if ((dumped.find("Veltrin server") != std::string::npos) != server) __builtin_trap();
  if (server && dumped.find("\"" + ep->addr.String() + "\"") == std::string::npos) __builtin_trap();
  return 0;
}
