// Arbitrary bytes as a backend answer: the first byte picks the record, the rest is its JSON.
// Decoding never crashes, and whatever decodes encodes and decodes again to the same bytes.
// Timestamps alone: whatever ParseTime reads, its written form reads back to the same instant.
#include <string_view>

#include "api/models.h"
#include "api/tokens.h"

namespace {

using namespace veltrin;

template <class T>
void roundTrip(std::string_view text) {
  using base::DecodeValue;
  T rec{};
  if (base::DecodeStrictJSON(text, rec)) return;
  std::string once = base::Marshal(api::ToJSON(rec));
  T back{};
  if (base::DecodeStrictJSON(once, back)) __builtin_trap();
  if (base::Marshal(api::ToJSON(back)) != once) __builtin_trap();
}

template <class T>
void roundTripList(std::string_view text) {
  std::vector<T> list;
  if (base::DecodeStrictJSON(text, list)) return;
  for (const T& rec : list) roundTrip<T>(base::Marshal(api::ToJSON(rec)));
}

void timeRoundTrip(std::string_view text) {
  Result<api::Time> t = api::ParseTime(text);
  if (!t) return;
  Result<api::Time> back = api::ParseTime(t->Format());
  if (!back) __builtin_trap();
  if (back->Format() != t->Format()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 9) {
    case 0:
      roundTrip<api::Me>(text);
      break;
    case 1:
      roundTripList<api::Server>(text);
      break;
    case 2:
      roundTripList<api::Device>(text);
      break;
    case 3:
      roundTrip<api::Device>(text);
      break;
    case 4:
      roundTrip<api::DeviceConfig>(text);
      break;
    case 5:
      roundTrip<api::TokenResponse>(text);
      break;
    case 6:
      roundTrip<api::Tokens>(text);
      break;
    case 7:
      roundTrip<api::LoginRequest>(text);
      break;
    default:
      timeRoundTrip(text);
      break;
  }
  return 0;
}
