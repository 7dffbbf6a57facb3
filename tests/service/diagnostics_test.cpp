/*
 * Tests DiagnosticsText. The text is a version line, a line of yes/no flags, and a state line with
 * an endpoint when one is known, followed by the log tail. Text that grows too long is trimmed
 * from the front, so its JSON-encoded form fits kDiagnosticsLimit while the end is kept.
 */
#include "service/diagnostics.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace veltrin::service {
namespace {

TEST(Diagnostics, HeadLinesAndTail) {
  ipc::Status connected;
  connected.State = "connected";
  connected.Endpoint = "198.51.100.7:51820";
  ipc::Status failed;
  failed.State = "error";
  struct Case {
    const char* name;
    bool want, autoConnect, killSwitch;
    std::optional<ipc::Status> status;
    std::string tail, text;
  } cases[] = {
      {"disconnected, no tail", false, false, false, std::nullopt, "",
       "Veltrin 0.3.2\nwant_connected=no auto_connect=no kill_switch=no\nstate=disconnected\n"},
      {"connected with endpoint", true, true, true, connected, "a: [SVC] up\n",
       "Veltrin 0.3.2\nwant_connected=yes auto_connect=yes kill_switch=yes\nstate=connected "
       "endpoint=198.51.100.7:51820\n"
       "a: [SVC] up\n"},
      {"no endpoint, tail without a final line feed", true, false, true, failed, "x\ny",
       "Veltrin 0.3.2\nwant_connected=yes auto_connect=no kill_switch=yes\nstate=error\nx\ny\n"},
  };
  // With no status the state prints as disconnected, and a missing endpoint is left out of the
  // line. A tail without a final line feed gets one.
  for (const Case& c : cases) {
    EXPECT_EQ(DiagnosticsText("0.3.2", c.want, c.autoConnect, c.killSwitch, c.status, c.tail), c.text) << c.name;
  }
}

TEST(Diagnostics, LongTextKeepsItsEnd) {
  std::string tail;
  // The loop stops once at least 60000 bytes are built. The tail is then cut to exactly 60000
  // bytes, ending in '\n'.
  for (int i = 0; tail.size() < 60000; ++i)
    tail += "2024-05-01 12:00:03.000001: [TUN] line " + std::to_string(i) + "\n";
  tail.resize(60000);
  tail.back() = '\n';
  std::string full = DiagnosticsText("0.3.2", false, false, false, std::nullopt, "");
  std::string text = DiagnosticsText("0.3.2", false, false, false, std::nullopt, tail);
  // Every line feed is two bytes once encoded.
  size_t encoded = base::Marshal(base::OrderedJson(text)).size() - 2;
  EXPECT_LE(encoded, kDiagnosticsLimit);
  // The encoded size must come within 2 bytes of the limit, so trimming removes no more than
  // needed.
  EXPECT_GT(encoded, kDiagnosticsLimit - 2);
  EXPECT_EQ(kDiagnosticsLimit, 49152u);
  EXPECT_EQ(text, tail.substr(tail.size() - text.size()));
  // Once trimmed, the text is a pure suffix of the tail, and even the version line is gone.
  EXPECT_EQ(text.find("Veltrin 0.3.2"), std::string::npos);
  // Without a tail the text is well under the limit, so the header alone never trims.
  EXPECT_LT(full.size(), kDiagnosticsLimit);
}

// Text that grows when encoded (escaped "<", ">", "&", quotes, control bytes, multi-byte
// characters) is cut by its encoded size, so the answer always fits one frame.
TEST(Diagnostics, TrimmedByTheEncodedSize) {
  struct Case {
    const char* name;
    std::string unit;
  } cases[] = {
      {"angle brackets and ampersands", "dns rejected: \"<<<>>>&&&\"\n"},
      {"quotes, backslashes and control bytes", "\"\\\x01\x02\t\n"},
      {"multi-byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x92 \xE2\x80\xA8\n"},
  };
  for (const Case& c : cases) {
    std::string tail;
    while (tail.size() < 200000) tail += c.unit;
    std::string text = DiagnosticsText("0.3.2", true, false, true, std::nullopt, tail);
    std::string encoded = base::Marshal(base::OrderedJson(text));
    EXPECT_LE(encoded.size() - 2, kDiagnosticsLimit) << c.name;
    // The 16 bytes of slack allow for one unit of the repeated text whose encoding runs long.
    EXPECT_GT(encoded.size() - 2, kDiagnosticsLimit - 16) << c.name << ": cut more than needed";
    EXPECT_EQ(tail.substr(tail.size() - text.size()), text) << c.name << ": the end is kept";
    // The first byte must not be a UTF-8 continuation byte (10xxxxxx), so the cut lands between
    // characters.
    EXPECT_NE(static_cast<unsigned char>(text[0]) & 0xC0, 0x80) << c.name << ": starts inside a character";
    ipc::Response r;
    r.OK = true;
    r.Diagnostics = text;
    // The sink discards everything. WriteFrame returning no error means the response was accepted
    // within the frame limit.
    struct Sink : base::Writer {
      Error Write(std::span<const std::uint8_t>) override { return {}; }
    } sink;
    EXPECT_FALSE(ipc::WriteFrame(sink, r)) << c.name;
  }
}

}  // namespace
}  // namespace veltrin::service
