/*
 * Holds the process-wide catalogue and current language, and turns keys, counts and instants into
 * text in that language. loaded() builds the catalogue once on first use and keeps any load error
 * for Load to report; lookups then run against an empty catalogue. The current code sits in a
 * Locale guarded by a shared_mutex: SetLocale writes it, and lookups that name no language read it
 * through Current.
 */
#include "i18n/i18n.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <shared_mutex>

namespace veltrin::i18n {
namespace {

struct Loaded {
  Catalogue catalogue;
  Error err;
};

// Written once, before any lookup can see it, and read-only afterwards.
const Loaded& loaded() {
  // A function-local static is initialised exactly once, even under concurrent first calls. On
  // failure an empty Catalogue is kept, so Find returns null and Text returns the key itself.
  static const Loaded l = [] {
    Result<Catalogue> c = Catalogue::Load(EmbeddedLocale, EmbeddedLocaleOverlay);
    if (!c) return Loaded{Catalogue(), c.error()};
    return Loaded{std::move(*c), Error()};
  }();
  return l;
}

const Catalogue& catalogue() { return loaded().catalogue; }

struct Locale {
  std::shared_mutex mu;
  // Stays "sv" until SetLocale is first called.
  std::string code = "sv";
};

// Built on first use, so that lookups from other files' static initialisers find it ready.
Locale& locale() {
  static Locale l;
  return l;
}

using std::chrono::seconds;
using std::chrono::sys_seconds;

// "<year>-MM-DD hh:mm:ss" as seconds of a clock that runs on local time.
sys_seconds parseCivil(const std::string& s) {
  using namespace std::chrono;
  // The last 15 characters are "-MM-DD hh:mm:ss" and all before them is the year, whatever its
  // width. For example, with 19 characters tail is 4: the year is s[0, 4) and the month starts at
  // s[5]. Strings shorter than 15 characters are not handled.
  const std::size_t tail = s.size() - 15;
  const auto field = [&](std::size_t at) { return std::stoi(s.substr(tail + at, 2)); };
  const year_month_day ymd{year{std::stoi(s.substr(0, tail))}, month{static_cast<unsigned>(field(1))},
                           day{static_cast<unsigned>(field(4))}};
  // The local wall-clock time is read as if it were UTC, so subtracting the real instant in
  // localOffset leaves the zone's offset.
  return sys_days{ymd} + hours{field(7)} + minutes{field(10)} + seconds{field(13)};
}

seconds localOffset(sys_seconds t) {
  using namespace std::chrono;
  // The system clock counts nanoseconds; instants outside its range take the offset at its ends.
  const sys_seconds clamped =
      std::clamp(t, ceil<seconds>(base::SystemTime::min()), floor<seconds>(base::SystemTime::max()));
  // FormatLocal is the one guarded reader of the C library's shared local-time buffer.
  return parseCivil(base::FormatLocal(clamped)) - clamped;
}

CivilDate zoneDate(sys_seconds t, const Zone& zone) {
  const seconds offset = zone.offset ? zone.offset(t) : localOffset(t);
  // Shifting by the offset and then flooring to whole days also gives the right day for instants
  // before the epoch.
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t + offset)};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

}  // namespace

Error Load() { return loaded().err; }

void SetLocale(std::string_view code) {
  // Whether the code is known is checked before the lock is taken; unknown codes fall back to
  // "en".
  const bool known = catalogue().Has(code);
  Locale& l = locale();
  std::unique_lock lock(l.mu);
  l.code = known ? std::string(code) : "en";
}

std::string Current() {
  Locale& l = locale();
  std::shared_lock lock(l.mu);
  return l.code;
}

bool HasKey(std::string_view code, std::string_view key) { return catalogue().Find(code, key) != nullptr; }

// An explicit code is passed on even when the catalogue lacks it, and Text then falls back from
// it.
std::string detail::Lookup(std::optional<std::string_view> code, std::string_view key, std::span<const Arg> args) {
  if (code) return catalogue().Text(*code, key, args);
  return catalogue().Text(Current(), key, args);
}

std::string N(std::string_view key, std::int64_t count) {
  // Current is read once, so the singular rule and the lookup use the same language even if
  // SetLocale runs in between. For example, count 0 in "fr" selects key + ".one".
  const std::string code = Current();
  return TL(code, std::string(key) + (Catalogue::Singular(code, count) ? ".one" : ".other"), count);
}

Zone Zone::UTC() { return Fixed(std::chrono::seconds(0)); }

Zone Zone::Fixed(std::chrono::seconds offset) {
  return Zone{[offset](sys_seconds) { return offset; }};
}

std::string Date(sys_seconds t, const Zone& zone) { return catalogue().Date(Current(), zoneDate(t, zone)); }

// Surrounding whitespace is trimmed, then the part before the first '_' or '-' is lowercased. For
// example, " NN_no " gives "nb", "de-AT" gives "de", and a language without a catalogue entry
// gives an empty string.
std::string Match(std::string_view tag) {
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!tag.empty() && space(tag.front())) tag.remove_prefix(1);
  while (!tag.empty() && space(tag.back())) tag.remove_suffix(1);
  std::string lang;
  for (char c : tag) {
    if (c == '_' || c == '-') break;
    lang += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The three Norwegian tags all map to "nb" without any catalogue check.
  if (lang == "nb" || lang == "nn" || lang == "no") return "nb";
  return !lang.empty() && catalogue().Has(lang) ? lang : std::string();
}

// Builds an Accept-Language value that puts the current language first, then English and Swedish
// at lower q-values; a language already listed first is not repeated.
std::string AcceptLanguage() {
  const std::string code = Current();
  if (code == "en") return "en, sv;q=0.5";
  if (code == "sv") return "sv, en;q=0.8";
  return code + ", en;q=0.8, sv;q=0.5";
}

}  // namespace veltrin::i18n
