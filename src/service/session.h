// What the service remembers across restarts: whether a connection is wanted, its rendered
// configuration (with the private key, so the file is protected) and the two preferences.
#pragma once

#include <string>

#include "base/json.h"
#include "base/result.h"

namespace veltrin::service {

struct SessionState {
  bool Want = false;
  bool AutoConnect = false;
  bool KillSwitch = false;
  std::string WGQuick;  // empty whenever Want is false
  std::string Address;
  std::string Endpoint;
  bool operator==(const SessionState&) const = default;
};

class SessionStore {
public:
  virtual ~SessionStore() = default;
  // The stored state; the zero state and no error when nothing was stored yet. Any error means
  // there is no usable state.
  virtual Result<SessionState> LoadSession() = 0;
  // Replaces the stored state.
  virtual Error SaveSession(const SessionState& s) = 0;
};

// Compact JSON, members in order, "wg"/"address"/"endpoint" omitted when empty.
std::string encodeSession(const SessionState& s);
// Unknown members are ignored, names match without regard to case; on error the state holds
// what was decoded before it.
Error decodeSession(std::string_view data, SessionState& s);

}  // namespace veltrin::service
