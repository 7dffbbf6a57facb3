/*
 * Pins the text forms that ParseAddr and ParsePrefix accept and print. Printing is canonical:
 * lowercase hex, the first of the longest zero runs shortened to ::, and an IPv4-mapped address
 * kept in dotted form. Parsing rejects anything not strictly in form, including leading zeros,
 * zone suffixes and trailing spaces.
 */
#include "tunnel/netaddr.h"

#include <gtest/gtest.h>

namespace veltrin::tunnel {
namespace {

TEST(NetAddr, ParsesAndPrintsCanonicalForms) {
  struct Case {
    const char* in;
    const char* out;
    bool v4;
  };
  for (const Case& c : std::vector<Case>{
           {"10.66.12.7", "10.66.12.7", true},
           {"0.0.0.0", "0.0.0.0", true},
           {"::", "::", false},
           {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1", false},
           {"2001:db8::", "2001:db8::", false},
           {"fe80::1:2", "fe80::1:2", false},
           {"::ffff:192.0.2.1", "::ffff:192.0.2.1", false},
           {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8", false},
       }) {
    // ASSERT stops the test at the first case that fails to parse, since a->String() needs a
    // value.
    Result<IPAddr> a = ParseAddr(c.in);
    ASSERT_TRUE(a.ok()) << c.in;
    EXPECT_EQ(a->String(), c.out);
    EXPECT_EQ(a->Is4(), c.v4) << c.in;
  }
}

TEST(NetAddr, RefusesMalformedAddresses) {
  for (const char* in : {"", "10.66.12", "10.66.12.7.1", "256.1.1.1", "01.2.3.4", "1.2.3.-4", "1.2.3.4 ", ":::",
                         "1::2::3", "1:2:3:4:5:6:7:8:9", "12345::", "fe80::1%eth0", "g::1", "1:2:3:4:5:6:7::8:9"}) {
    EXPECT_FALSE(ParseAddr(in).ok()) << in;
  }
}

TEST(NetAddr, PrefixesMaskAndContain) {
  Result<IPPrefix> p = ParsePrefix("10.66.12.7/16");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->Masked().String(), "10.66.0.0/16");
  EXPECT_TRUE(p->Contains(*ParseAddr("10.66.255.1")));
  EXPECT_FALSE(p->Contains(*ParseAddr("10.67.0.1")));
  // Contains is false across families.
  EXPECT_FALSE(p->Contains(*ParseAddr("::1")));
  // A length off a 16-bit boundary masks inside a group: /33 keeps one bit of the third group,
  // which is already zero here.
  EXPECT_EQ(ParsePrefix("2001:db8::1/33")->Masked().String(), "2001:db8::/33");
  EXPECT_EQ(ParsePrefix("0.0.0.0/0")->Masked().String(), "0.0.0.0/0");
  // The length must be present, in range for the family and free of leading zeros, and the address
  // must be present and valid.
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/08", "/8", "x/8"}) {
    EXPECT_FALSE(ParsePrefix(bad).ok()) << bad;
  }
  // A default prefix is invalid and prints as empty text.
  EXPECT_FALSE(IPPrefix{}.IsValid());
  EXPECT_EQ(IPPrefix{}.String(), "");
}

}  // namespace
}  // namespace veltrin::tunnel
