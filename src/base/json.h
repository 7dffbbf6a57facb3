// Strict JSON on nlohmann-json: one value per document ("trailing data" otherwise), a nesting
// limit, records decoded member by member with unknown members refused and names matched exactly
// first and then without regard to letter case, and a compact writer that escapes like Go's
// encoding/json so that peers see the same bytes.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace veltrin::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr int kMaxJSONDepth = 512;

// Parses exactly one JSON value. White space may follow it; anything else is "trailing data".
// A byte-order mark, invalid UTF-8 and nesting deeper than kMaxJSONDepth are refused.
Result<Json> ParseJSON(std::string_view text);

// Compact JSON with <, >, &, U+2028 and U+2029 escaped; invalid UTF-8 becomes U+FFFD.
std::string Marshal(const OrderedJson& j);
// Two-space indentation, no prefix, no final line feed.
std::string MarshalIndent(const OrderedJson& j);

// Field decoders. A JSON null leaves the field as it is. A type mismatch is an error naming
// the JSON type and the field's type.
Error DecodeValue(const Json& j, std::string& out);
Error DecodeValue(const Json& j, bool& out);
Error DecodeValue(const Json& j, int& out);
Error DecodeValue(const Json& j, std::int64_t& out);
Error DecodeValue(const Json& j, std::uint64_t& out);
Error DecodeValue(const Json& j, double& out);
Error DecodeValue(const Json& j, Json& out);

template <class T>
Error DecodeValue(const Json& j, std::optional<T>& out) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  T v{};
  if (out) v = *out;
  if (Error e = DecodeValue(j, v)) return e;
  out = std::move(v);
  return {};
}

Error TypeMismatch(const Json& j, std::string_view want);

template <class T>
Error DecodeValue(const Json& j, std::vector<T>& out) {
  if (j.is_null()) {
    out.clear();
    return {};
  }
  if (!j.is_array()) return TypeMismatch(j, "array");
  std::vector<T> v;
  v.reserve(j.size());
  for (const Json& el : j) {
    v.emplace_back();
    if (Error e = DecodeValue(el, v.back())) return e;
  }
  out = std::move(v);
  return {};
}

// Decodes a JSON object into a record, one declared member at a time:
//   ObjectDecoder("Request").Member("v", r.V).Member("cmd", r.Cmd).Decode(j)
// Records declare `Error DecodeValue(const Json&, Rec&)` beside themselves so that nested
// records and lists of records decode through the same call.
class ObjectDecoder {
public:
  explicit ObjectDecoder(std::string_view record) : record_(record) {}

  template <class T>
  ObjectDecoder& Member(std::string_view key, T& field) {
    members_.push_back({key, [&field](const Json& v) { return DecodeValue(v, field); }});
    return *this;
  }
  ObjectDecoder& Member(std::string_view key, std::function<Error(const Json&)> decode) {
    members_.push_back({key, std::move(decode)});
    return *this;
  }
  // Allows members the record does not declare (they are ignored).
  ObjectDecoder& AllowUnknown() {
    allowUnknown_ = true;
    return *this;
  }

  Error Decode(const Json& j) const;

private:
  struct Entry {
    std::string_view key;
    std::function<Error(const Json&)> decode;
  };
  std::string_view record_;
  std::vector<Entry> members_;
  bool allowUnknown_ = false;
};

// Parses text and decodes it into rec (ParseJSON + DecodeValue).
template <class T>
Error DecodeStrictJSON(std::string_view text, T& rec) {
  Result<Json> j = ParseJSON(text);
  if (!j) return j.error();
  return DecodeValue(*j, rec);
}

// Writers for the omit-when-empty rule.
template <class T>
void PutOmitEmpty(OrderedJson& obj, const char* key, const T& v) {
  if (v != T{}) obj[key] = v;
}

// A list written as null when it has no elements.
OrderedJson ListOrNull(const std::vector<std::string>& v);

}  // namespace veltrin::base
