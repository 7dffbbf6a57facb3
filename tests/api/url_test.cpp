/*
 * Checks URL parsing and reference resolution against tables of inputs and expected results. In
 * the parsing table a row with an empty scheme must be refused, and every other row must parse to
 * the given scheme, host and path. Each reference is resolved against one fixed base and compared
 * with the full URL expected, and then two references that must be refused are tried.
 */
#include <gtest/gtest.h>

#include "api/http.h"

namespace veltrin::testing {
namespace {

TEST(ParseURL, NormalisesAndRefuses) {
  struct Case {
    std::string text, scheme, host, path;  // empty scheme: refused
  };
  // The accepted rows show the normalisation: the scheme is lowercased but the host keeps its case
  // and an explicit port, an empty port is dropped, dot segments are removed, the query and
  // fragment stay out of Path, and an empty path becomes "/".
  const std::vector<Case> cases = {
      {"HTTPS://Api.example.net:443/a/./b/../c?q=1#f", "https", "Api.example.net:443", "/a/c"},
      {"https://api.example.net", "https", "api.example.net", "/"},
      {"http://[::1]:8080/x/", "http", "[::1]:8080", "/x/"},
      {"https://h.example:/x", "https", "h.example", "/x"},
      {"https://h.example/redirect/302/https://other.example/x", "https", "h.example",
       "/redirect/302/https://other.example/x"},
      {"https://h.example:99999/", "", "", ""},
      {"https://h.example/a b", "", "", ""},
      {"https:///x", "", "", ""},
      {"https://user@h.example/", "", "", ""},
      {"https://h\\x.example/", "", "", ""},
      {"https://[::1/", "", "", ""},
      {"file:///etc/passwd", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<api::URL> u = api::ParseURL(c.text);
    if (c.scheme.empty()) {
      EXPECT_FALSE(u.ok());
      continue;
    }
    // An assertion rather than an expectation, because dereferencing a failed result is not
    // allowed; it ends the test with the error text.
    ASSERT_TRUE(u.ok()) << u.error().Text();
    EXPECT_EQ(u->Scheme, c.scheme);
    EXPECT_EQ(u->Host, c.host);
    EXPECT_EQ(u->Path, c.path);
  }
}

TEST(ResolveReference, ResolvesEveryFormOfLocation) {
  const std::string base = "https://a.example/x/y?q=1";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../z?k=1#frag", "https://a.example/z?k=1"},
      {"rel", "https://a.example/x/rel"},
      {"/abs", "https://a.example/abs"},
      {"?only", "https://a.example/x/y?only"},
      {"//b.example/p", "https://b.example/p"},
      {"http://c.example:8080/", "http://c.example:8080/"},
  };
  // The expected URLs show the rules: a fragment is dropped, a bare query replaces only the base's
  // query, and "//" keeps the base's scheme but takes a new host.
  for (const auto& [ref, want] : cases) {
    SCOPED_TRACE(ref);
    Result<std::string> got = api::ResolveReference(base, ref);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, want);
  }
  // A scheme other than http or https and userinfo in the reference are both refused.
  EXPECT_FALSE(api::ResolveReference(base, "ftp://c.example/").ok());
  EXPECT_FALSE(api::ResolveReference(base, "https://user:pw@c.example/").ok());
}

}  // namespace
}  // namespace veltrin::testing
