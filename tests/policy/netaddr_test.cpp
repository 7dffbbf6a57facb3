/*
 * Table tests for the address and prefix parsers and the address predicates. Each accepted input
 * must print in its canonical text and parse back from that text to an equal value, and each
 * refused input must fail. The prefix cases check both the printed form, which keeps host bits,
 * and the masked form. They also check containment across IPv4, 4-in-6 and zoned addresses. The
 * classification table checks all five predicates on each listed address, so a change to one range
 * shows up as a failing row.
 */
#include "policy/netaddr.h"

#include <gtest/gtest.h>

namespace veltrin::policy {
namespace {

// One parser case: the input, the text it must print as, and whether the result must report Is4.
// The is4 field is not read for refused rows.
struct AddrCase {
  const char* in;
  const char* canonical;  // nullptr: refused
  bool is4;
};

TEST(ParseAddr, AcceptsCanonicalFormsAndRefusesTheRest) {
  const AddrCase cases[] = {
      {"192.0.2.1", "192.0.2.1", true},
      {"0.0.0.0", "0.0.0.0", true},
      {"255.255.255.255", "255.255.255.255", true},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", false},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1", false},     // first of two equal zero runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", false},  // a single zero group stays
      {"::", "::", false},
      {"::1", "::1", false},
      {"1::", "1::", false},
      {"::ffff:10.66.0.1", "::ffff:10.66.0.1", false},
      {"::ffff:a42:1", "::ffff:10.66.0.1", false},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221", false},
      {"fe80::1%eth0", "fe80::1%eth0", false},
      {"", nullptr, false},
      {"1.2.3", nullptr, false},
      {"1.2.3.4.5", nullptr, false},
      {"01.2.3.4", nullptr, false},
      {"1.2.3.256", nullptr, false},
      {"1..2.3", nullptr, false},
      {"1.2.3.4.", nullptr, false},
      {" 1.2.3.4", nullptr, false},
      {"1.2.3.4/32", nullptr, false},
      {"1.2.3.4%eth0", nullptr, false},
      {"%eth0", nullptr, false},
      {"fe80::1%", nullptr, false},
      {"1:2:3:4:5:6:7:8:9", nullptr, false},
      {"1:2:3:4:5:6:7", nullptr, false},
      {"1::2::3", nullptr, false},
      {"12345::", nullptr, false},
      {"1:2:3:4:5:6:7::8", nullptr, false},  // "::" must stand for at least one group
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr, false},
      {":1", nullptr, false},
      {"1:", nullptr, false},
      {"localhost", nullptr, false},
      {"[::1]", nullptr, false},
  };
  for (const AddrCase& c : cases) {
    Result<Addr> a = ParseAddr(c.in);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(a.ok()) << c.in << " parsed as " << a->String();
      continue;
    }
    // This uses ASSERT rather than EXPECT because the checks below dereference the result, so an
    // unexpected refusal ends the test here.
    ASSERT_TRUE(a.ok()) << c.in << ": " << a.error().Text();
    EXPECT_EQ(a->String(), c.canonical) << c.in;
    EXPECT_EQ(a->Is4(), c.is4) << c.in;
    EXPECT_EQ(*ParseAddr(a->String()), *a) << c.in << " does not survive its own text";
  }
}

// A 4-in-6 address and its plain IPv4 form compare unequal, and only Unmap brings them together,
// so code that compares them must unmap first.
TEST(ParseAddr, MappedAddressesStayApartUntilUnmapped) {
  Addr mapped = *ParseAddr("::ffff:192.0.2.1");
  Addr plain = *ParseAddr("192.0.2.1");
  EXPECT_TRUE(mapped.Is4In6());
  EXPECT_NE(mapped, plain);
  EXPECT_EQ(mapped.Unmap(), plain);
  EXPECT_EQ(plain.Unmap(), plain);
  // An IPv4 prefix does not contain the mapped form of an address that lies inside it.
  EXPECT_FALSE(Prefix(*ParseAddr("192.0.2.0"), 24).Contains(mapped));
}

TEST(ParsePrefix, ParsesMasksAndContains) {
  struct Case {
    const char* in;
    const char* text;  // nullptr: refused
    const char* masked;
  } cases[] = {
      {"10.66.7.1/16", "10.66.7.1/16", "10.66.0.0/16"},
      {"10.66.0.0/0", "10.66.0.0/0", "0.0.0.0/0"},
      {"192.168.0.1/32", "192.168.0.1/32", "192.168.0.1/32"},
      {"2001:db8::1/64", "2001:db8::1/64", "2001:db8::/64"},
      {"::/0", "::/0", "::/0"},
      {"10.0.0.0/33", nullptr, nullptr},
      {"10.0.0.0/08", nullptr, nullptr},
      {"10.0.0.0/+8", nullptr, nullptr},
      {"10.0.0.0/", nullptr, nullptr},
      {"10.0.0.0", nullptr, nullptr},
      {"fe80::1%eth0/64", nullptr, nullptr},
      {"10.0.0.0/8/8", nullptr, nullptr},
      {"10.0.0.0/99999999999999999999", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Result<Prefix> p = ParsePrefix(c.in);
    if (c.text == nullptr) {
      EXPECT_FALSE(p.ok()) << c.in;
      continue;
    }
    ASSERT_TRUE(p.ok()) << c.in << ": " << p.error().Text();
    EXPECT_EQ(p->String(), c.text);
    EXPECT_EQ(p->Masked().String(), c.masked);
  }

  Prefix pool = *ParsePrefix("10.66.0.0/16");
  EXPECT_TRUE(pool.Contains(*ParseAddr("10.66.255.255")));
  EXPECT_FALSE(pool.Contains(*ParseAddr("10.67.0.0")));
  EXPECT_FALSE(pool.Contains(*ParseAddr("::ffff:10.66.0.1")));
  // A zoned address lies outside even ::/0.
  EXPECT_FALSE(ParsePrefix("::/0")->Contains(*ParseAddr("fe80::1%eth0")));
  // A default-constructed Prefix is invalid: it contains nothing and prints as "invalid Prefix".
  EXPECT_FALSE(Prefix().Contains(*ParseAddr("10.66.0.1")));
  EXPECT_EQ(Prefix().String(), "invalid Prefix");
}

TEST(Addr, Classification) {
  struct Case {
    const char* in;
    bool loopback, unspecified, multicast, linkLocal, priv;
  } cases[] = {
      {"127.0.0.1", true, false, false, false, false},
      {"127.255.0.9", true, false, false, false, false},
      {"0.0.0.0", false, true, false, false, false},
      {"224.0.0.1", false, false, true, false, false},
      {"239.1.1.1", false, false, true, false, false},
      {"169.254.1.1", false, false, false, true, false},
      {"10.1.2.3", false, false, false, false, true},
      {"172.16.0.1", false, false, false, false, true},
      {"172.31.255.255", false, false, false, false, true},
      {"172.32.0.1", false, false, false, false, false},
      {"192.168.1.1", false, false, false, false, true},
      {"192.0.2.1", false, false, false, false, false},
      {"::ffff:127.0.0.1", true, false, false, false, false},
      {"::1", true, false, false, false, false},
      {"::", false, true, false, false, false},
      {"ff02::1", false, false, true, false, false},
      {"fe80::1", false, false, false, true, false},
      {"fd00::1", false, false, false, false, true},
  };
  for (const Case& c : cases) {
    Addr a = *ParseAddr(c.in);
    EXPECT_EQ(a.IsLoopback(), c.loopback) << c.in;
    EXPECT_EQ(a.IsUnspecified(), c.unspecified) << c.in;
    EXPECT_EQ(a.IsMulticast(), c.multicast) << c.in;
    EXPECT_EQ(a.IsLinkLocalUnicast(), c.linkLocal) << c.in;
    EXPECT_EQ(a.IsPrivate(), c.priv) << c.in;
  }
}

}  // namespace
}  // namespace veltrin::policy
