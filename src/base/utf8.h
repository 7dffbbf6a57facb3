// UTF-8 helpers: decoding that maps every invalid byte to U+FFFD, encoding
// that refuses surrogates and values beyond U+10FFFF, and counting code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltrin::base::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Decoded {
  char32_t rune;
  std::size_t size;  // bytes consumed, at least 1 when s is not empty
};

// The code point at the start of s; an invalid or truncated sequence gives kRuneError with
// size 1. s must not be empty.
Decoded Decode(std::string_view s);
// Appends r in UTF-8; an invalid code point appends kRuneError.
void Append(std::string& out, char32_t r);
// Number of code points, each invalid byte counting as one.
std::size_t Count(std::string_view s);
// The byte length of the first n code points of s (all of s when it has fewer).
std::size_t PrefixBytes(std::string_view s, std::size_t n);

}  // namespace veltrin::base::utf8
