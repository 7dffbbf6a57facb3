// Small text helpers shared by the update module's files.
#pragma once

#include <string>
#include <string_view>

namespace veltrin::update {

// s without leading and trailing ASCII white space.
std::string_view TrimSpace(std::string_view s);
// s with ASCII letters lower-cased.
std::string ToLower(std::string_view s);
// s in double quotes with Go-style escapes, as "%q" writes it.
std::string Quote(std::string_view s);

}  // namespace veltrin::update
