// The process's standard log and the message formatter shared by every log of the service.
// StdLog lines go to one process-wide sink: standard error until the host points it at the ring
// log.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/format.h"

namespace veltrin::service {

// Formats like Go's fmt.Sprintf (base::Format); an error argument prints as its text.
template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  const std::array<base::Arg, sizeof...(A)> list{base::Arg(args)...};
  return base::Format(format, list);
}

// Receives each standard-log message (redacted, without a line feed).
using StdLogSink = std::function<void(std::string_view message)>;

// Replaces the process-wide sink; an empty sink restores standard error. Safe from any thread.
void SetStdLogSink(StdLogSink sink);

// Passes message through scrubLog to the current sink. Standard error gets a local-time prefix
// and a line feed. Safe from any thread; a sink runs under the sink lock and must not log.
void StdLog(std::string message);

template <class... A>
void StdLogf(std::string_view format, const A&... args) {
  StdLog(Sprintf(format, args...));
}

}  // namespace veltrin::service
