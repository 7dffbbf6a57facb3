// Standard base64 (with padding, strict: no white space, no missing padding) and lower-case hex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace veltrin::base {

using Bytes = std::vector<std::uint8_t>;

std::string EncodeBase64(const std::uint8_t* data, size_t n);
inline std::string EncodeBase64(const Bytes& b) { return EncodeBase64(b.data(), b.size()); }
// Refuses any character outside the alphabet, wrong padding and a length not a multiple of 4.
Result<Bytes> DecodeBase64(std::string_view s);

std::string EncodeHex(const std::uint8_t* data, size_t n);
inline std::string EncodeHex(const Bytes& b) { return EncodeHex(b.data(), b.size()); }
// Accepts upper- and lower-case digits; refuses odd lengths and other characters.
Result<Bytes> DecodeHex(std::string_view s);

}  // namespace veltrin::base
