#include "account/wgkey.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "base/codec.h"
#include "platform/fake/readers.h"

namespace veltrin::account {
namespace {

using platform::fake::ByteReader;

std::string libsodiumPublic(const base::Bytes& priv) {
  unsigned char pub[32];
  EXPECT_EQ(crypto_scalarmult_base(pub, priv.data()), 0);
  return base::EncodeBase64(pub, 32);
}

TEST(X25519, GeneratedKeysAreClampedAndMatch) {
  ByteReader zeros(0x00), ones(0xFF);
  X25519 fromZeros, fromOnes, system;
  fromZeros.Rand = &zeros;
  fromOnes.Rand = &ones;
  std::vector<X25519*> gens = {&fromZeros, &fromOnes};
  for (int i = 0; i < 32; ++i) gens.push_back(&system);

  for (X25519* g : gens) {
    Result<KeyPair> pair = g->Generate();
    ASSERT_TRUE(pair.ok()) << pair.error().Text();
    ASSERT_EQ(pair->PrivateKey.size(), 44u);
    ASSERT_EQ(pair->PrivateKey.back(), '=');
    base::Bytes priv = base::DecodeBase64(pair->PrivateKey).value();
    ASSERT_EQ(priv.size(), 32u);
    EXPECT_EQ(priv[0] & 7, 0);
    EXPECT_EQ(priv[31] & 128, 0);
    EXPECT_EQ(priv[31] & 64, 64);
    EXPECT_EQ(pair->PublicKey, libsodiumPublic(priv));
  }
  EXPECT_EQ(base::DecodeBase64(fromOnes.Generate()->PrivateKey).value()[0], 248);
}

TEST(X25519, ShortRandomSourceIsAnError) {
  ByteReader shortSource(0x11, 31);
  X25519 g;
  g.Rand = &shortSource;
  Result<KeyPair> pair = g.Generate();
  ASSERT_FALSE(pair.ok());
  EXPECT_TRUE(errors::Is(pair.error(), errors::ErrUnexpectedEOF)) << pair.error().Text();
}

TEST(PublicKey, OnlyStrictBase64Of32Bytes) {
  // RFC 7748's test vector for Alice.
  base::Bytes alice = base::DecodeHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a").value();
  base::Bytes alicePub = base::DecodeHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a").value();
  EXPECT_EQ(PublicKey(base::EncodeBase64(alice)).value(), base::EncodeBase64(alicePub));

  std::string good = base::EncodeBase64(alice);  // 43 characters and "="
  std::string stray = good;
  stray[42] = static_cast<char>(stray[42] + 1);  // the last character's two spare bits are no longer zero
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"stray bits", stray},
      {"31 bytes", base::EncodeBase64(base::Bytes(31, 1))},
      {"33 bytes", base::EncodeBase64(base::Bytes(33, 1))},
      {"no padding", good.substr(0, 43)},
      {"white space", good.substr(0, 20) + " " + good.substr(20)},
      {"URL alphabet", "-_" + good.substr(2)},
      {"empty", ""},
  };
  for (const auto& [name, text] : bad) {
    SCOPED_TRACE(name);
    Result<std::string> r = PublicKey(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ErrBadPrivateKey);
    EXPECT_EQ(r.error().Text(), "wgkey: private key must be 32 bytes base64");
  }
}

}  // namespace
}  // namespace veltrin::account
