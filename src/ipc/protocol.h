// The framed-JSON protocol between the app and the service: a 4-byte big-endian length and 1 to
// 65536 bytes of compact JSON, one request and one response per connection, the records that
// travel in them and the error codes the service answers with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/json.h"

namespace veltrin::ipc {

inline constexpr int kProtocolVersion = 1;
inline constexpr size_t kMaxFrame = 65536;

// "frame too large"; a refused header wraps it as "frame too large: N bytes".
extern const Error ErrFrameTooLarge;

// Error codes the service sends in Response.Error.
namespace code {
inline constexpr const char* kUnauthorized = "unauthorized";
inline constexpr const char* kBadRequest = "bad_request";
inline constexpr const char* kUnsupportedVersion = "unsupported_version";
inline constexpr const char* kUnknownCommand = "unknown_command";
inline constexpr const char* kInternal = "internal";
inline constexpr const char* kInvalidConfig = "invalid_config";
inline constexpr const char* kEndpointNotAllowed = "endpoint_not_allowed";
inline constexpr const char* kResolveFailed = "resolve_failed";
inline constexpr const char* kTunnelTimeout = "tunnel_timeout";
inline constexpr const char* kTunnelStopped = "tunnel_stopped";
inline constexpr const char* kTunnelConfig = "tunnel_config";
inline constexpr const char* kTunnelAddress = "tunnel_address";
inline constexpr const char* kTunnelFailed = "tunnel_failed";
inline constexpr const char* kTunnelGaveUp = "tunnel_gave_up";
}  // namespace code

// Commands.
namespace cmd {
inline constexpr const char* kHello = "hello";
inline constexpr const char* kStatus = "status";
inline constexpr const char* kConnect = "connect";
inline constexpr const char* kDisconnect = "disconnect";
inline constexpr const char* kSetPrefs = "set_prefs";
// Added after the first release: an older service answers it with kUnknownCommand.
inline constexpr const char* kGetPrefs = "get_prefs";
inline constexpr const char* kDiagnostics = "diagnostics";
}  // namespace cmd

struct TunnelConfig {
  std::string PrivateKey;
  std::string Address;
  std::vector<std::string> DNS;
  int MTU = 0;
  std::string PeerPublicKey;
  std::string Endpoint;
  std::vector<std::string> AllowedIPs;
  int PersistentKeepalive = 0;
};

struct Prefs {
  std::optional<bool> AutoConnect;
  std::optional<bool> KillSwitch;
};

struct Status {
  std::string State;
  std::string Error;
  std::string Interface;
  std::string Address;
  std::string Endpoint;
  std::int64_t ConnectedSince = 0;
  std::int64_t LastHandshake = 0;
  std::uint64_t RxBytes = 0;
  std::uint64_t TxBytes = 0;
};

struct Request {
  int V = 0;
  std::string Cmd;
  std::optional<TunnelConfig> Config;
  std::optional<ipc::Prefs> Prefs;
};

struct Response {
  bool OK = false;
  std::string Error;
  std::string Message;
  std::string ServiceVersion;
  int ProtocolVersion = 0;
  std::optional<ipc::Status> Status;
  std::string Diagnostics;
  // The machine's preferences, both members present; only in the answer to get_prefs, so the
  // answers to every other request are what they always were.
  std::optional<ipc::Prefs> Prefs;
};

// True when the status is present and "connected".
bool IsConnected(const std::optional<Status>& s);

// Encoders: members in table order, the omit-when-empty rules applied.
base::OrderedJson ToJSON(const TunnelConfig& c);
base::OrderedJson ToJSON(const Prefs& p);
base::OrderedJson ToJSON(const Status& s);
base::OrderedJson ToJSON(const Request& r);
base::OrderedJson ToJSON(const Response& r);

// Decoders for DecodeStrict and nested records; unknown members are refused.
Error DecodeValue(const base::Json& j, TunnelConfig& c);
Error DecodeValue(const base::Json& j, Prefs& p);
Error DecodeValue(const base::Json& j, Status& s);
Error DecodeValue(const base::Json& j, Request& r);
Error DecodeValue(const base::Json& j, Response& r);

// Encodes the value and writes header and payload in one write; ErrFrameTooLarge (and nothing
// written) when the encoding exceeds kMaxFrame.
Error WriteFrame(base::Writer& w, const base::OrderedJson& value);
template <class T>
Error WriteFrame(base::Writer& w, const T& rec) {
  return WriteFrame(w, ToJSON(rec));
}

// Reads exactly one frame: ErrEOF when the stream ends before the header, ErrUnexpectedEOF on a
// short header or payload, "frame too large: N bytes" (wrapping ErrFrameTooLarge) for a length
// of 0 or above kMaxFrame. Reads nothing beyond the frame.
Result<std::string> ReadFrame(base::Reader& r);

// Decodes one JSON value into rec, refusing unknown members; "trailing data" when a further
// value follows (white space may follow).
template <class T>
Error DecodeStrict(std::string_view payload, T& rec) {
  return base::DecodeStrictJSON(payload, rec);
}

}  // namespace veltrin::ipc
