// One-time passwords for the authenticator step of sign-in: HOTP (RFC 4226) over HMAC-SHA-1,
// -256 or -512 and TOTP (RFC 6238) with 30-second steps; secrets as RFC 4648 base32 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrin::devbackend {

enum class HotpHash { SHA1, SHA256, SHA512 };

// Decodes base32 (case-insensitive, spaces and "=" padding ignored); nothing for a character
// outside the alphabet or an empty result.
std::optional<std::vector<std::uint8_t>> DecodeBase32(std::string_view text);

// The code for one counter value, zero-padded to digits (6 to 9).
std::string Hotp(const std::vector<std::uint8_t>& key, std::uint64_t counter, int digits,
                 HotpHash hash = HotpHash::SHA1);

// The 30-second step of a Unix time.
inline std::uint64_t TotpStep(std::int64_t unixSeconds) {
  return unixSeconds < 0 ? 0 : static_cast<std::uint64_t>(unixSeconds) / 30;
}

// True when code is the 6-digit SHA-1 code of the base32 secret at now's step or one step
// either side. A malformed secret never matches.
bool CheckTotp(std::string_view base32Secret, std::string_view code, std::int64_t unixNow);

}  // namespace veltrin::devbackend
