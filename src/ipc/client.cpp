/*
 * Implements the Client calls, each over a fresh connection. roundTrip dials within the caller's
 * context bounded by the limit and sets one deadline for the whole exchange. It then writes a
 * framed request, reads one framed response and decodes it strictly, turning an answer with OK
 * false into a ServiceError. The public methods each pick a command and a limit and pull the part
 * they need out of the response; statusOf does this for the commands that answer with a status.
 */
#include "ipc/client.h"

namespace veltrin::ipc {

const Error ErrServiceNotRunning = errors::New("Veltrin service is not running");
const Error ErrServiceClosed = errors::New("ipc: service closed the connection");

Error NewServiceError(const std::string& code, const std::string& message) {
  // The response's error code and message become the ServiceError's Code and Message, so that i18n
  // can map the code to a text.
  return Error(std::make_shared<ServiceError>(code, message));
}

Reply Client::roundTrip(const base::Context& ctx, const std::string& command, const std::optional<TunnelConfig>& cfg,
                        const std::optional<Prefs>& prefs, base::Clock::duration limit) const {
  Reply a;
  // A zero limit means none was given. The argument comes first, then the client's Timeout, then
  // kDefaultCallLimit, so Hello on a client with Timeout 0 gets 15 s.
  if (limit == base::Clock::duration::zero()) limit = Timeout;
  if (limit == base::Clock::duration::zero()) limit = kDefaultCallLimit;

  std::unique_ptr<Conn> conn;
  {
    // The caller's context bounds the dial only; afterwards the connection deadline rules.
    auto [dialCtx, cancel] = base::Context::WithTimeout(ctx, limit);
    Result<std::unique_ptr<Conn>> c = Dial(dialCtx);
    if (!c) {
      a.err = c.error();
      return a;
    }
    // The dial context ends at this brace. Its timeout governs only the dial, not the reads and
    // writes that follow.
    conn = std::move(*c);
  }
  // Closer closes the connection on every return path below, including the error returns.
  struct Closer {
    Conn* c;
    ~Closer() { c->Close(); }
  } closer{conn.get()};
  (void)conn->SetDeadline(base::Clock::now() + limit);

  Request req;
  req.V = kProtocolVersion;
  req.Cmd = command;
  req.Config = cfg;
  req.Prefs = prefs;
  Error writeErr = WriteFrame(*conn, req);
  // An oversized request is reported at once, since nothing was sent and no answer can come.
  if (errors::Is(writeErr, ErrFrameTooLarge)) {
    a.err = errors::Wrap(writeErr, "ipc write");
    return a;
  }
  // The read still happens after a failed write, so an answer the service sent before reading the
  // request still reaches the caller.
  Result<std::string> payload = ReadFrame(*conn);
  if (writeErr && !payload) {
    // A failed write is the error unless the service answered anyway: a refused caller is
    // told "unauthorized" before its request is read, and may find the socket closed.
    a.err = errors::Wrap(writeErr, "ipc write");
    return a;
  }
  if (!payload) {
    // End of stream before a header becomes ErrServiceClosed. A truncated payload comes from
    // ReadFrame as ErrUnexpectedEOF and is wrapped as a read error.
    a.err = errors::Is(payload.error(), errors::ErrEOF) ? ErrServiceClosed : errors::Wrap(payload.error(), "ipc read");
    return a;
  }
  Response resp;
  if (Error e = DecodeStrict(*payload, resp)) {
    a.err = errors::Wrap(e, "ipc decode");
    return a;
  }
  a.response = std::move(resp);
  // The decoded response stays in the reply beside the ServiceError, which Hello's callers receive
  // whole.
  if (!a.response.OK) a.err = NewServiceError(a.response.Error, a.response.Message);
  return a;
}

namespace {

Result<std::optional<Status>> statusOf(Reply a) {
  if (a.err) return a.err;
  // A successful answer without a status gives an empty optional, not an error.
  return std::move(a.response.Status);
}

}  // namespace

Result<std::optional<Status>> Client::Connect(const base::Context& ctx, const TunnelConfig& cfg) {
  return statusOf(roundTrip(ctx, cmd::kConnect, cfg, std::nullopt, kConnectLimit));
}

Result<std::string> Client::Diagnostics(const base::Context& ctx) {
  Reply a = roundTrip(ctx, cmd::kDiagnostics, std::nullopt, std::nullopt, kShortCallLimit);
  if (a.err) return a.err;
  return std::move(a.response.Diagnostics);
}

Result<std::optional<Status>> Client::Disconnect(const base::Context& ctx) {
  return statusOf(roundTrip(ctx, cmd::kDisconnect, std::nullopt, std::nullopt, kDisconnectLimit));
}

Reply Client::Hello(const base::Context& ctx) { return roundTrip(ctx, cmd::kHello, std::nullopt, std::nullopt, {}); }

Error Client::SetPrefs(const base::Context& ctx, const Prefs& prefs) {
  return roundTrip(ctx, cmd::kSetPrefs, std::nullopt, prefs, kShortCallLimit).err;
}

Result<Prefs> Client::GetPrefs(const base::Context& ctx) {
  Reply r = roundTrip(ctx, cmd::kGetPrefs, std::nullopt, std::nullopt, kShortCallLimit);
  if (r.err) return r.err;
  const std::optional<Prefs>& p = r.response.Prefs;
  // Both preferences must be present. An answer that lacks either one is an error rather than a
  // partial Prefs.
  if (!p || !p->AutoConnect || !p->KillSwitch) return errors::New("ipc: get_prefs answered without the preferences");
  return *p;
}

Result<std::optional<Status>> Client::Status(const base::Context& ctx) {
  return statusOf(roundTrip(ctx, cmd::kStatus, std::nullopt, std::nullopt, {}));
}

}  // namespace veltrin::ipc
