/*
 * Case-insensitive lookup and edits on the ordered header list. Because SetHeader deletes before
 * it appends, a header that has been set appears only once.
 */
#include "api/http.h"

#include <algorithm>

#include "base/text.h"

namespace veltrin::api {

std::string HeaderValue(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h) {
    if (base::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

void DeleteHeader(Headers& h, std::string_view name) {
  std::erase_if(h, [&](const auto& kv) { return base::EqualFoldASCII(kv.first, name); });
}

void SetHeader(Headers& h, std::string_view name, std::string value) {
  DeleteHeader(h, name);
  h.emplace_back(std::string(name), std::move(value));
}

}  // namespace veltrin::api
