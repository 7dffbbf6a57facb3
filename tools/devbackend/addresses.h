// Tunnel addresses for devices: one /32 each from 10.66.0.0/16, never the network address,
// the servers' own 10.66.0.1 or the broadcast address.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace veltrin::devbackend {

inline constexpr std::uint32_t kPoolBase = 0x0A420000;  // 10.66.0.0
inline constexpr std::uint32_t kPoolSize = 1u << 16;

// The lowest usable address of the pool that is not in taken; nothing when the pool is full.
std::optional<std::uint32_t> AllocateAddress(const std::set<std::uint32_t>& taken);

std::string FormatIPv4(std::uint32_t a);
// Dotted quad (optionally followed by "/32") to a number; nothing when malformed.
std::optional<std::uint32_t> ParseIPv4(std::string_view text);

}  // namespace veltrin::devbackend
