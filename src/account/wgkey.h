// WireGuard key pairs for this computer's device: X25519 keys made from a random source and the
// public key of a private key, both as standard base64 of 32 bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/io.h"
#include "base/result.h"

namespace veltrin::account {

// "wgkey: private key must be 32 bytes base64"
extern const Error ErrBadPrivateKey;

struct KeyPair {
  std::string PrivateKey;
  std::string PublicKey;
};

class Generator {
public:
  virtual ~Generator() = default;
  // A fresh key pair, or the error of the random source.
  virtual Result<KeyPair> Generate() = 0;
};

class X25519 : public Generator {
public:
  // Not owned; absent: the system's cryptographic random source. A short read is an error.
  base::Reader* Rand = nullptr;

  // 32 random bytes clamped as X25519 private keys are, and their public key.
  Result<KeyPair> Generate() override;
};

// The public key of a private key given as strict standard base64 (padding required, no
// stray bits) of exactly 32 bytes; ErrBadPrivateKey otherwise.
Result<std::string> PublicKey(std::string_view privateKey);

}  // namespace veltrin::account
