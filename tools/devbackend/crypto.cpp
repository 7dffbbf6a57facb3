/*
 * Wraps libsodium for the backend's tokens and passwords. Every public function first calls
 * initSodium, which runs sodium_init once per process and aborts if it fails. Verification is
 * throttled by one process-wide semaphore. BurnPasswordCheck goes through that same path against a
 * fixed hash, so its cost and queueing match a real check.
 */
#include "devbackend/crypto.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <semaphore>
#include <thread>

#include "base/codec.h"

namespace veltrin::devbackend {
namespace {

void initSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();
  });
}

}  // namespace

std::string RandomToken(std::string_view prefix) {
  initSodium();
  std::array<unsigned char, 32> raw{};
  randombytes_buf(raw.data(), raw.size());
  // The size includes the terminating NUL that sodium_bin2base64 writes, so out.data() is a C
  // string: 32 bytes give 43 characters.
  std::array<char, sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_URLSAFE_NO_PADDING)> out{};
  sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(prefix) + out.data();
}

std::string TokenDigest(std::string_view token) {
  initSodium();
  std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(token.data()), token.size());
  return base::EncodeHex(d.data(), d.size());
}

std::string HashPassword(std::string_view password) {
  initSodium();
  std::array<char, crypto_pwhash_STRBYTES> out{};
  if (crypto_pwhash_str(out.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    return {};
  }
  return out.data();
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
  initSodium();
  // The hash must leave at least one zero byte in h, because crypto_pwhash_str_verify reads a
  // NUL-terminated string.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  std::array<char, crypto_pwhash_STRBYTES> h{};
  std::copy(hash.begin(), hash.end(), h.begin());
  // Each check takes 64 MiB: as many at once as there are cores, so that a burst of sign-ins
  // queues instead of taking the memory of every worker thread at the same time.
  static std::counting_semaphore<64> slots(std::clamp<std::ptrdiff_t>(std::thread::hardware_concurrency(), 1, 64));
  slots.acquire();
  bool ok = crypto_pwhash_str_verify(h.data(), password.data(), password.size()) == 0;
  slots.release();
  return ok;
}

void BurnPasswordCheck(std::string_view password) {
  // The dummy hash is computed once, on the first call, under the thread-safe initialisation of
  // function statics.
  static const std::string dummy = HashPassword("veltrin-devbackend-dummy");
  (void)VerifyPassword(dummy, password);
}

}  // namespace veltrin::devbackend
