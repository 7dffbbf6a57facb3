/*
 * Maps Tokens to and from a JSON object with five members. Decoding ignores unknown members, and
 * both expiry times are decoded as Time values.
 */
#include "api/tokens.h"

namespace veltrin::api {

veltrin::Error DecodeValue(const base::Json& j, Tokens& t) {
  return base::ObjectDecoder("Tokens")
      .AllowUnknown()
      .Member("access", t.Access)
      .Member("access_expires_at", t.AccessExpiresAt)
      .Member("refresh", t.Refresh)
      .Member("refresh_expires_at", t.RefreshExpiresAt)
      .Member("session_id", t.SessionID)
      .Decode(j);
}

base::OrderedJson ToJSON(const Tokens& t) {
  // Format() is used directly, so a zero expiry is written as text rather than the null that
  // ToJSON(Time) gives.
  return base::OrderedJson{{"access", t.Access},
                           {"access_expires_at", t.AccessExpiresAt.Format()},
                           {"refresh", t.Refresh},
                           {"refresh_expires_at", t.RefreshExpiresAt.Format()},
                           {"session_id", t.SessionID}};
}

}  // namespace veltrin::api
