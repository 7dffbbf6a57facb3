/*
 * Defines the JSON form of the protocol messages and the framing that carries them. ToJSON writes
 * each type under fixed member names, and DecodeValue reads them back through ObjectDecoder under
 * the same names, with clampedInt for the request's integers. WriteFrame and ReadFrame put each
 * marshalled message behind a four-byte big-endian length, bounded by kMaxFrame on both sides.
 */
#include "ipc/protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace veltrin::ipc {

using base::Json;
using base::ObjectDecoder;
using base::OrderedJson;
using base::PutOmitEmpty;

const Error ErrFrameTooLarge = errors::New("frame too large");

// Only the exact state "connected" counts. An absent status is not connected.
bool IsConnected(const std::optional<Status>& s) { return s && s->State == "connected"; }

OrderedJson ToJSON(const TunnelConfig& c) {
  OrderedJson j = OrderedJson::object();
  j["private_key"] = c.PrivateKey;
  j["address"] = c.Address;
  j["dns"] = base::ListOrNull(c.DNS);
  j["mtu"] = c.MTU;
  j["peer_public_key"] = c.PeerPublicKey;
  j["endpoint"] = c.Endpoint;
  j["allowed_ips"] = base::ListOrNull(c.AllowedIPs);
  j["persistent_keepalive"] = c.PersistentKeepalive;
  return j;
}

OrderedJson ToJSON(const Prefs& p) {
  OrderedJson j = OrderedJson::object();
  // Only the members that are set are written, so a Prefs holding only KillSwitch sends only
  // "kill_switch".
  if (p.AutoConnect) j["auto_connect"] = *p.AutoConnect;
  if (p.KillSwitch) j["kill_switch"] = *p.KillSwitch;
  return j;
}

OrderedJson ToJSON(const Status& s) {
  OrderedJson j = OrderedJson::object();
  j["state"] = s.State;
  // "state", "rx_bytes" and "tx_bytes" are always written. The other members go through
  // PutOmitEmpty.
  PutOmitEmpty(j, "error", s.Error);
  PutOmitEmpty(j, "interface", s.Interface);
  PutOmitEmpty(j, "address", s.Address);
  PutOmitEmpty(j, "endpoint", s.Endpoint);
  PutOmitEmpty(j, "connected_since", s.ConnectedSince);
  PutOmitEmpty(j, "last_handshake", s.LastHandshake);
  j["rx_bytes"] = s.RxBytes;
  j["tx_bytes"] = s.TxBytes;
  return j;
}

OrderedJson ToJSON(const Request& r) {
  OrderedJson j = OrderedJson::object();
  j["v"] = r.V;
  j["cmd"] = r.Cmd;
  // "config" and "prefs" appear only when the request carries them, which matches the optional
  // members DecodeValue reads.
  if (r.Config) j["config"] = ToJSON(*r.Config);
  if (r.Prefs) j["prefs"] = ToJSON(*r.Prefs);
  return j;
}

OrderedJson ToJSON(const Response& r) {
  OrderedJson j = OrderedJson::object();
  j["ok"] = r.OK;
  PutOmitEmpty(j, "error", r.Error);
  PutOmitEmpty(j, "message", r.Message);
  PutOmitEmpty(j, "service_version", r.ServiceVersion);
  PutOmitEmpty(j, "protocol_version", r.ProtocolVersion);
  if (r.Status) j["status"] = ToJSON(*r.Status);
  PutOmitEmpty(j, "diagnostics", r.Diagnostics);
  if (r.Prefs) j["prefs"] = ToJSON(*r.Prefs);
  return j;
}

namespace {

// A request's integer members take any JSON integer: one outside int's range is held at the
// nearest end of it, so that the checks further on answer for it (an unsupported version, an
// invalid configuration) rather than calling the whole request malformed. A number with a
// fraction, or anything else, is still refused.
std::function<Error(const Json&)> clampedInt(int& field) {
  return [&field](const Json& v) -> Error {
    constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
    // An unsigned value above int's maximum is held at the maximum, so 4294967296 gives
    // 2147483647.
    if (v.is_number_unsigned()) {
      std::uint64_t u = v.get<std::uint64_t>();
      field = u > static_cast<std::uint64_t>(hi) ? std::numeric_limits<int>::max() : static_cast<int>(u);
      return {};
    }
    if (v.is_number_integer()) {
      // A signed value is clamped at both ends, so -5000000000 gives int's minimum.
      field = static_cast<int>(std::clamp<std::int64_t>(v.get<std::int64_t>(), static_cast<std::int64_t>(lo),
                                                        static_cast<std::int64_t>(hi)));
      return {};
    }
    if (v.is_number_float()) {
      // Integers beyond 64 bits arrive as floating point.
      double d = v.get<double>();
      // Only whole floats at or beyond about the 64-bit range are held at an end, with the sign
      // choosing which end. A float such as 3.0, or one with a fraction, goes on to DecodeValue.
      if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) >= 9.2e18) {
        field = d < 0 ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
        return {};
      }
    }
    // Anything not settled above, such as strings, fractions or small floats, is left to
    // base::DecodeValue.
    return base::DecodeValue(v, field);
  };
}

}  // namespace

Error DecodeValue(const Json& j, TunnelConfig& c) {
  // MTU and keepalive use clampedInt, so an out-of-range value reaches configuration checks
  // instead of failing the decode.
  return ObjectDecoder("TunnelConfig")
      .Member("private_key", c.PrivateKey)
      .Member("address", c.Address)
      .Member("dns", c.DNS)
      .Member("mtu", clampedInt(c.MTU))
      .Member("peer_public_key", c.PeerPublicKey)
      .Member("endpoint", c.Endpoint)
      .Member("allowed_ips", c.AllowedIPs)
      .Member("persistent_keepalive", clampedInt(c.PersistentKeepalive))
      .Decode(j);
}

Error DecodeValue(const Json& j, Prefs& p) {
  return ObjectDecoder("Prefs").Member("auto_connect", p.AutoConnect).Member("kill_switch", p.KillSwitch).Decode(j);
}

Error DecodeValue(const Json& j, Status& s) {
  return ObjectDecoder("Status")
      .Member("state", s.State)
      .Member("error", s.Error)
      .Member("interface", s.Interface)
      .Member("address", s.Address)
      .Member("endpoint", s.Endpoint)
      .Member("connected_since", s.ConnectedSince)
      .Member("last_handshake", s.LastHandshake)
      .Member("rx_bytes", s.RxBytes)
      .Member("tx_bytes", s.TxBytes)
      .Decode(j);
}

// Only the version is clamped here, so a huge "v" reads as an unsupported version rather than a
// malformed request.
Error DecodeValue(const Json& j, Request& r) {
  return ObjectDecoder("Request")
      .Member("v", clampedInt(r.V))
      .Member("cmd", r.Cmd)
      .Member("config", r.Config)
      .Member("prefs", r.Prefs)
      .Decode(j);
}

// The response has no clamped members: each integer must decode as its type, or the whole answer
// is refused.
Error DecodeValue(const Json& j, Response& r) {
  return ObjectDecoder("Response")
      .Member("ok", r.OK)
      .Member("error", r.Error)
      .Member("message", r.Message)
      .Member("service_version", r.ServiceVersion)
      .Member("protocol_version", r.ProtocolVersion)
      .Member("status", r.Status)
      .Member("diagnostics", r.Diagnostics)
      .Member("prefs", r.Prefs)
      .Decode(j);
}

Error WriteFrame(base::Writer& w, const OrderedJson& value) {
  std::string payload = base::Marshal(value);
  // The size is checked before any byte is written, so an oversized message leaves the stream
  // untouched.
  if (payload.size() > kMaxFrame) return ErrFrameTooLarge;
  std::string buf;
  buf.reserve(4 + payload.size());
  // The length goes first, most significant byte first. A 300-byte payload gets the header 00 00
  // 01 2C.
  auto n = static_cast<std::uint32_t>(payload.size());
  buf += static_cast<char>(n >> 24);
  buf += static_cast<char>(n >> 16);
  buf += static_cast<char>(n >> 8);
  buf += static_cast<char>(n);
  buf += payload;
  // Header and payload share one buffer, so they are written by a single Write call.
  return w.Write({reinterpret_cast<const std::uint8_t*>(buf.data()), buf.size()});
}

Result<std::string> ReadFrame(base::Reader& r) {
  std::uint8_t hdr[4];
  // Errors from reading the header pass through unchanged. roundTrip then checks them for
  // errors::ErrEOF.
  if (Error e = base::ReadFull(r, hdr)) return e;
  std::uint32_t n = static_cast<std::uint32_t>(hdr[0]) << 24 | static_cast<std::uint32_t>(hdr[1]) << 16 |
                    static_cast<std::uint32_t>(hdr[2]) << 8 | hdr[3];
  // A zero length is refused too, under the same ErrFrameTooLarge sentinel with the length in its
  // text.
  if (n == 0 || n > kMaxFrame) {
    return errors::WithText(ErrFrameTooLarge, "frame too large: " + std::to_string(n) + " bytes");
  }
  std::string payload(n, '\0');
  if (Error e = base::ReadFull(r, {reinterpret_cast<std::uint8_t*>(payload.data()), payload.size()})) {
    // Once the header has arrived, an end of stream inside the payload means a truncated frame, so
    // EOF becomes ErrUnexpectedEOF.
    return errors::Is(e, errors::ErrEOF) ? errors::ErrUnexpectedEOF : e;
  }
  return payload;
}

}  // namespace veltrin::ipc
