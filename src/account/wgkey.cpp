#include "account/wgkey.h"

#include <sodium.h>

#include <array>

namespace veltrin::account {
namespace {

constexpr size_t kKeySize = crypto_scalarmult_curve25519_BYTES;
static_assert(kKeySize == 32);

using Key = std::array<unsigned char, kKeySize>;

std::string encode(const Key& k) {
  char out[sodium_base64_ENCODED_LEN(kKeySize, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(out, sizeof out, k.data(), k.size(), sodium_base64_VARIANT_ORIGINAL);
  return out;
}

// Wipes the key material when the holder goes out of scope.
struct Wiped {
  Key k{};
  ~Wiped() { sodium_memzero(k.data(), k.size()); }
};

}  // namespace

const Error ErrBadPrivateKey = errors::New("wgkey: private key must be 32 bytes base64");

Result<KeyPair> X25519::Generate() {
  if (sodium_init() < 0) return errors::New("wgkey: crypto library failed to start");
  Wiped priv;
  if (Rand) {
    if (Error e = base::ReadFull(*Rand, std::span<std::uint8_t>(priv.k.data(), priv.k.size()))) {
      return errors::Wrap(e, "wgkey: read random bytes");
    }
  } else {
    randombytes_buf(priv.k.data(), priv.k.size());
  }
  priv.k[0] &= 248;
  priv.k[31] &= 127;
  priv.k[31] |= 64;
  KeyPair pair{encode(priv.k), ""};
  Result<std::string> pub = PublicKey(pair.PrivateKey);
  if (!pub) return pub.error();
  pair.PublicKey = std::move(*pub);
  return pair;
}

Result<std::string> PublicKey(std::string_view privateKey) {
  if (sodium_init() < 0) return errors::New("wgkey: crypto library failed to start");
  Wiped priv;
  size_t len = 0;
  // With no end pointer the whole text must decode; the original variant requires the padding
  // and refuses bits left over in the last character.
  if (sodium_base642bin(priv.k.data(), priv.k.size(), privateKey.data(), privateKey.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != kKeySize) {
    return ErrBadPrivateKey;
  }
  Key pub{};
  // The scalar is clamped inside the multiplication.
  if (crypto_scalarmult_base(pub.data(), priv.k.data()) != 0) return ErrBadPrivateKey;
  return encode(pub);
}

}  // namespace veltrin::account
