/*
 * Tests how a backend error answer becomes a typed Error record, how device-limit details, error
 * text and codes are read back from that record, and how timestamps are parsed, formatted, encoded
 * and compared. FromResponse gets a status and a raw body, and each case checks the resulting
 * kind, status, code, message and the member names kept in Extra. DeviceLimit then reads those
 * Extra members. The time tests cover the forms ParseTime accepts and refuses, the JSON mapping of
 * Time, and its arithmetic and clamping at the ends of the four-digit years.
 */
#include "api/errors.h"

#include <gtest/gtest.h>

#include "api/timefmt.h"

namespace veltrin::api {
namespace {

// One expectation for FromResponse; extraKeys lists the names left in Extra, in the order the map
// iterates them.
struct ResponseCase {
  const char* name;
  int status;
  std::string body;
  ErrorKind kind;
  std::string code;
  std::string message;
  std::vector<std::string> extraKeys;
};

TEST(FromResponse, ClassifiesEveryShapeOfBody) {
  // A string detail gives KindAPI with code http_<status>. An object detail takes a string "error"
  // as its code and a string "message" as its message. A list detail gives KindValidation with the
  // first item's msg, or the fixed fallback text when there is no usable msg. Anything else gives
  // KindHTTP with an empty code and message: not JSON, no detail, a null or numeric detail, or a
  // top-level array. The "Detail" case shows that the member name is matched regardless of case,
  // and the numeric "error" case shows that such a value is kept out of Extra as well as out of
  // the code.
  const std::vector<ResponseCase> cases = {
      {"string detail", 401, R"({"detail":"Not authenticated"})", KindAPI, "http_401", "Not authenticated", {}},
      {"object with code and message",
       403,
       R"({"detail":{"error":"totp_required","message":"Code needed","retry":3}})",
       KindAPI,
       "totp_required",
       "Code needed",
       {"retry"}},
      {"object without code", 409, R"({"detail":{"message":"Busy"}})", KindAPI, "http_409", "Busy", {}},
      {"numeric error member stays out of code and extra",
       400,
       R"({"detail":{"error":5,"x":true}})",
       KindAPI,
       "http_400",
       "",
       {"x"}},
      {"empty error member", 400, R"({"detail":{"error":""}})", KindAPI, "http_400", "", {}},
      {"message that is not a string", 400, R"({"detail":{"error":"e","message":[1]}})", KindAPI, "e", "", {}},
      {"validation list",
       422,
       R"({"detail":[{"loc":["body"],"msg":"field required"},{"msg":"second"}]})",
       KindValidation,
       "",
       "field required",
       {}},
      {"empty validation list", 422, R"({"detail":[]})", KindValidation, "", "Ogiltig förfrågan.", {}},
      {"validation item without msg", 422, R"({"detail":[{"loc":1}]})", KindValidation, "", "Ogiltig förfrågan.", {}},
      {"validation list that does not decode",
       422,
       R"({"detail":[1,2]})",
       KindValidation,
       "",
       "Ogiltig förfrågan.",
       {}},
      {"detail name in other case", 404, R"({"Detail":"gone"})", KindAPI, "http_404", "gone", {}},
      {"not JSON", 502, "<html>Bad gateway</html>", KindHTTP, "", "", {}},
      {"empty body", 500, "", KindHTTP, "", "", {}},
      {"no detail member", 500, R"({"error":"x"})", KindHTTP, "", "", {}},
      {"null detail", 500, R"({"detail":null})", KindHTTP, "", "", {}},
      {"numeric detail", 500, R"({"detail":12})", KindHTTP, "", "", {}},
      {"top-level array", 400, R"([{"detail":"x"}])", KindHTTP, "", "", {}},
  };
  for (const ResponseCase& c : cases) {
    // Names the failing case in the assertion output, because all cases share one loop.
    SCOPED_TRACE(c.name);
    Error e = FromResponse(c.status, c.body);
    EXPECT_EQ(e.Kind, c.kind);
    EXPECT_EQ(e.Status, c.status);
    EXPECT_EQ(e.Code, c.code);
    EXPECT_EQ(e.Message, c.message);
    std::vector<std::string> keys;
    // The names are collected into a vector so that both their order and their count are compared,
    // not just their presence.
    for (const auto& [k, v] : e.Extra) keys.push_back(k);
    EXPECT_EQ(keys, c.extraKeys);
  }
}

// Extra keeps the values as JSON, not as text: max_devices compares equal to Json(3), and devices
// dumps back to its original compact form.
TEST(FromResponse, KeepsExtraMembersAsRawJSON) {
  Error e = FromResponse(403, R"({"detail":{"error":"device_limit_reached","max_devices":3,"devices":[{"id":1}]}})");
  ASSERT_EQ(e.Extra.count("max_devices"), 1u);
  EXPECT_EQ(e.Extra.at("max_devices"), base::Json(3));
  EXPECT_EQ(e.Extra.at("devices").dump(), R"([{"id":1}])");
}

TEST(DeviceLimit, ReadsTheDetailsOfTheRefusal) {
  struct Case {
    const char* name;
    std::string detail;
    bool present;
    std::int64_t max, used;
    std::vector<std::pair<std::int64_t, std::string>> devices;
  };
  // Entries whose id is 0, whose id is a string, or that are not objects are skipped, and an empty
  // name becomes "Enhet". MaxDevices is max_devices with its fraction cut (5.9 gives 5), or else
  // the number of kept entries. DevicesUsed is a numeric devices_used, or else the kept count: the
  // string "4" is ignored, so the third case reports 1. A devices member that is not a list counts
  // as no entries. Any code other than device_limit_reached gives no info.
  const std::vector<Case> cases = {
      {"entries filtered and named",
       R"({"error":"device_limit_reached","max_devices":3,"devices":[{"id":7,"name":"","platform":"ios"},{"id":0,"name":"zero"}]})",
       true,
       3,
       1,
       {{7, "Enhet"}}},
      {"counts from the list when not given",
       R"({"error":"device_limit_reached","devices":[{"id":1,"name":"A"},{"id":2,"name":"B"}]})",
       true,
       2,
       2,
       {{1, "A"}, {2, "B"}}},
      {"fractions cut, broken entries skipped",
       R"({"error":"device_limit_reached","max_devices":5.9,"devices_used":"4","devices":[{"id":"x"},{"id":3,"name":"C"},7]})",
       true,
       5,
       1,
       {{3, "C"}}},
      {"devices not a list", R"({"error":"device_limit_reached","devices":{"id":1},"devices_used":2})", true, 0, 2, {}},
      {"other code", R"({"error":"rate_limited","max_devices":3})", false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wraps the detail in a body, so the data reaches DeviceLimit through FromResponse the same
    // way a real 403 would.
    Error e = FromResponse(403, R"({"detail":)" + c.detail + "}");
    std::optional<DeviceLimitInfo> info = e.DeviceLimit();
    ASSERT_EQ(info.has_value(), c.present);
    if (!info) continue;
    EXPECT_EQ(info->MaxDevices, c.max);
    EXPECT_EQ(info->DevicesUsed, c.used);
    std::vector<std::pair<std::int64_t, std::string>> got;
    for (const DeviceLimitEntry& d : info->Devices) got.emplace_back(d.ID, d.Name);
    EXPECT_EQ(got, c.devices);
  }
  // A validation error with the same code is not a device-limit refusal.
  Error v(KindValidation, 403, "device_limit_reached", "");
  // DeviceLimit requires KindAPI as well as the code; a validation record with the same code gives
  // nothing.
  EXPECT_FALSE(v.DeviceLimit());
}

TEST(ErrorText, FollowsTheKind) {
  struct Case {
    Error e;
    std::string text;
  };
  // Each kind has its own layout. A status of 0 is left out, session-ended places its code after
  // the colon, and the out-of-range kind 9 falls back to the decoding form.
  const std::vector<Case> cases = {
      {Error(KindAPI, 403, "totp_invalid", "Wrong code"), "api 403 totp_invalid: Wrong code"},
      {Error(KindValidation, 422, "", "field required"), "validation 422: field required"},
      {Error(KindHTTP, 502, "", ""), "http 502"},
      {Error(KindNotLoggedIn, 0, "", ""), "not logged in"},
      {Error(KindSessionEnded, 0, "invalid_token", ""), "session ended: invalid_token"},
      {Error(KindNetwork, 0, "", "connection refused"), "network: connection refused"},
      {Error(KindDecoding, 0, "", "token response without tokens"), "decoding: token response without tokens"},
      {Error(static_cast<ErrorKind>(9), 0, "", "odd"), "decoding: odd"},
  };
  // Value() converts the record into the general error type, and the test reads its text from
  // that.
  for (const Case& c : cases) EXPECT_EQ(c.e.Value().Text(), c.text);
}

// AsError and CodeOf look only at the outermost error: after Wrap adds context they find nothing,
// while errors::As still reaches the record inside.
TEST(AsErrorAndCodeOf, FindOnlyTheUnwrappedRecord) {
  veltrin::Error api = MakeError(KindAPI, 403, "account_banned", "Banned");
  veltrin::Error ended = MakeError(KindSessionEnded, 0, "invalid_token", "");
  veltrin::Error http = MakeError(KindHTTP, 500, "", "");
  veltrin::Error wrapped = errors::Wrap(api, "load servers");

  ASSERT_TRUE(AsError(api));
  EXPECT_EQ(AsError(api)->Message, "Banned");
  EXPECT_FALSE(AsError(wrapped));
  EXPECT_FALSE(AsError(errors::New("plain")));
  EXPECT_FALSE(AsError(veltrin::Error()));
  EXPECT_TRUE(errors::As<Error>(wrapped));

  EXPECT_EQ(CodeOf(api), "account_banned");
  EXPECT_EQ(CodeOf(ended), "invalid_token");
  EXPECT_EQ(CodeOf(http), "");
  EXPECT_EQ(CodeOf(wrapped), "");
  EXPECT_EQ(CodeOf(veltrin::Error()), "");
}

// The line below a number of the Records and Time tests relies on this: ParseTime accepts a space
// or T separator, surrounding whitespace, a lower-case z, a missing zone (read as UTC), offsets
// with or without a colon, and a bare trailing dot. Fractions longer than nine digits are cut to
// nine. For example, 00:30 at -02:30 adds 2h30 to give 03:00Z.
TEST(ParseTime, AcceptsTheBackendsForms) {
  struct Case {
    std::string text;
    std::string utc;
  };
  const std::vector<Case> cases = {
      {"2024-03-01 12:00:00", "2024-03-01T12:00:00Z"},
      {"2024-03-01T12:00:00Z", "2024-03-01T12:00:00Z"},
      {"  2024-03-01T12:00:00z\n", "2024-03-01T12:00:00Z"},
      {"2024-03-01T12:00:00.5+01:00", "2024-03-01T11:00:00.5Z"},
      {"2024-03-01T12:00:00.1234567890123Z", "2024-03-01T12:00:00.123456789Z"},
      {"2024-03-01T12:00:00.Z", "2024-03-01T12:00:00Z"},
      {"2024-03-01T00:30:00-0230", "2024-03-01T03:00:00Z"},
      {"2024-02-29T23:59:59.000000001", "2024-02-29T23:59:59.000000001Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"1969-12-31T23:59:59.75Z", "1969-12-31T23:59:59.75Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Time> t = ParseTime(c.text);
    ASSERT_TRUE(t.ok()) << t.error().Text();
    // Format always writes UTC and drops trailing zeros of the fraction, so half a second prints
    // as ".5".
    EXPECT_EQ(t->Format(), c.utc);
  }
}

TEST(ParseTime, RefusesWithTheInputQuoted) {
  struct Case {
    std::string text;
    std::string err;
  };
  // The refused inputs are a date alone, an empty string, month 13, 29 February of a non-leap
  // year, hour 24, a zone word and slashes; a malformed offset has its own message. The input is
  // quoted with escapes, so a tab and a quote show as \t and \".
  const std::vector<Case> cases = {
      {"2024-03-01", R"(bad date "2024-03-01")"},
      {"", R"(bad date "")"},
      {"2024-13-01T00:00:00Z", R"(bad date "2024-13-01T00:00:00Z")"},
      {"2023-02-29T00:00:00Z", R"(bad date "2023-02-29T00:00:00Z")"},
      {"2024-03-01T24:00:00Z", R"(bad date "2024-03-01T24:00:00Z")"},
      {"2024-03-01T12:00:00 UTC", R"(bad date "2024-03-01T12:00:00 UTC")"},
      {"2024/03/01T12:00:00Z", R"(bad date "2024/03/01T12:00:00Z")"},
      {"2024-03-01T12:00:00+1", R"(bad offset in "2024-03-01T12:00:00+1")"},
      {"2024-03-01T12:00:00+01:0x", R"(bad offset in "2024-03-01T12:00:00+01:0x")"},
      {"\t2024-03-01\"", "bad date \"\\t2024-03-01\\\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Time> t = ParseTime(c.text);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().Text(), c.err);
  }
}

TEST(TimeJSON, NullIsZeroAndOthersAreUTC) {
  // A zero Time encodes as JSON null; any other time encodes as UTC text.
  EXPECT_EQ(ToJSON(Time()), base::OrderedJson(nullptr));
  EXPECT_EQ(ToJSON(Time::FromUnix(1709294400, 500000000)), base::OrderedJson("2024-03-01T12:00:00.5Z"));
  EXPECT_EQ(ToJSON(Time::FromUnix(0)), base::OrderedJson("1970-01-01T00:00:00Z"));

  Time t = Time::FromUnix(5);
  // DecodeValue returns an empty Error on success, hence ASSERT_FALSE; null resets t to zero,
  // overwriting the 5 seconds.
  ASSERT_FALSE(DecodeValue(base::Json(nullptr), t));
  EXPECT_TRUE(t.IsZero());
  ASSERT_FALSE(DecodeValue(base::Json("2024-03-01T13:00:00+01:00"), t));
  // 13:00 at +01:00 is 12:00Z, which is 1709294400.
  EXPECT_EQ(t, Time::FromUnix(1709294400));
  // Numbers and text that is not a date are refused, so these calls return an error.
  EXPECT_TRUE(DecodeValue(base::Json(1709294400), t));
  EXPECT_TRUE(DecodeValue(base::Json("yesterday"), t));
}

TEST(Time, ArithmeticAndCalendar) {
  Time t = Time::FromUnix(1709294400);  // 2024-03-01T12:00:00Z
  EXPECT_EQ(t.Year(), 2024);
  EXPECT_EQ(t.Month(), 3);
  EXPECT_EQ(t.Day(), 1);
  EXPECT_EQ(t.Hour(), 12);
  // A negative duration moves backwards: -1500 ms from 12:00:00 gives 11:59:58.5.
  Time later = t.Add(std::chrono::milliseconds(-1500));
  EXPECT_EQ(later.Format(), "2024-03-01T11:59:58.5Z");
  EXPECT_EQ(t.Sub(later), std::chrono::milliseconds(1500));
  EXPECT_TRUE(later.Before(t));
  EXPECT_EQ(Time::FromSystem(t.System()), t);
  // The true difference, about eight thousand years, does not fit in nanoseconds, so Sub clamps it
  // to the type's minimum.
  EXPECT_EQ(Time().Sub(ParseTime("9999-01-01T00:00:00Z").value()), std::chrono::nanoseconds::min());
  // An offset may carry a time past the four-digit years; it is written at the end of them.
  EXPECT_EQ(ParseTime("9999-12-31T23:30:00-01:00")->Format(), "9999-12-31T23:59:59.999999999Z");
  // 00:30 at +01:00 would fall before year 0000; the result is clamped to the first instant of
  // that year.
  EXPECT_EQ(ParseTime("0000-01-01T00:30:00+01:00")->Format(), "0000-01-01T00:00:00Z");
}

}  // namespace
}  // namespace veltrin::api
