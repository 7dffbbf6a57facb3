/*
 * Computes and checks one-time codes. DecodeBase32 turns the secret text into key bytes. Hotp
 * computes one code from an HMAC of the counter, using OpenSSL, with dynamic truncation. CheckTotp
 * combines them into a 6-digit SHA-1 check across three time steps.
 */
#include "devbackend/totp.h"

#include <sodium.h>

#include <array>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace veltrin::devbackend {

std::optional<std::vector<std::uint8_t>> DecodeBase32(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == ' ' || c == '=') continue;
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a';
    else if (c >= '2' && c <= '7')
      v = c - '2' + 26;
    else
      return std::nullopt;
    // Five bits per character go in and whole bytes come out: "MZ" gives 12 then 25, so buffer
    // becomes 409 with 10 bits, and byte 409>>2 = 102 is emitted with one leftover bit kept.
    // Trailing bits short of a byte are dropped.
    buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
      buffer &= (1u << bits) - 1;
    }
  }
  // Empty input, input of only spaces and padding, or a single character (under 8 bits) gives
  // nullopt.
  if (out.empty()) return std::nullopt;
  return out;
}

std::string Hotp(const std::vector<std::uint8_t>& key, std::uint64_t counter, int digits, HotpHash hash) {
  std::array<unsigned char, 8> msg{};
  // The counter is written big-endian, so counter 1 becomes seven zero bytes then 1.
  for (int i = 7; i >= 0; --i) {
    msg[static_cast<size_t>(i)] = static_cast<unsigned char>(counter & 0xFF);
    counter >>= 8;
  }
  const EVP_MD* md = hash == HotpHash::SHA1 ? EVP_sha1() : hash == HotpHash::SHA256 ? EVP_sha256() : EVP_sha512();
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int macLen = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), mac.data(), &macLen);
  // Dynamic truncation: the low nibble of the last byte picks four bytes.
  unsigned offset = mac[macLen - 1] & 0x0F;
  // The top bit is masked so the value stays below 2^31.
  std::uint32_t bin = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                      (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                      (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | static_cast<std::uint32_t>(mac[offset + 3]);
  std::uint32_t mod = 1;
  // mod is 10^digits; digits of 9 or fewer keep it within 32 bits.
  for (int i = 0; i < digits; ++i) mod *= 10;
  std::string code = std::to_string(bin % mod);
  // Left-pads with zeros: with 6 digits, 4321 becomes "004321". The remainder is below mod, so the
  // pad length is never negative.
  return std::string(static_cast<size_t>(digits) - code.size(), '0') + code;
}

bool CheckTotp(std::string_view base32Secret, std::string_view code, std::int64_t unixNow) {
  std::optional<std::vector<std::uint8_t>> key = DecodeBase32(base32Secret);
  // Only a code of exactly 6 characters is ever compared.
  if (!key || code.size() != 6) return false;
  std::uint64_t step = TotpStep(unixNow);
  bool match = false;
  // The window is step-1 to step+1, so unixNow 95 (step 3) tries counters 2, 3 and 4. At step 0
  // the window starts at 0 instead of wrapping below it.
  for (std::uint64_t s = step == 0 ? 0 : step - 1; s <= step + 1; ++s) {
    std::string want = Hotp(*key, s, 6);
    // Every candidate is compared in full, matched or not.
    match |= sodium_memcmp(want.data(), code.data(), 6) == 0;
  }
  return match;
}

}  // namespace veltrin::devbackend
