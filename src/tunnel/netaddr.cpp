#include "tunnel/netaddr.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace veltrin::tunnel {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number of at most maxDigits digits, no sign, no leading zero unless it is "0".
std::optional<unsigned> parseDecimal(std::string_view s, size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  return v;
}

std::optional<std::array<std::uint8_t, 4>> parse4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; i++) {
    size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto v = parseDecimal(s.substr(0, dot), 3);
    if (!v || *v > 255) return std::nullopt;
    out[i] = std::uint8_t(*v);
    s.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

// Parses colon-separated groups (and a dotted IPv4 tail when allowTail) into 16-bit words.
std::optional<std::vector<std::uint16_t>> parseGroups(std::string_view s, bool allowTail) {
  std::vector<std::uint16_t> words;
  if (s.empty()) return words;
  while (true) {
    size_t colon = s.find(':');
    std::string_view part = s.substr(0, colon);
    if (colon == std::string_view::npos && allowTail && part.find('.') != std::string_view::npos) {
      auto v4 = parse4(part);
      if (!v4) return std::nullopt;
      words.push_back(std::uint16_t((*v4)[0] << 8 | (*v4)[1]));
      words.push_back(std::uint16_t((*v4)[2] << 8 | (*v4)[3]));
      return words;
    }
    if (part.empty() || part.size() > 4) return std::nullopt;
    unsigned w = 0;
    for (char c : part) {
      int h = hexValue(c);
      if (h < 0) return std::nullopt;
      w = w << 4 | unsigned(h);
    }
    words.push_back(std::uint16_t(w));
    if (colon == std::string_view::npos) return words;
    s.remove_prefix(colon + 1);
  }
}

std::optional<std::array<std::uint8_t, 16>> parse6(std::string_view s) {
  size_t gap = s.find("::");
  std::vector<std::uint16_t> head, tail;
  if (gap == std::string_view::npos) {
    auto all = parseGroups(s, true);
    if (!all || all->size() != 8) return std::nullopt;
    head = *all;
  } else {
    auto h = parseGroups(s.substr(0, gap), false);
    auto t = parseGroups(s.substr(gap + 2), true);
    if (!h || !t || h->size() + t->size() > 7) return std::nullopt;
    head = *h;
    tail = *t;
  }
  std::array<std::uint8_t, 16> out{};
  for (size_t i = 0; i < head.size(); i++) {
    out[2 * i] = std::uint8_t(head[i] >> 8);
    out[2 * i + 1] = std::uint8_t(head[i]);
  }
  size_t start = 8 - tail.size();
  for (size_t i = 0; i < tail.size(); i++) {
    out[2 * (start + i)] = std::uint8_t(tail[i] >> 8);
    out[2 * (start + i) + 1] = std::uint8_t(tail[i]);
  }
  return out;
}

std::string format6(const std::array<std::uint8_t, 16>& b) {
  std::uint16_t w[8];
  for (int i = 0; i < 8; i++) w[i] = std::uint16_t(b[2 * i] << 8 | b[2 * i + 1]);
  bool mapped = w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0 && w[4] == 0 && w[5] == 0xffff;
  if (mapped) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    return buf;
  }
  // The longest run of two or more zero words is written as "::" (the first one on a tie).
  int bestStart = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && w[j] == 0) j++;
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; i++) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", w[i]);
    out += buf;
  }
  return out;
}

}  // namespace

IPAddr IPAddr::V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IPAddr r;
  r.bytes[0] = a;
  r.bytes[1] = b;
  r.bytes[2] = c;
  r.bytes[3] = d;
  return r;
}

bool IPAddr::IsUnspecified() const {
  for (size_t i = 0; i < Size(); i++) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

std::string IPAddr::String() const {
  if (!Is4()) return format6(bytes);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return buf;
}

IPPrefix IPPrefix::Masked() const {
  IPPrefix p = *this;
  if (!IsValid()) return p;
  for (size_t i = 0; i < p.addr.Size(); i++) {
    int keep = bits - int(i) * 8;
    if (keep >= 8) continue;
    p.addr.bytes[i] &= keep <= 0 ? 0 : std::uint8_t(0xff << (8 - keep));
  }
  return p;
}

bool IPPrefix::Contains(const IPAddr& a) const {
  if (!IsValid() || a.family != addr.family) return false;
  IPPrefix other{a, bits};
  return other.Masked().addr == Masked().addr;
}

std::string IPPrefix::String() const {
  if (!IsValid()) return "";
  return addr.String() + "/" + std::to_string(bits);
}

Result<IPAddr> ParseAddr(std::string_view text) {
  IPAddr a;
  if (text.find(':') == std::string_view::npos) {
    auto v4 = parse4(text);
    if (!v4) return errors::New("invalid IP address \"" + std::string(text) + "\"");
    std::copy(v4->begin(), v4->end(), a.bytes.begin());
    return a;
  }
  auto v6 = parse6(text);
  if (!v6) return errors::New("invalid IP address \"" + std::string(text) + "\"");
  a.family = Family::V6;
  a.bytes = *v6;
  return a;
}

Result<IPPrefix> ParsePrefix(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) {
    return errors::New("invalid prefix \"" + std::string(text) + "\": no \"/\"");
  }
  Result<IPAddr> a = ParseAddr(text.substr(0, slash));
  if (!a) return errors::New("invalid prefix \"" + std::string(text) + "\"");
  auto bits = parseDecimal(text.substr(slash + 1), 3);
  if (!bits || *bits > a->Size() * 8) {
    return errors::New("invalid prefix \"" + std::string(text) + "\": bad length");
  }
  return IPPrefix{*a, int(*bits)};
}

}  // namespace veltrin::tunnel
