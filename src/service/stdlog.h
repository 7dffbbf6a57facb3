// The process's standard log and the message formatter shared by every log of the service.
// StdLog lines go to one process-wide sink: standard error until the host points it at the ring
// log. Sprintf understands the verbs the service's messages use (%s %v %w %d %q %x %f %%).
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace veltrin::service {

// One argument of Sprintf, held as what the verbs need of it.
class FormatArg {
public:
  enum class Kind { Text, Signed, Unsigned, Bool, Float };

  FormatArg(std::string_view s) : kind_(Kind::Text), text_(s) {}    // NOLINT(implicit)
  FormatArg(const char* s) : kind_(Kind::Text), text_(s ? s : "") {}  // NOLINT(implicit)
  FormatArg(const std::string& s) : kind_(Kind::Text), text_(s) {}   // NOLINT(implicit)
  FormatArg(const std::filesystem::path& p) : kind_(Kind::Text), text_(p.string()) {}  // NOLINT(implicit)
  // An error prints as its text; an empty error as "<nil>".
  FormatArg(const Error& e) : kind_(Kind::Text), text_(e ? e.Text() : "<nil>") {}  // NOLINT(implicit)
  FormatArg(bool b) : kind_(Kind::Bool), text_(b ? "true" : "false") {}            // NOLINT(implicit)
  FormatArg(double f);                                                           // NOLINT(implicit)
  template <std::signed_integral T>
  FormatArg(T v) : kind_(Kind::Signed), i_(v), text_(std::to_string(v)) {}  // NOLINT(implicit)
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  FormatArg(T v) : kind_(Kind::Unsigned), u_(v), text_(std::to_string(v)) {}  // NOLINT(implicit)
  // A duration prints like "1.5s", "250ms" or "1h2m0s".
  template <class Rep, class Period>
  FormatArg(std::chrono::duration<Rep, Period> d)  // NOLINT(implicit)
      : FormatArg(durationText(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()), 0) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  long long signedValue() const { return i_; }
  unsigned long long unsignedValue() const { return u_; }
  double floatValue() const { return f_; }

private:
  FormatArg(std::string text, int) : kind_(Kind::Text), text_(std::move(text)) {}
  static std::string durationText(long long ns);
  Kind kind_;
  long long i_ = 0;
  unsigned long long u_ = 0;
  double f_ = 0;
  std::string text_;
};

// Formats like Go's fmt.Sprintf for the supported verbs: %s %v %w (text of any argument), %d
// (integers, with width and a 0 flag), %x (integers in hex, text as hex bytes), %q (quoted,
// escaped text), %f and %.Nf (floats), %%. A wrong or missing argument shows as "%!d(...)" or
// "%!d(MISSING)" instead of failing.
std::string formatArgs(std::string_view format, std::span<const FormatArg> args);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  const std::array<FormatArg, sizeof...(A)> list{FormatArg(args)...};
  return formatArgs(format, list);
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
