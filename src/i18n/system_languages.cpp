/*
 * Builds the user's preferred language tags from environment variables, read through an EnvLookup
 * so that tests can supply their own. The colon-separated entries of LANGUAGE come first, then the
 * first non-empty value of LC_ALL, LC_MESSAGES and LANG. Every name passes through tagOf and add,
 * which drop names without a language and repeated tags.
 */
#include <algorithm>
#include <cstdlib>

#include "i18n/i18n.h"

namespace veltrin::i18n {
namespace {

// "sv_SE.UTF-8@euro" -> "sv-SE"; empty for "C", "POSIX" and empty names.
std::string tagOf(std::string_view locale) {
  // Cutting at the first "." or "@" removes both the code set and the modifier, so "de_AT@euro"
  // becomes "de-AT".
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

void add(std::vector<std::string>& tags, std::string_view locale) {
  std::string tag = tagOf(locale);
  // A repeated tag keeps its first position, which is the more preferred one.
  if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
}

}  // namespace

std::vector<std::string> SystemLanguages(const EnvLookup& env) {
  std::vector<std::string> tags;
  if (std::optional<std::string> list = env("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      add(tags, rest.substr(0, colon));
      // An empty entry such as the middle of "sv::en" yields an empty tag, and add skips it.
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  // The first of these that is set decides the messages locale, as the C library does.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string> value = env(name);
    // An empty value counts as unset, so the search goes on to the next variable.
    if (value && !value->empty()) {
      add(tags, *value);
      break;
    }
  }
  return tags;
}

std::vector<std::string> SystemLanguages() {
  return SystemLanguages([](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

}  // namespace veltrin::i18n
