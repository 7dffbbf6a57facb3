// The user's session credentials and the store the client keeps them in.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/timefmt.h"
#include "base/context.h"
#include "base/json.h"

namespace veltrin::api {

struct Tokens {
  std::string Access;
  Time AccessExpiresAt;  // local clock time at which the access token is taken to expire
  std::string Refresh;
  Time RefreshExpiresAt;  // as the backend sent it; kept, not used for decisions
  std::int64_t SessionID = 0;
};

// Members "access", "access_expires_at", "refresh", "refresh_expires_at", "session_id"; times
// as RFC 3339 text.
veltrin::Error DecodeValue(const base::Json& j, Tokens& t);
base::OrderedJson ToJSON(const Tokens& t);

class TokenStore {
public:
  virtual ~TokenStore() = default;
  // The stored tokens, or nothing when there are none (or none with a refresh token).
  virtual std::optional<api::Tokens> Tokens() = 0;
  // Stores t, replacing what was there.
  virtual veltrin::Error SaveTokens(const api::Tokens& t) = 0;
  // Removes the tokens; failures are not reported.
  virtual void ClearTokens() = 0;
  // Held around a refresh by every program that shares the store, so that no two of them send
  // the same refresh token: the backend takes a retired token's reuse for theft and ends the
  // session. Empty when the store has no such lock; ctx's error when ctx ends while waiting.
  virtual Result<std::shared_ptr<void>> LockRefresh(const base::Context& /*ctx*/) { return std::shared_ptr<void>(); }
};

}  // namespace veltrin::api
