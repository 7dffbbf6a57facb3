/*
 * Allocates, formats and parses pool addresses as 32-bit numbers whose highest byte is the first
 * dotted octet.
 */
#include "devbackend/addresses.h"

#include <charconv>

namespace veltrin::devbackend {

// A linear scan from the base + 2 to the base + 65534, so the lowest address freed by a removed
// device is handed out again first.
std::optional<std::uint32_t> AllocateAddress(const std::set<std::uint32_t>& taken) {
  // .0.0 is the network, .0.1 the servers' inner address, the last one the broadcast.
  for (std::uint32_t a = kPoolBase + 2; a < kPoolBase + kPoolSize - 1; ++a) {
    if (!taken.contains(a)) return a;
  }
  return std::nullopt;
}

std::string FormatIPv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

std::optional<std::uint32_t> ParseIPv4(std::string_view text) {
  if (text.ends_with("/32")) text.remove_suffix(3);
  std::uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (text.empty() || text[0] != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars takes no sign or space, so "10.-1.0.1" fails here. Leading zeros pass, so "010"
    // reads as 10. Values above 255 fail, and huge ones fail through ec.
    if (ec != std::errc() || v > 255 || p == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(p - text.data()));
    out = (out << 8) | v;
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

}  // namespace veltrin::devbackend
