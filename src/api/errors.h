// The one error record of every backend call: where it failed (kind), the HTTP status, the
// backend's code, message and language, and the extra members of the backend's error object.
// It is a typed error: find it with AsError (unwrapped only) or errors::As<api::Error>.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json.h"

namespace veltrin::api {

enum ErrorKind : int {
  KindAPI = 0,           // error status with a decodable detail
  KindValidation = 1,    // error status with a list of validation problems
  KindHTTP = 2,          // error status without a usable detail
  KindNotLoggedIn = 3,   // no tokens; nothing was sent
  KindSessionEnded = 4,  // the session was ended locally
  KindNetwork = 5,       // transport failure or unreadable body
  KindDecoding = 6,      // an answer of no use
};

struct DeviceLimitEntry {
  std::int64_t ID = 0;
  std::string Name;
  std::optional<std::string> Platform;
};
veltrin::Error DecodeValue(const base::Json& j, DeviceLimitEntry& e);

struct DeviceLimitInfo {
  std::int64_t MaxDevices = 0;
  std::int64_t DevicesUsed = 0;
  std::vector<DeviceLimitEntry> Devices;
};

// What DeviceLimit calls a device the backend lists without a name, unless told otherwise.
inline constexpr std::string_view kUnnamedDevice = "Enhet";

class Error : public ErrorRep {
public:
  Error() = default;
  Error(ErrorKind kind, int status, std::string code, std::string message)
      : Kind(kind), Status(status), Code(std::move(code)), Message(std::move(message)) {}

  ErrorKind Kind = KindAPI;
  int Status = 0;
  std::string Code;
  std::string Message;
  std::string Lang;
  std::map<std::string, base::Json> Extra;
  // The local failure behind a KindNetwork error (for example context cancellation), so that
  // errors::Is still finds it; empty otherwise.
  veltrin::Error Cause;

  // "api 403 device_limit_reached: text", "network: text", ... by kind.
  std::string Text() const override;
  std::vector<veltrin::Error> Causes() const override;

  // The device-limit details when this is a KindAPI error with the code "device_limit_reached".
  // A device without a name is called unnamed (the interface passes its own language's word).
  std::optional<DeviceLimitInfo> DeviceLimit(std::string_view unnamed = kUnnamedDevice) const;

  // This record as an error value.
  veltrin::Error Value() const;
};

// Shorthand for Error(kind, status, code, message).Value().
veltrin::Error MakeError(ErrorKind kind, int status, std::string code, std::string message);

// The record when err itself is an api::Error; a wrapped one is not found.
std::optional<Error> AsError(const veltrin::Error& err);

// The code when err itself is an api::Error of kind KindAPI or KindSessionEnded; else empty.
std::string CodeOf(const veltrin::Error& err);

// Classifies an error answer: a "detail" string or object gives KindAPI, a list gives
// KindValidation, anything else KindHTTP. Never fails.
Error FromResponse(int status, std::string_view body);

}  // namespace veltrin::api
