// Text lookup in the current language: the compiled-in catalogue of ten languages, the current
// language (guarded by a reader/writer lock), fallback to English, Swedish and finally the key,
// plural and date forms, language-tag matching and the Accept-Language header.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/format.h"
#include "base/timefmt.h"
#include "i18n/catalogue.h"

namespace veltrin::i18n {

using base::Arg;
using base::Format;

// Loads the compiled-in catalogue (the first lookup does so too) and returns the outcome of
// that one load. A non-empty error ("i18n <code>: <cause>") is fatal for the program: it must
// report it and stop. After a failed load every lookup gives its key.
Error Load();

// The current language becomes code when the catalogue has it, otherwise "en".
void SetLocale(std::string_view code);
// The current language code; "sv" until SetLocale is called.
std::string Current();

// True when the catalogue of language code has key (whatever its text).
bool HasKey(std::string_view code, std::string_view key);

namespace detail {
std::string Lookup(std::optional<std::string_view> code, std::string_view key, std::span<const Arg> args);
}  // namespace detail

// The text of key in language code: the code's own non-empty text, else the English text,
// else the Swedish one, else the key itself. With arguments the text is a format for them
// (see Format); without, it is returned unchanged, so "%%" stays doubled.
template <class... A>
std::string TL(std::string_view code, std::string_view key, const A&... args) {
  const std::array<Arg, sizeof...(A)> list{Arg(args)...};
  return detail::Lookup(code, key, list);
}

// TL in the current language.
template <class... A>
std::string T(std::string_view key, const A&... args) {
  const std::array<Arg, sizeof...(A)> list{Arg(args)...};
  return detail::Lookup(std::nullopt, key, list);
}

// The plural form: key + ".one" for a count of 1 (in French also 0), key + ".other" otherwise,
// formatted with count.
std::string N(std::string_view key, std::int64_t count);

// A time zone for Date: its offset from UTC at a given instant. The empty Zone is the local zone.
struct Zone {
  std::function<std::chrono::seconds(std::chrono::sys_seconds)> offset;

  static Zone UTC();
  static Zone Fixed(std::chrono::seconds offset);
};

// The calendar day of t in zone, written by "date.format" with "{d}" (day without leading zero,
// "1er" in French), "{month}" (the text of "month.<n>") and "{y}" (year) replaced in one pass.
// Whole seconds reach far beyond the system clock's range (a plan valid until year 9999); the
// local zone's offset there is the one at the end of the clock's range.
std::string Date(std::chrono::sys_seconds t, const Zone& zone = {});
template <class Duration>
std::string Date(std::chrono::time_point<std::chrono::system_clock, Duration> t, const Zone& zone = {}) {
  return Date(std::chrono::floor<std::chrono::seconds>(t), zone);
}

// The supported code for a language tag ("sv_SE", "de-AT", "NO"), or empty. Norwegian
// Bokmål, Nynorsk and plain Norwegian all give "nb".
std::string Match(std::string_view tag);

// The Accept-Language header for the current language, with English and Swedish as fallbacks.
std::string AcceptLanguage();

// Reads one environment variable; nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The user's interface languages as tags ("sv-SE"), most preferred first: the entries of
// LANGUAGE, then the locale that governs messages (the first set of LC_ALL, LC_MESSAGES, LANG).
// Code sets and modifiers are dropped; "C" and "POSIX" name no language and are skipped.
std::vector<std::string> SystemLanguages(const EnvLookup& env);
// SystemLanguages over the process environment.
std::vector<std::string> SystemLanguages();

}  // namespace veltrin::i18n
