/*
 * Encodes and decodes UTF-8 one code point at a time. Decode reads the lead byte, gathers the
 * continuation bytes, then rejects overlong forms, surrogates and values above U+10FFFF. Each
 * failure comes back as kRuneError with size 1, so callers move on by one byte. Count and
 * PrefixBytes step through a string by Decode's sizes.
 */
#include "base/utf8.h"

namespace veltrin::base::utf8 {
namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

Decoded Decode(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n;
  char32_t r, min;
  // Lead bytes C0, C1 and F5-FF are refused at once. min catches the other overlong forms: E0 80
  // 80 builds 0, which is below 0x800.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  // A sequence cut short by the end of s also consumes one byte.
  if (s.size() < n) return {kRuneError, 1};
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!continuation(b)) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
  return {r, n};
}

void Append(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::size_t Count(std::string_view s) {
  std::size_t n = 0;
  // Each step moves at least one byte, so the loop ends, and each invalid byte counts as one.
  for (std::size_t i = 0; i < s.size(); i += Decode(s.substr(i)).size) ++n;
  return n;
}

std::size_t PrefixBytes(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Example: "héllo" with n 2 gives 3, one byte for h and two for é.
  for (; n > 0 && i < s.size(); --n) i += Decode(s.substr(i)).size;
  return i;
}

}  // namespace veltrin::base::utf8
