// A local stream connection between app and service, as both ends see it. The Linux socket and
// the Windows pipe implement it; tests may use in-memory pairs.
#pragma once

#include <functional>
#include <memory>

#include "base/context.h"
#include "base/io.h"

namespace veltrin::ipc {

class Conn : public base::Reader, public base::Writer {
public:
  // One deadline for reads and writes; a read or write still blocked when it passes fails with
  // an error wrapping errors::ErrDeadlineExceeded.
  virtual Error SetDeadline(base::Clock::time_point deadline) = 0;
  // Ends the connection; pending and later reads and writes fail. Safe to call more than once.
  virtual void Close() = 0;
};

// The service's end: hands out one connection per caller.
class Listener {
public:
  virtual ~Listener() = default;
  // Waits for the next caller; fails once Close was called.
  virtual Result<std::unique_ptr<Conn>> Accept() = 0;
  // Wakes a blocked Accept and stops listening. Safe from any thread, more than once.
  virtual void Close() = 0;
};

// Opens a connection to the service within ctx (its deadline and cancellation bound the dial).
using Dialer = std::function<Result<std::unique_ptr<Conn>>(const base::Context& ctx)>;

}  // namespace veltrin::ipc
