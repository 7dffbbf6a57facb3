// The client side of the service protocol: one fresh connection per call, one request, one
// response, a time limit per call. A refusal by the service comes back as a ServiceError so
// that callers can map its code to a message.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "ipc/conn.h"
#include "ipc/protocol.h"

namespace veltrin::ipc {

// "Veltrin service is not running": the service's socket does not exist.
extern const Error ErrServiceNotRunning;
// "ipc: service closed the connection": the stream ended before the first byte of an answer.
extern const Error ErrServiceClosed;

// A request the service refused; text "service: CODE: MESSAGE". Never on the wire.
class ServiceError : public ErrorRep {
public:
  ServiceError(std::string code, std::string message) : Code(std::move(code)), Message(std::move(message)) {}
  std::string Text() const override { return "service: " + Code + ": " + Message; }
  std::string Code;
  std::string Message;
};

Error NewServiceError(const std::string& code, const std::string& message);

// A decoded response (when one came) and the call's error.
struct Reply {
  Response response;
  Error err;
};

// What the app holds, so that a fake can stand in (a demonstration mode, tests).
class Service {
public:
  virtual ~Service() = default;
  virtual Result<std::optional<ipc::Status>> Connect(const base::Context& ctx, const TunnelConfig& cfg) = 0;
  virtual Result<std::string> Diagnostics(const base::Context& ctx) = 0;
  virtual Result<std::optional<ipc::Status>> Disconnect(const base::Context& ctx) = 0;
  // The whole response, also beside a ServiceError (the response is then the refusal).
  virtual Reply Hello(const base::Context& ctx) = 0;
  virtual Error SetPrefs(const base::Context& ctx, const ipc::Prefs& prefs) = 0;
  // The machine's preferences as the service holds them, both members present. A service from
  // before this request refuses it with code::kUnknownCommand.
  virtual Result<ipc::Prefs> GetPrefs(const base::Context& ctx) = 0;
  virtual Result<std::optional<ipc::Status>> Status(const base::Context& ctx) = 0;
};

inline constexpr std::chrono::seconds kDefaultCallLimit{15};
inline constexpr std::chrono::seconds kConnectLimit{90};
inline constexpr std::chrono::seconds kDisconnectLimit{60};
inline constexpr std::chrono::seconds kShortCallLimit{15};

class Client : public Service {
public:
  Client(Dialer dial, base::Clock::duration timeout = {}) : Dial(std::move(dial)), Timeout(timeout) {}

  Result<std::optional<ipc::Status>> Connect(const base::Context& ctx, const TunnelConfig& cfg) override;
  Result<std::string> Diagnostics(const base::Context& ctx) override;
  Result<std::optional<ipc::Status>> Disconnect(const base::Context& ctx) override;
  Reply Hello(const base::Context& ctx) override;
  Error SetPrefs(const base::Context& ctx, const ipc::Prefs& prefs) override;
  Result<ipc::Prefs> GetPrefs(const base::Context& ctx) override;
  Result<std::optional<ipc::Status>> Status(const base::Context& ctx) override;

  // The common body of every call.
  Reply roundTrip(const base::Context& ctx, const std::string& command, const std::optional<TunnelConfig>& cfg,
                  const std::optional<ipc::Prefs>& prefs, base::Clock::duration limit) const;

  Dialer Dial;
  base::Clock::duration Timeout;  // 0: the built-in 15 seconds
};

}  // namespace veltrin::ipc
