/*
 * Tests the IPC framing and JSON records. ReadFrame reads a 4-byte big-endian length and then
 * exactly that many body bytes, accepting lengths 1 to 65536 and rejecting anything else with
 * ErrFrameTooLarge. WriteFrame sends the header and body in a single Write. The record tests pin
 * the exact text that ToJSON plus base::Marshal produce. They also check that DecodeStrict returns
 * a falsy Error on success, accepts keys in any letter case and a trailing newline, and rejects
 * unknown keys, wrong value types, non-objects and trailing data.
 */
#include "ipc/protocol.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/fake/readers.h"

namespace veltrin::ipc {
namespace {

using MemReader = platform::fake::ChunkReader;

// Counts Write calls as well as collecting the bytes, so a test can check that a frame goes out in
// one call and that a refused frame writes nothing at all.
class MemWriter : public base::Writer {
public:
  Error Write(std::span<const std::uint8_t> d) override {
    ++writes;
    out.append(reinterpret_cast<const char*>(d.data()), d.size());
    return {};
  }
  std::string out;
  int writes = 0;
};

// Big-endian length prefix: header(22) gives the bytes 00 00 00 16, and header(65537) gives 00 01
// 00 01.
std::string header(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

TEST(Frame, LengthLimits) {
  struct Case {
    std::uint32_t length;
    const char* error;  // empty: accepted
  } cases[] = {
      {1, ""},
      {65536, ""},
      {65537, "frame too large: 65537 bytes"},
      {0, "frame too large: 0 bytes"},
      {0xFFFFFFFF, "frame too large: 4294967295 bytes"},
  };
  for (const Case& c : cases) {
    // Only accepted lengths get a body, so the oversize cases show that the header alone is
    // rejected. The trailing "next" exposes any read past the frame.
    std::string body = c.length <= 65536 ? std::string(c.length, 'x') : "";
    MemReader r(header(c.length) + body + "next", 7);
    Result<std::string> got = ReadFrame(r);
    if (*c.error == 0) {
      ASSERT_TRUE(got.ok()) << c.length;
      EXPECT_EQ(got->size(), c.length);
      // Exactly 4 header bytes plus the body must be consumed, which leaves "next" in the reader.
      EXPECT_EQ(r.pos, 4 + c.length) << "read beyond the frame";
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.error);
      EXPECT_TRUE(errors::Is(got.error(), ErrFrameTooLarge));
    }
  }
}

TEST(Frame, ShortStreams) {
  MemReader empty("");
  // An empty stream is a clean ErrEOF. Two of the four header bytes, or 3 of the 10 announced body
  // bytes, give ErrUnexpectedEOF instead.
  EXPECT_EQ(ReadFrame(empty).error(), errors::ErrEOF);
  MemReader shortHeader(std::string("\0\0", 2));
  EXPECT_EQ(ReadFrame(shortHeader).error(), errors::ErrUnexpectedEOF);
  MemReader shortBody(header(10) + "abc");
  EXPECT_EQ(ReadFrame(shortBody).error(), errors::ErrUnexpectedEOF);
}

TEST(Frame, WriteIsOneWriteAndRefusesLargeValues) {
  MemWriter w;
  Request req{1, "status", std::nullopt, std::nullopt};
  // 22 is the length of {"v":1,"cmd":"status"}. Config and prefs set to nullopt are left out of
  // the JSON.
  ASSERT_FALSE(WriteFrame(w, req));
  EXPECT_EQ(w.writes, 1);
  EXPECT_EQ(w.out, header(22) + R"({"v":1,"cmd":"status"})");

  MemWriter big;
  Response r;
  r.Diagnostics = std::string(65536, 'a');
  // The 65536-byte diagnostics plus the JSON around them exceed the limit, so the frame is refused
  // before any Write.
  EXPECT_EQ(WriteFrame(big, r), ErrFrameTooLarge);
  EXPECT_EQ(big.writes, 0);
}

TEST(Records, Encodings) {
  Status disconnected;
  disconnected.State = "disconnected";
  // Empty string fields are left out, while the byte counters are always written, even at zero.
  EXPECT_EQ(base::Marshal(ToJSON(disconnected)), R"({"state":"disconnected","rx_bytes":0,"tx_bytes":0})");

  Status full{"connected", "", "Veltrin", "10.66.0.2/32", "198.51.100.10:51820", 1700000000, 1700000001, 5, 6};
  EXPECT_EQ(base::Marshal(ToJSON(full)),
            R"({"state":"connected","interface":"Veltrin","address":"10.66.0.2/32","endpoint":"198.51.100.10:51820",)"
            R"("connected_since":1700000000,"last_handshake":1700000001,"rx_bytes":5,"tx_bytes":6})");

  Response hello;
  hello.OK = true;
  hello.ServiceVersion = "0.3.2";
  hello.ProtocolVersion = 1;
  hello.Status = disconnected;
  EXPECT_EQ(
      base::Marshal(ToJSON(hello)),
      R"({"ok":true,"service_version":"0.3.2","protocol_version":1,"status":{"state":"disconnected","rx_bytes":0,"tx_bytes":0}})");
  Response unauthorized;
  unauthorized.Error = "unauthorized";
  // OK defaults to false and is still written, next to the error text.
  EXPECT_EQ(base::Marshal(ToJSON(unauthorized)), R"({"ok":false,"error":"unauthorized"})");

  Response prefs;
  prefs.OK = true;
  prefs.Prefs = ipc::Prefs{true, false};
  EXPECT_EQ(base::Marshal(ToJSON(prefs)), R"({"ok":true,"prefs":{"auto_connect":true,"kill_switch":false}})");
  Response decoded;
  ASSERT_FALSE(DecodeStrict(base::Marshal(ToJSON(prefs)), decoded));
  EXPECT_EQ(decoded.Prefs->AutoConnect, true);
  EXPECT_EQ(decoded.Prefs->KillSwitch, false);

  // In a config, every field is written even when zero or empty, with empty lists as null. The
  // unset kill_switch pref is left out.
  Request connect{1, "connect", TunnelConfig{}, ipc::Prefs{false, std::nullopt}};
  EXPECT_EQ(base::Marshal(ToJSON(connect)),
            R"({"v":1,"cmd":"connect","config":{"private_key":"","address":"","dns":null,"mtu":0,"peer_public_key":"",)"
            R"("endpoint":"","allowed_ips":null,"persistent_keepalive":0},"prefs":{"auto_connect":false}})");
}

TEST(Records, StrictRequestDecoding) {
  struct Case {
    const char* payload;
    bool ok;
  } cases[] = {
      {R"({"v":1,"cmd":"status"})", true},
      {"{\"v\":1,\"cmd\":\"status\"}\n", true},
      {R"({"V":1,"Cmd":"status","PREFS":{"Kill_Switch":true}})", true},
      {R"({"v":1,"cmd":"status","x":1})", false},
      {R"({"v":1,"cmd":"status"}{"v":1})", false},
      {R"({"v":1,"cmd":"connect","config":{"mtu":"1420"}})", false},
      {R"({"v":1,"cmd":"connect","config":{"bogus":1}})", false},
      {R"([1])", false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    Request r;
    // The returned Error is falsy on success, so its negation must equal the expected outcome.
    EXPECT_EQ(!DecodeStrict(c.payload, r), c.ok) << c.payload;
  }
  Request r;
  ASSERT_FALSE(DecodeStrict(R"({"v":1,"cmd":"set_prefs","prefs":{"kill_switch":true}})", r));
  ASSERT_TRUE(r.Prefs);
  // A pref missing from the JSON stays unset rather than becoming false.
  EXPECT_FALSE(r.Prefs->AutoConnect.has_value());
  EXPECT_EQ(r.Prefs->KillSwitch, true);
  Request twice;
  // Two concatenated objects fail on the second one, with the text "trailing data".
  EXPECT_EQ(DecodeStrict(R"({"v":1}{"v":1})", twice).Text(), "trailing data");
}

TEST(Records, RoundTrip) {
  Request in{1, "connect", TunnelConfig{"k", "10.66.0.2/32", {"10.66.0.1"}, 1420, "p", "h:1", {"0.0.0.0/0"}, 25},
             std::nullopt};
  Request out;
  ASSERT_FALSE(DecodeStrict(base::Marshal(ToJSON(in)), out));
  ASSERT_TRUE(out.Config);
  EXPECT_EQ(out.Config->DNS, in.Config->DNS);
  EXPECT_EQ(out.Config->MTU, 1420);
  EXPECT_EQ(out.Config->PersistentKeepalive, 25);
  // IsConnected takes an optional Status, and an absent one counts as not connected.
  EXPECT_TRUE(IsConnected(ipc::Status{"connected"}));
  EXPECT_FALSE(IsConnected(std::nullopt));
}

}  // namespace
}  // namespace veltrin::ipc
