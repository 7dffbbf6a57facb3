/*
 * Turns a backend answer outside 200–299 into a classified api::Error, chosen by the shape of its
 * "detail" member. A string gives an API message. An array is a validation list reduced to its
 * first message. An object gives a code, a message and its other members, kept in Extra. Anything
 * else gives a bare HTTP error. Error also renders itself as text, wraps itself as a
 * veltrin::Error, and reads the device list and counts of a device_limit_reached answer. AsError
 * and CodeOf read such errors back.
 */
#include "api/errors.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace veltrin::api {
namespace {

// Shown when a validation list carries no usable message.
const char* const kValidationFallback = "Ogiltig förfrågan.";

// The default Code of API errors; 403 gives "http_403".
std::string httpCode(int status) { return "http_" + std::to_string(status); }

// The member called name, matched exactly first and then without regard to letter case, as
// the backend's records are read everywhere else.
const base::Json* member(const base::Json& obj, std::string_view name) {
  // An exact match wins. Otherwise the first key of equal length that matches letter by letter
  // under tolower is taken.
  auto it = obj.find(std::string(name));
  if (it != obj.end()) return &*it;
  for (auto m = obj.begin(); m != obj.end(); ++m) {
    const std::string& k = m.key();
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return &m.value();
  }
  return nullptr;
}

struct ValidationItem {
  std::string Msg;
};

veltrin::Error DecodeValue(const base::Json& j, ValidationItem& v) {
  return base::ObjectDecoder("ValidationItem").AllowUnknown().Member("msg", v.Msg).Decode(j);
}

std::string validationMessage(const base::Json& detail) {
  std::vector<ValidationItem> items;
  // A decoding failure, an empty list or an empty first msg gives the fallback. Later items are
  // never shown.
  if (base::DecodeValue(detail, items) || items.empty() || items.front().Msg.empty()) {
    return kValidationFallback;
  }
  return items.front().Msg;
}

Error fromDetailObject(int status, const base::Json& detail) {
  // Code starts as http_<status>. An "error" member replaces it only when it is a non-empty
  // string. Every member other than "error" and "message" goes to Extra, which DeviceLimit reads.
  Error e(KindAPI, status, httpCode(status), "");
  for (auto it = detail.begin(); it != detail.end(); ++it) {
    if (it.key() == "error") {
      std::string code;
      if (!base::DecodeValue(it.value(), code) && !code.empty()) e.Code = code;
    } else if (it.key() == "message") {
      (void)base::DecodeValue(it.value(), e.Message);
    } else {
      e.Extra[it.key()] = it.value();
    }
  }
  return e;
}

// A JSON number with its fraction cut off, kept inside the range of the result.
std::optional<std::int64_t> truncatedNumber(const base::Json* j) {
  // 3.9 gives 3 and -2.7 gives -2. An unsigned value above the int64 maximum gives the maximum.
  // Doubles at or past ±9.2e18 clamp to the nearer limit, and NaN gives the minimum.
  if (!j || !j->is_number()) return std::nullopt;
  if (j->is_number_integer()) {
    if (j->is_number_unsigned()) {
      auto u = j->get<std::uint64_t>();
      return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(u);
    }
    return j->get<std::int64_t>();
  }
  double d = std::trunc(j->get<double>());
  if (!(d > -9.2e18)) return std::numeric_limits<std::int64_t>::min();
  if (!(d < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(d);
}

}  // namespace

veltrin::Error DecodeValue(const base::Json& j, DeviceLimitEntry& e) {
  return base::ObjectDecoder("DeviceLimitEntry")
      .AllowUnknown()
      .Member("id", e.ID)
      .Member("name", e.Name)
      .Member("platform", e.Platform)
      .Decode(j);
}

std::string Error::Text() const {
  switch (Kind) {
    case KindAPI:
      return "api " + std::to_string(Status) + " " + Code + ": " + Message;
    case KindValidation:
      return "validation " + std::to_string(Status) + ": " + Message;
    case KindHTTP:
      return "http " + std::to_string(Status);
    case KindNotLoggedIn:
      return "not logged in";
    case KindSessionEnded:
      return "session ended: " + Code;
    case KindNetwork:
      return "network: " + Message;
    default:
      return "decoding: " + Message;
  }
}

std::vector<veltrin::Error> Error::Causes() const {
  if (!Cause) return {};
  return {Cause};
}

std::optional<DeviceLimitInfo> Error::DeviceLimit(std::string_view unnamed) const {
  if (Kind != KindAPI || Code != "device_limit_reached") return std::nullopt;
  DeviceLimitInfo info;
  auto devices = Extra.find("devices");
  if (devices != Extra.end() && devices->second.is_array()) {
    for (const base::Json& el : devices->second) {
      DeviceLimitEntry entry;
      // Entries that fail to decode or have id 0 are skipped; those without a name get the
      // caller's label.
      if (DecodeValue(el, entry) || entry.ID == 0) continue;
      if (entry.Name.empty()) entry.Name = unnamed;
      info.Devices.push_back(std::move(entry));
    }
  }
  // Both counts default to the number of entries kept and are replaced by max_devices and
  // devices_used when those are numbers. For example, three entries and max_devices 5.0 give
  // MaxDevices 5 and DevicesUsed 3.
  info.MaxDevices = info.DevicesUsed = static_cast<std::int64_t>(info.Devices.size());
  auto number = [this](const char* key) -> std::optional<std::int64_t> {
    auto it = Extra.find(key);
    return it == Extra.end() ? std::nullopt : truncatedNumber(&it->second);
  };
  if (auto n = number("max_devices")) info.MaxDevices = *n;
  if (auto n = number("devices_used")) info.DevicesUsed = *n;
  return info;
}

// Copies this Error into shared storage, where AsError and CodeOf find it again by dynamic_cast.
veltrin::Error Error::Value() const { return veltrin::Error(std::make_shared<const Error>(*this)); }

veltrin::Error MakeError(ErrorKind kind, int status, std::string code, std::string message) {
  return Error(kind, status, std::move(code), std::move(message)).Value();
}

std::optional<Error> AsError(const veltrin::Error& err) {
  if (!err) return std::nullopt;
  // Returns a copy. Errors of other types give nullopt.
  if (const auto* e = dynamic_cast<const Error*>(err.Rep())) return *e;
  return std::nullopt;
}

std::string CodeOf(const veltrin::Error& err) {
  const auto* e = err ? dynamic_cast<const Error*>(err.Rep()) : nullptr;
  // Only API and session-ended errors report their Code; every other error gives an empty code.
  if (!e || (e->Kind != KindAPI && e->Kind != KindSessionEnded)) return {};
  return e->Code;
}

Error FromResponse(int status, std::string_view body) {
  Result<base::Json> doc = base::ParseJSON(body);
  const base::Json* detail = nullptr;
  // detail is looked up only in a JSON object. For example, {"detail":"Not allowed"} at 403 gives
  // KindAPI with code http_403 and that message, while a body that does not parse gives KindHTTP
  // with only the status.
  if (doc.ok() && doc->is_object()) detail = member(*doc, "detail");
  if (detail && detail->is_string()) return Error(KindAPI, status, httpCode(status), detail->get<std::string>());
  if (detail && detail->is_array()) return Error(KindValidation, status, "", validationMessage(*detail));
  if (detail && detail->is_object()) return fromDetailObject(status, *detail);
  return Error(KindHTTP, status, "", "");
}

}  // namespace veltrin::api
