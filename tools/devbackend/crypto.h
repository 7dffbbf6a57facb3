// The backend's secrets: opaque random tokens (kept only as SHA-256 digests), password hashes
// (libsodium's Argon2id string form) and their verification.
#pragma once

#include <string>
#include <string_view>

namespace veltrin::devbackend {

// 32 random bytes as unpadded URL-safe base64 behind a short prefix.
std::string RandomToken(std::string_view prefix);
// Lower-case hex SHA-256 of the text: what the database keeps instead of a token.
std::string TokenDigest(std::string_view token);
// Argon2id hash in libsodium's self-describing string form; empty when out of memory.
std::string HashPassword(std::string_view password);
// Constant-time verification against a hash made by HashPassword; false for a malformed hash.
bool VerifyPassword(std::string_view hash, std::string_view password);
// Spends the time of one verification, so that an unknown e-mail answers as slowly as a
// wrong password.
void BurnPasswordCheck(std::string_view password);

}  // namespace veltrin::devbackend
