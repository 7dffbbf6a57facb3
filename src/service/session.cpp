/*
 * Converts the persisted session to and from JSON. Encoding always writes the three flags and
 * writes the configuration, address and endpoint only when non-empty; decoding reads the same
 * member names into a SessionState.
 */
#include "service/session.h"

namespace veltrin::service {

std::string encodeSession(const SessionState& s) {
  base::OrderedJson j = base::OrderedJson::object();
  j["want"] = s.Want;
  j["auto_connect"] = s.AutoConnect;
  j["kill_switch"] = s.KillSwitch;
  base::PutOmitEmpty(j, "wg", s.WGQuick);
  base::PutOmitEmpty(j, "address", s.Address);
  base::PutOmitEmpty(j, "endpoint", s.Endpoint);
  return base::Marshal(j);
}

Error decodeSession(std::string_view data, SessionState& s) {
  Result<base::Json> j = base::ParseJSON(data);
  // A parse failure is returned as is, before any field of s is set.
  if (!j) return j.error();
  // A later version may add members: they are ignored here.
  return base::ObjectDecoder("SessionState")
      .Member("want", s.Want)
      .Member("auto_connect", s.AutoConnect)
      .Member("kill_switch", s.KillSwitch)
      .Member("wg", s.WGQuick)
      .Member("address", s.Address)
      .Member("endpoint", s.Endpoint)
      .AllowUnknown()
      .Decode(*j);
}

}  // namespace veltrin::service
