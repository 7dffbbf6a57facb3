/*
 * Tests strict decoding into a struct through ObjectDecoder, with each error checked word for
 * word, and Marshal output that keeps the insertion order of OrderedJson.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace veltrin::base {
namespace {

struct Rec {
  int V = 0;
  std::string Cmd;
  std::vector<std::string> List;
  std::optional<bool> Flag;
};

// Binds each key to a field of Rec; the name given to ObjectDecoder appears in error text, as in
// (Rec.v).
Error DecodeValue(const Json& j, Rec& r) {
  return ObjectDecoder("Rec")
      .Member("v", r.V)
      .Member("cmd", r.Cmd)
      .Member("list", r.List)
      .Member("flag", r.Flag)
      .Decode(j);
}

TEST(StrictJSON, DecodeCases) {
  struct Case {
    const char* text;
    const char* error;  // empty: decodes
  } cases[] = {
      {R"({"v":1,"cmd":"status"})", ""},
      {"{\"v\":1}\n", ""},
      {R"({"V":1,"CMD":"x"})", ""},
      {R"({"v":1,"x":2})", "json: unknown field \"x\""},
      {R"({"v":1}{"v":2})", "trailing data"},
      {R"({"v":1} x)", "trailing data"},
      {R"({"v":"1"})", "json: cannot unmarshal string into value of type int (Rec.v)"},
      {R"({"v":1.5})", "json: cannot unmarshal number 1.5 into value of type int (Rec.v)"},
      {R"({"v":99999999999})", "json: cannot unmarshal number 99999999999 into value of type int (Rec.v)"},
      {"", "json: unexpected end of JSON input"},
      {"   ", "json: unexpected end of JSON input"},
      {"[1,2", nullptr},
      {"\xEF\xBB\xBF{}", nullptr},
      {"{\"cmd\":\"\xff\"}", nullptr},
  };
  // A null error accepts any failure text, as for truncated input, a leading byte-order mark or
  // invalid UTF-8; upper-case keys still match their fields case-insensitively.
  for (const Case& c : cases) {
    Rec r;
    Error e = DecodeStrictJSON(c.text, r);
    if (c.error && *c.error == 0) {
      EXPECT_FALSE(e) << c.text << ": " << e.Text();
    } else if (c.error) {
      EXPECT_EQ(e.Text(), c.error) << c.text;
    } else {
      EXPECT_TRUE(e) << c.text;
    }
  }
}

// With both spellings declared, each key goes to its exact match, whichever comes first in the
// object.
TEST(StrictJSON, ExactNameWinsOverCaseInsensitive) {
  struct Two {
    std::string lower, upper;
  } t;
  Error e = ObjectDecoder("Two")
                .Member("name", t.lower)
                .Member("NAME", t.upper)
                .Decode(Json::parse(R"({"NAME":"u","name":"l"})"));
  ASSERT_FALSE(e);
  EXPECT_EQ(t.lower, "l");
  EXPECT_EQ(t.upper, "u");
}

TEST(StrictJSON, NullLeavesFieldsAndDeepNestingIsRefused) {
  Rec r;
  r.Cmd = "kept";
  // A null value keeps the field's earlier value instead of clearing it, and 100000 open brackets
  // are refused by depth.
  ASSERT_FALSE(DecodeStrictJSON(R"({"cmd":null,"list":null,"flag":true})", r));
  EXPECT_EQ(r.Cmd, "kept");
  EXPECT_EQ(r.Flag, true);
  std::string deep(100000, '[');
  Result<Json> j = ParseJSON(deep);
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error().Text(), "json: exceeded max depth");
}

TEST(Marshal, EscapesLikeGo) {
  OrderedJson j = OrderedJson::object();
  j["b"] = "<a&b>\u2028";
  j["a"] = 1;
  EXPECT_EQ(Marshal(j), R"({"b":"\u003ca\u0026b\u003e\u2028","a":1})");
  EXPECT_EQ(MarshalIndent(j), "{\n  \"b\": \"\\u003ca\\u0026b\\u003e\\u2028\",\n  \"a\": 1\n}");
  OrderedJson bad = OrderedJson::object();
  bad["s"] = std::string("\xff");
  // Invalid UTF-8 in a string is replaced in the output, not rejected.
  EXPECT_EQ(Marshal(bad), "{\"s\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace veltrin::base
