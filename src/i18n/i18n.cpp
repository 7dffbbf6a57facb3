#include "i18n/i18n.h"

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
  static const Loaded l = [] {
    Result<Catalogue> c = Catalogue::Load(EmbeddedLocale);
    if (!c) return Loaded{Catalogue(), c.error()};
    return Loaded{std::move(*c), Error()};
  }();
  return l;
}

const Catalogue& catalogue() { return loaded().catalogue; }

std::shared_mutex currentMu;
std::string current = "sv";

CivilDate localDate(base::SystemTime t) {
  // FormatLocal is the one guarded reader of the C library's shared local-time buffer.
  const std::string s = base::FormatLocal(t);  // "<year>-MM-DD hh:mm:ss"
  const std::size_t tail = s.size() - 15;
  return {std::stoll(s.substr(0, tail)), static_cast<unsigned>(std::stoi(s.substr(tail + 1, 2))),
          static_cast<unsigned>(std::stoi(s.substr(tail + 4, 2)))};
}

CivilDate zoneDate(base::SystemTime t, const Zone& zone) {
  if (!zone.offset) return localDate(t);
  const auto local = t + zone.offset(t);
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(local)};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

}  // namespace

Error Load() { return loaded().err; }

void SetLocale(std::string_view code) {
  const bool known = catalogue().Has(code);
  std::unique_lock lock(currentMu);
  current = known ? std::string(code) : "en";
}

std::string Current() {
  std::shared_lock lock(currentMu);
  return current;
}

std::string detail::Lookup(std::optional<std::string_view> code, std::string_view key, std::span<const Arg> args) {
  if (code) return catalogue().Text(*code, key, args);
  return catalogue().Text(Current(), key, args);
}

std::string N(std::string_view key, std::int64_t count) {
  return T(std::string(key) + (count == 1 ? ".one" : ".other"), count);
}

Zone Zone::UTC() { return Fixed(std::chrono::seconds(0)); }

Zone Zone::Fixed(std::chrono::seconds offset) {
  return Zone{[offset](base::SystemTime) { return offset; }};
}

std::string Date(base::SystemTime t, const Zone& zone) { return catalogue().Date(Current(), zoneDate(t, zone)); }

std::string Match(std::string_view tag) {
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!tag.empty() && space(tag.front())) tag.remove_prefix(1);
  while (!tag.empty() && space(tag.back())) tag.remove_suffix(1);
  std::string lang;
  for (char c : tag) {
    if (c == '_' || c == '-') break;
    lang += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (lang == "nb" || lang == "nn" || lang == "no") return "nb";
  return !lang.empty() && catalogue().Has(lang) ? lang : std::string();
}

std::string AcceptLanguage() {
  const std::string code = Current();
  if (code == "en") return "en, sv;q=0.5";
  if (code == "sv") return "sv, en;q=0.8";
  return code + ", en;q=0.8, sv;q=0.5";
}

}  // namespace veltrin::i18n
