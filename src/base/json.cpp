/*
 * ParseJSON first scans the text with valueEnd to find where the first value ends and how deeply
 * it nests. It refuses input nested beyond kMaxJSONDepth before nlohmann parses it, then rejects
 * anything but whitespace after the value. The DecodeValue overloads read one value into a C++
 * variable, leave the target unchanged for null, and word their errors like Go's encoding/json.
 * ObjectDecoder::Decode matches each key to a member, trying an exact match before an ASCII
 * case-insensitive one. Marshal and MarshalIndent dump ordered JSON with Go's HTML-safe escapes.
 */
#include "base/json.h"

#include <cmath>
#include <limits>

#include "base/text.h"

namespace veltrin::base {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Finds the end of the first JSON value, or npos when the text stops inside it. Only the
// structure is followed (strings, brackets); nlohmann checks everything else.
size_t valueEnd(std::string_view s, size_t i, int& maxDepth) {
  int depth = 0;
  maxDepth = 0;
  bool started = false;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      // Skips to the closing quote, stepping two bytes at each backslash so an escaped quote does
      // not end the string.
      ++i;
      while (i < s.size() && s[i] != '"') i += (s[i] == '\\') ? 2 : 1;
      if (i >= s.size()) return std::string_view::npos;
      ++i;
      started = true;
      // A string at the top level is a complete value.
      if (depth == 0) return i;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
      if (depth > maxDepth) maxDepth = depth;
      started = true;
      ++i;
      continue;
    }
    if (c == '}' || c == ']') {
      --depth;
      ++i;
      // depth <= 0 also covers a stray closer at the top level, which ends the scan there and
      // leaves nlohmann to report it.
      if (depth <= 0) return i;
      continue;
    }
    if (depth == 0 && started) return i;
    // A comma or colon at the top level ends the value with no text, which nlohmann then rejects.
    if (depth == 0 && (isSpace(c) || c == ',' || c == ':')) return i;
    if (depth == 0) {
      started = true;
      // A bare scalar such as a number, true or null runs to the next delimiter.
      while (i < s.size() && !isSpace(s[i]) && s[i] != '{' && s[i] != '[' && s[i] != '"' && s[i] != ',' &&
             s[i] != ']' && s[i] != '}' && s[i] != ':') {
        ++i;
      }
      return i;
    }
    ++i;
  }
  // Text that ends inside brackets gives npos.
  return started ? s.size() : std::string_view::npos;
}

std::string cleanParseError(const std::string& what) {
  // "[json.exception.parse_error.101] parse error at ...": keep the part after the tag.
  std::string::size_type p = what.find("] ");
  return "json: " + (p == std::string::npos ? what : what.substr(p + 2));
}

const char* typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

template <class Int>
Error decodeInt(const Json& j, Int& out, const char* name) {
  if (j.is_null()) return {};
  // nlohmann's is_number_integer is also true for unsigned numbers, which are handled separately
  // below.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    std::int64_t v = j.get<std::int64_t>();
    // The low end is compared in int64 and the high end in uint64, so a uint64 target's maximum
    // does not overflow; e.g. 3000000000 into int is refused.
    if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
        (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))) {
      return errors::New(std::string("json: cannot unmarshal number ") + j.dump() + " into value of type " + name);
    }
    out = static_cast<Int>(v);
    return {};
  }
  if (j.is_number_unsigned()) {
    std::uint64_t v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return errors::New(std::string("json: cannot unmarshal number ") + j.dump() + " into value of type " + name);
    }
    out = static_cast<Int>(v);
    return {};
  }
  // Even whole-valued floats such as 1.0 are refused for integer targets.
  if (j.is_number_float()) {
    return errors::New(std::string("json: cannot unmarshal number ") + j.dump() + " into value of type " + name);
  }
  return TypeMismatch(j, name);
}

}  // namespace

Result<Json> ParseJSON(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return errors::New("json: invalid character looking for beginning of value (byte-order mark)");
  }
  size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  if (start == text.size()) return errors::New("json: unexpected end of JSON input");
  int depth = 0;
  size_t end = valueEnd(text, start, depth);
  // Nesting is checked before parsing, so too deep a text never reaches the parser.
  if (depth > kMaxJSONDepth) return errors::New("json: exceeded max depth");
  // Truncated input is passed whole so that nlohmann reports the error.
  if (end == std::string_view::npos) end = text.size();
  Json j;
  try {
    j = Json::parse(text.substr(0, end));
  } catch (const Json::exception& e) {
    return errors::New(cleanParseError(e.what()));
  }
  for (size_t i = end; i < text.size(); ++i) {
    if (!isSpace(text[i])) return errors::New("trailing data");
  }
  return j;
}

namespace {

// Go's encoder escapes these so that JSON can sit inside HTML and JavaScript; they occur only
// inside strings, so a plain replacement over the whole text is safe.
std::string escapeLikeGo(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
             (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      // U+2028 and U+2029 arrive as their three UTF-8 bytes and are replaced by one escape each.
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string Marshal(const OrderedJson& j) {
  // error_handler_t::replace writes invalid UTF-8 in strings as U+FFFD instead of throwing.
  return escapeLikeGo(j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

std::string MarshalIndent(const OrderedJson& j) {
  return escapeLikeGo(j.dump(2, ' ', false, OrderedJson::error_handler_t::replace));
}

Error TypeMismatch(const Json& j, std::string_view want) {
  return errors::New(std::string("json: cannot unmarshal ") + typeName(j) + " into value of type " + std::string(want));
}

Error DecodeValue(const Json& j, std::string& out) {
  if (j.is_null()) return {};
  if (!j.is_string()) return TypeMismatch(j, "string");
  out = j.get<std::string>();
  return {};
}

Error DecodeValue(const Json& j, bool& out) {
  if (j.is_null()) return {};
  if (!j.is_boolean()) return TypeMismatch(j, "bool");
  out = j.get<bool>();
  return {};
}

Error DecodeValue(const Json& j, int& out) { return decodeInt(j, out, "int"); }
Error DecodeValue(const Json& j, std::int64_t& out) { return decodeInt(j, out, "int64"); }
Error DecodeValue(const Json& j, std::uint64_t& out) {
  if (j.is_number_integer() && !j.is_number_unsigned() && j.get<std::int64_t>() < 0) {
    return errors::New("json: cannot unmarshal number " + j.dump() + " into value of type uint64");
  }
  return decodeInt(j, out, "uint64");
}

Error DecodeValue(const Json& j, double& out) {
  if (j.is_null()) return {};
  if (!j.is_number()) return TypeMismatch(j, "float64");
  out = j.get<double>();
  return {};
}

Error DecodeValue(const Json& j, Json& out) {
  out = j;
  return {};
}

Error ObjectDecoder::Decode(const Json& j) const {
  if (j.is_null()) return {};
  if (!j.is_object()) return TypeMismatch(j, record_);
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& name = it.key();
    const Entry* match = nullptr;
    for (const Entry& m : members_) {
      // An exact key match wins; only when there is none is the first ASCII case-insensitive match
      // used.
      if (m.key == name) {
        match = &m;
        break;
      }
    }
    if (!match) {
      for (const Entry& m : members_) {
        if (EqualFoldASCII(m.key, name)) {
          match = &m;
          break;
        }
      }
    }
    if (!match) {
      if (allowUnknown_) continue;
      return errors::New("json: unknown field \"" + name + "\"");
    }
    if (Error e = match->decode(it.value())) {
      // The member's path is appended to the error text, e.g. "... (Config.port)".
      return errors::WithText(e, e.Text() + " (" + std::string(record_) + "." + std::string(match->key) + ")");
    }
  }
  return {};
}

OrderedJson ListOrNull(const std::vector<std::string>& v) {
  // An empty list is written as null, the way Go marshals a nil slice.
  if (v.empty()) return nullptr;
  return OrderedJson(v);
}

}  // namespace veltrin::base
