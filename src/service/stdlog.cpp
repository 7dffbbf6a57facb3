/*
 * Keeps one process-wide sink behind one mutex; with no sink set, messages go to standard error as
 * timestamped lines.
 */
#include "service/stdlog.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/timefmt.h"
#include "service/filelog.h"

namespace veltrin::service {

namespace {

// Function-local statics, so the lock and the sink exist on first use whatever the order of static
// initialisation.
std::mutex& sinkMu() {
  static std::mutex mu;
  return mu;
}
StdLogSink& sink() {
  static StdLogSink s;
  return s;
}

}  // namespace

void SetStdLogSink(StdLogSink s) {
  std::lock_guard lk(sinkMu());
  sink() = std::move(s);
}

void StdLog(std::string message) {
  message = scrubLog(message);
  std::lock_guard lk(sinkMu());
  if (sink()) {
    sink()(message);
    return;
  }
  std::string line = base::FormatLocal(std::chrono::system_clock::now()) + " " + message;
  if (line.back() != '\n') line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace veltrin::service
