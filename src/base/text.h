// Small text helpers: white-space trimming (Unicode white space at both ends), ASCII case
// folding, and double-quoted escaping for errors and logs that echo outside input.
#pragma once

#include <string>
#include <string_view>

namespace veltrin::base {

// s without leading and trailing Unicode white space (ASCII blanks, NEL, NBSP, the U+2000
// spaces, line and paragraph separators, ...). Invalid UTF-8 is never trimmed.
std::string_view TrimSpace(std::string_view s);

// s with A-Z mapped to a-z; every other byte unchanged.
std::string ToLowerASCII(std::string_view s);

// a and b equal when A-Z and a-z count as the same.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// s in double quotes with Go-style escapes: \" \\ \a \b \f \n \r \t \v, other control bytes and
// invalid UTF-8 as \xNN, non-printing runes as \uNNNN. The result never holds a line break.
std::string Quote(std::string_view s);

}  // namespace veltrin::base
