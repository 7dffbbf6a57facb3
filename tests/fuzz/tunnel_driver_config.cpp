// Fuzzes the reader of the WireGuard driver library's configuration block: counts and records
// that run past the end, unknown address families, impossible prefix lengths.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tunnel/driver_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  (void)veltrin::tunnel::driver::ParseDriverConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
