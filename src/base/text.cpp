/*
 * Text helpers that decode UTF-8 one rune at a time through utf8::Decode. decodeRune turns an
 * invalid sequence into a length of 0. TrimSpace treats that as the place to stop trimming, and
 * Quote writes the byte as a \xNN escape. TrimSpace trims forward from the start and backward from
 * the end, with trailingSpace finding each step back.
 */
#include "base/text.h"

#include <cstdint>

#include "base/utf8.h"

namespace veltrin::base {
namespace {

// Decodes one UTF-8 rune at s[i]; returns its length, or 0 for an invalid sequence.
size_t decodeRune(std::string_view s, size_t i, char32_t& r) {
  utf8::Decoded d = utf8::Decode(s.substr(i));
  // A valid U+FFFD in the input has size 3, so only a one-byte kRuneError means invalid input. i
  // must be below s.size(), because Decode reads the first byte.
  if (d.rune == utf8::kRuneError && d.size == 1) return 0;
  r = d.rune;
  return d.size;
}

bool isSpaceRune(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

// Runes shown escaped even though they are valid: C1 controls, separators and invisible marks
// that would make a logged reason misleading.
bool isHiddenRune(char32_t r) {
  return (r >= 0x80 && r <= 0x9F) || r == 0xAD || r == 0x2028 || r == 0x2029 || (r >= 0x200B && r <= 0x200F) ||
         (r >= 0x202A && r <= 0x202E) || (r >= 0x2060 && r <= 0x206F) || r == 0xFEFF;
}

// Length of the white-space rune that ends at s[end-1], or 0.
size_t trailingSpace(std::string_view s, size_t end) {
  // Tries the last 1, 2 and 3 bytes in turn and stops at the first start that decodes exactly n
  // bytes; three is enough because no space rune is above U+3000. Example: for "a" followed by
  // U+3000 (E3 80 80), starts 1 and 2 land on continuation bytes, and start 3 decodes all three
  // bytes.
  for (size_t n = 1; n <= 3 && n <= end; ++n) {
    char32_t r = 0;
    if (decodeRune(s, end - n, r) == n) return isSpaceRune(r) ? n : 0;
  }
  return 0;
}

// Zero-padded lowercase hex of fixed width: 0x1b with 2 digits gives "1b".
void appendHex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 15];
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t r = 0;
    size_t n = decodeRune(s, begin, r);
    // An invalid byte ends the trim, so any space after it is kept.
    if (n == 0 || !isSpaceRune(r)) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t n = trailingSpace(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    size_t n = decodeRune(s, i, r);
    // Each bad byte is escaped on its own, so 0xFF becomes \xff and the scan moves on by one byte.
    if (n == 0) {
      out += "\\x";
      appendHex(out, static_cast<std::uint8_t>(s[i]), 2);
      ++i;
      continue;
    }
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // Controls without a named escape become \xNN: 0x1B gives "\x1b".
        if (r < 0x20 || r == 0x7F) {
          out += "\\x";
          appendHex(out, static_cast<std::uint32_t>(r), 2);
        } else if (isHiddenRune(r)) {
          out += "\\u";
          appendHex(out, static_cast<std::uint32_t>(r), 4);
        } else {
          // Printable runes are copied as their input bytes.
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace veltrin::base
