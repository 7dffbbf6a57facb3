// Formats arbitrary format text with arbitrary arguments: the formatter must never read past
// its arguments, crash or produce invalid UTF-8 from valid UTF-8 input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/utf8.h"

namespace {

using veltrin::base::Arg;

// Input: format text, then after the first 0 byte a list of arguments, each a type byte
// followed by its bytes (text up to the next 0 byte, or 8 bytes of number).
std::vector<Arg> decodeArgs(const std::uint8_t* p, std::size_t n) {
  std::vector<Arg> args;
  std::size_t i = 0;
  while (i < n && args.size() < 16) {
    const std::uint8_t type = p[i++] % 4;
    if (type == 0) {
      std::size_t end = i;
      while (end < n && p[end] != 0) ++end;
      args.emplace_back(std::string(reinterpret_cast<const char*>(p + i), end - i));
      i = end + 1;
      continue;
    }
    std::uint64_t bits = 0;
    const std::size_t take = n - i < 8 ? n - i : 8;
    std::memcpy(&bits, p + i, take);
    i += take;
    if (type == 1) args.emplace_back(static_cast<std::int64_t>(bits));
    if (type == 2) args.emplace_back(bits);
    if (type == 3) {
      double d;
      std::memcpy(&d, &bits, sizeof d);
      args.emplace_back(d);
    }
  }
  return args;
}

bool validUTF8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = veltrin::base::utf8::Decode(std::string_view(s).substr(i));
    if (d.rune == veltrin::base::utf8::kRuneError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t formatLen = zero ? static_cast<std::size_t>(zero - data) : size;
  const std::string format(reinterpret_cast<const char*>(data), formatLen);
  const std::vector<Arg> args = zero ? decodeArgs(zero + 1, size - formatLen - 1) : std::vector<Arg>{};
  const std::string out = veltrin::base::Format(format, args);
  bool argsValid = true;
  for (const Arg& a : args) {
    if (const auto* s = std::get_if<std::string>(&a.value())) argsValid = argsValid && validUTF8(*s);
  }
  // Valid text in gives valid text out (%c of any number and %q of anything included).
  if (argsValid && validUTF8(format) && !validUTF8(out)) __builtin_trap();
  return 0;
}
