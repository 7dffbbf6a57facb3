/*
 * Small ASCII-only text helpers, with formatting left to base::Format.
 */
#include "update/text.h"

#include <array>

#include "base/format.h"

namespace veltrin::update {

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  // Length runs from the first to the last non-space; for "  ab " b is 2 and the last is 3, giving
  // "ab".
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Quote(std::string_view s) {
  std::array<base::Arg, 1> args{base::Arg(s)};
  return base::Format("%q", args);
}

}  // namespace veltrin::update
