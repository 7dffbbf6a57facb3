// Arbitrary JSON as the tunnel configuration of a connect request: Validate must never crash, and
// whatever it accepts must render to exactly the documented lines, with no line break inside a
// value, and read back into a configuration that validates and renders to the same text.
#include <cstdint>
#include <string>

#include "ipc/protocol.h"
#include "policy/policy_test_util.h"
#include "policy/validate.h"
#include "policy/wgconf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace veltrin;
  static const policy::Prefix pool = *policy::ParsePrefix("10.66.0.0/16");
  static const policy::Addr endpoint = policy::Addr::From4(198, 51, 100, 7);
  ipc::TunnelConfig tc;
  if (ipc::DecodeStrict(std::string_view(reinterpret_cast<const char*>(data), size), tc)) return 0;
  Result<policy::Config> c = policy::Validate(&tc, pool);
  if (!c) {
    if (!errors::As<policy::Error>(c.error())) __builtin_trap();
    return 0;
  }
  Result<std::string> text = policy::Render(*c, endpoint);
  if (!text || text->find('\r') != std::string::npos) __builtin_trap();
  std::optional<ipc::TunnelConfig> back = policy::testing::ParseRendered(*text);
  if (!back) __builtin_trap();
  Result<policy::Config> again = policy::Validate(&*back, pool);
  if (!again) __builtin_trap();
  Result<std::string> twice = policy::Render(*again, endpoint);
  if (!twice || *twice != *text) __builtin_trap();
  return 0;
}
