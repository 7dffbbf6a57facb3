/*
 * Encodes and decodes standard padded base64 and hex. The encoders take a raw pointer and a
 * length. The decoders return Result<Bytes> and stop at the first bad input; base64 errors name
 * the byte position.
 */
#include "base/codec.h"

namespace veltrin::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error illegalBase64(size_t at) { return errors::New("illegal base64 data at input byte " + std::to_string(at)); }

}  // namespace

std::string EncodeBase64(const std::uint8_t* data, size_t n) {
  std::string out;
  // Each started group of three bytes yields four characters: 4 bytes reserve (4+2)/3*4 = 8.
  out.reserve((n + 2) / 3 * 4);
  for (size_t i = 0; i < n; i += 3) {
    // Packs up to three bytes into 24 bits, and missing bytes stay zero. For example, the single
    // byte 0x4D gives v=0x4D0000 and the output "TQ==".
    std::uint32_t v = static_cast<std::uint32_t>(data[i]) << 16;
    if (i + 1 < n) v |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

Result<Bytes> DecodeBase64(std::string_view s) {
  // A bad length is reported at the start of the incomplete final group: 6 characters report byte
  // 4.
  if (s.size() % 4 != 0) return illegalBase64(s.size() - s.size() % 4);
  Bytes out;
  out.reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    int pad = 0;
    // Padding is looked for only in the last group; an '=' anywhere else fails in b64Value.
    if (last && s[i + 3] == '=') pad = (s[i + 2] == '=') ? 2 : 1;
    std::uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      int d = 0;
      // Padded slots add zero bits but must hold '='; pad 2 covers slots 2 and 3.
      if (k >= 4 - static_cast<size_t>(pad)) {
        if (s[i + k] != '=') return illegalBase64(i + k);
      } else {
        d = b64Value(s[i + k]);
        if (d < 0) return illegalBase64(i + k);
      }
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // One padding character drops the third byte, and two drop the second and third.
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::string EncodeHex(const std::uint8_t* data, size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

Result<Bytes> DecodeHex(std::string_view s) {
  if (s.size() % 2 != 0) return errors::New("encoding/hex: odd length hex string");
  Bytes out;
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = hexValue(s[i]), lo = hexValue(s[i + 1]);
    if (hi < 0 || lo < 0) return errors::New("encoding/hex: invalid byte in hex string");
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace veltrin::base
