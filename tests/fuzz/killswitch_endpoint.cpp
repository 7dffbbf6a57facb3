// Arbitrary server endpoints for the kill switch (an address of either family, including
// IPv4-mapped IPv6, and any port): every filter set built from one must translate into an
// nftables batch with server rules exactly for an IPv4 endpoint, naming that address.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/killswitch_nft.h"
#include "tunnel/killswitch_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace veltrin;
  if (size < 1) return 0;
  // First byte: bit 0 the tunnel identifier, bit 1 an endpoint at all, bit 2 IPv6; then the port
  // and the address bytes.
  const std::uint8_t mode = data[0];
  std::optional<base::AddrPort> ep;
  if ((mode & 2) && size >= 3) {
    std::uint16_t port = std::uint16_t(data[1] << 8 | data[2]);
    std::array<std::uint8_t, 16> b{};
    std::copy_n(data + 3, std::min<size_t>(size - 3, 16), b.begin());
    base::Addr a = (mode & 4) ? base::Addr::From16(b) : base::Addr::From4(b[0], b[1], b[2], b[3]);
    ep = base::AddrPort{a, port};
  }
  bool server = ep && ep->addr.Is4();
  std::uint64_t luid = mode & 1;
  std::vector<tunnel::Filter> set = tunnel::KillSwitchFilters(ep, luid);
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
