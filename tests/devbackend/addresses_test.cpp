/*
 * Checks address allocation and IPv4 parsing. AllocateAddress hands out the lowest free address
 * above the pool's first two and below its last. Parsing accepts only a full dotted quad,
 * optionally ending in "/32".
 */
#include "devbackend/addresses.h"

#include <gtest/gtest.h>

namespace veltrin::devbackend {
namespace {

// Dereferences the parse unchecked, so it is used only on literals that parse.
std::uint32_t ip(const char* s) { return *ParseIPv4(s); }

TEST(Addresses, NeverTheNetworkTheServersOrTheBroadcast) {
  EXPECT_EQ(FormatIPv4(*AllocateAddress({})), "10.66.0.2");
  // Gaps are reused, the lowest first.
  EXPECT_EQ(FormatIPv4(*AllocateAddress({ip("10.66.0.2"), ip("10.66.0.4")})), "10.66.0.3");

  std::set<std::uint32_t> taken;
  // Takes every address from base+2 up to, but not including, base+size-2, so only base+size-2 is
  // left to hand out.
  for (std::uint32_t a = kPoolBase + 2; a < kPoolBase + kPoolSize - 2; ++a) taken.insert(a);
  EXPECT_EQ(FormatIPv4(*AllocateAddress(taken)), "10.66.255.254");
  taken.insert(ip("10.66.255.254"));
  EXPECT_FALSE(AllocateAddress(taken)) << "the pool is full: .0.0, .0.1 and .255.255 stay free";
}

TEST(Addresses, ParseAndFormat) {
  EXPECT_EQ(ParseIPv4("10.66.12.7/32"), ip("10.66.12.7"));
  for (const char* bad : {"10.66.0", "10.66.0.256", "10.66.0.1/24", "a.b.c.d", "10.66.0.1 ", ""}) {
    EXPECT_FALSE(ParseIPv4(bad)) << bad;
  }
  EXPECT_EQ(FormatIPv4(0x0A42FFFE), "10.66.255.254");
}

}  // namespace
}  // namespace veltrin::devbackend
