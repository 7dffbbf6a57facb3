// Arbitrary bytes as the body of an error answer: classification never fails or crashes, the
// device-limit reader copes with any extra members, and the error prints.
#include <string_view>

#include "api/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace veltrin;
  if (size < 2) return 0;
  int status = 400 + data[0] % 200;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  api::Error e = api::FromResponse(status, body);
  if (e.Status != status) __builtin_trap();
  if (e.Kind == api::KindHTTP && (!e.Code.empty() || !e.Message.empty() || !e.Extra.empty())) __builtin_trap();
  if (e.Kind == api::KindAPI && e.Code.empty()) __builtin_trap();
  if (e.Extra.count("error") || e.Extra.count("message")) __builtin_trap();
  // The same body under the device-limit code exercises the details reader on every shape.
  e.Kind = api::KindAPI;
  e.Code = "device_limit_reached";
  std::optional<api::DeviceLimitInfo> info = e.DeviceLimit();
  if (!info) __builtin_trap();
  for (const api::DeviceLimitEntry& d : info->Devices) {
    if (d.ID == 0 || d.Name.empty()) __builtin_trap();
  }
  (void)e.Value().Text();
  return 0;
}
