// Fuzzes the WireGuard configuration-text parser: any input parses or fails cleanly, and what
// parses survives the UAPI request builder and the interface plan.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tunnel/netplan.h"
#include "tunnel/uapi_text.h"
#include "tunnel/wg_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace veltrin::tunnel;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  veltrin::Result<WgConfig> cfg = ParseWgConfig(text, "Veltrin");
  if (!cfg) return 0;
  (void)BuildUapiSet(*cfg, kTunnelMark);
  (void)PlanFamily(Family::V4, *cfg);
  (void)PlanFamily(Family::V6, *cfg);
  (void)PlanPolicyRouting(*cfg);
  (void)firstIPv4(*cfg).String();
  return 0;
}
