// A small printf-style formatter over a list of argument values, safe with any format text:
// a verb without an argument, a verb of the wrong type or surplus arguments are written into
// the result the way Go's fmt does ("%!s(MISSING)", "%!d(string=x)", "%!(EXTRA int=1)").
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/errors.h"

namespace veltrin::base {

template <class T>
concept FormatInteger =
    std::integral<T> && !std::same_as<std::remove_cv_t<T>, bool> && !std::same_as<std::remove_cv_t<T>, char> &&
    !std::same_as<std::remove_cv_t<T>, char8_t> && !std::same_as<std::remove_cv_t<T>, char16_t> &&
    !std::same_as<std::remove_cv_t<T>, char32_t> && !std::same_as<std::remove_cv_t<T>, wchar_t>;

// One argument of a format: a text, a signed or unsigned integer, or a floating-point number.
class Arg {
public:
  using Value = std::variant<std::string, std::int64_t, std::uint64_t, double>;

  Arg(std::string_view s) : value_(std::string(s)) {}      // NOLINT(implicit)
  Arg(const std::string& s) : value_(s) {}                 // NOLINT(implicit)
  Arg(const char* s) : value_(std::string(s ? s : "")) {}  // NOLINT(implicit)
  template <FormatInteger I>
  Arg(I v) {  // NOLINT(implicit)
    if constexpr (std::is_signed_v<I>) {
      value_ = static_cast<std::int64_t>(v);
    } else {
      value_ = static_cast<std::uint64_t>(v);
    }
  }
  template <std::floating_point F>
  Arg(F v) : value_(static_cast<double>(v)) {}  // NOLINT(implicit)
  // An error as its text, as Go prints it: "<nil>" for none.
  Arg(const Error& e) : value_(e ? e.Text() : std::string("<nil>")) {}  // NOLINT(implicit)
  Arg(const std::filesystem::path& p) : value_(p.string()) {}           // NOLINT(implicit)

  const Value& value() const { return value_; }

private:
  Value value_;
};

// Formats `format` with `args` in order. Verbs: %s %q %x %X for texts; %d %b %o %x %X %c for
// integers; %f %F %e %E %g %G for numbers; %v for any; %% for a percent sign. Flags "+- #0",
// a width and a precision ("*" takes them from the arguments) are honoured; widths and
// precisions above kMaxWidth are refused ("%!(BADWIDTH)", "%!(BADPREC)"). Never reads an
// argument that was not given and never fails.
std::string Format(std::string_view format, std::span<const Arg> args);

inline constexpr int kMaxWidth = 1000;

}  // namespace veltrin::base
