// Fuzzes the parser of wireguard-go's "get=1" reply.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tunnel/uapi_text.h"

// The same text goes to both the get-reply parser and the set-reply checker; results are dropped,
// so only a crash fails a run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)veltrin::tunnel::ParseUapiGet(text);
  (void)veltrin::tunnel::CheckUapiSetReply(text);
  return 0;
}
