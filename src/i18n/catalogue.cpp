/*
 * Loads the per-language text maps and answers lookups on them. Load decodes each language of
 * kLanguages through the resource lookup, lays the optional overlay over it and keeps the result
 * in langs_; Find, Text and Date only read langs_ after that. Text falls back from the asked
 * language to English, then Swedish, then the key itself, and Date and Singular also consult the
 * small kGrammar table for rules that a text cannot express.
 */
#include "i18n/catalogue.h"

#include <algorithm>
#include <iterator>

#include "base/json.h"

namespace veltrin::i18n {
namespace {

// Load walks this array in order, so every code listed here must have a resource file or the whole
// load fails.
constexpr Language kLanguages[] = {
    {"sv", "Svenska"}, {"en", "English"}, {"nb", "Norsk bokmål"}, {"da", "Dansk"},      {"fi", "Suomi"},
    {"de", "Deutsch"}, {"es", "Español"}, {"fr", "Français"},     {"nl", "Nederlands"}, {"it", "Italiano"},
};

// Grammar that a text cannot carry by itself: whether 0 takes the singular, and the mark that
// makes the first day of a month an ordinal.
struct Grammar {
  std::string_view code;
  bool zeroIsSingular;
  std::string_view firstDayMark;
};

// Languages absent from this table get null from grammar(): 0 then takes the plural and the first
// day gets no mark.
constexpr Grammar kGrammar[] = {
    {"fr", true, "er"},  // "0 jour restant", "1er mars"
};

const Grammar* grammar(std::string_view code) {
  auto it = std::find_if(std::begin(kGrammar), std::end(kGrammar), [&](const Grammar& g) { return g.code == code; });
  return it == std::end(kGrammar) ? nullptr : it;
}

}  // namespace

std::span<const Language> Languages() { return kLanguages; }

// For example ("fr", 0) gives true, ("en", 0) gives false and ("fr", 2) gives false; negative
// counts always take the plural.
bool Catalogue::Singular(std::string_view code, long long count) {
  if (count == 1) return true;
  const Grammar* g = grammar(code);
  return count == 0 && g && g->zeroIsSingular;
}

Result<Catalogue::Texts> Catalogue::Decode(std::string_view file) {
  Result<base::Json> j = base::ParseJSON(file);
  if (!j) return j.error();
  if (!j->is_object()) return base::TypeMismatch(*j, "map[string]string");
  Texts texts;
  // Members are checked in order, and the first one that is not a string stops decoding with an
  // error naming its key.
  for (const auto& [key, value] : j->items()) {
    if (!value.is_string()) return errors::Wrap(base::TypeMismatch(value, "string"), "key \"" + key + "\"");
    texts.emplace(key, value.get<std::string>());
  }
  return texts;
}

Result<Catalogue> Catalogue::Load(const ResourceLookup& resources, const ResourceLookup& overlay) {
  Catalogue c;
  for (const Language& lang : kLanguages) {
    const std::string context = "i18n " + std::string(lang.code);
    std::optional<std::string_view> file = resources(lang.code);
    if (!file) return errors::Wrap(errors::ErrNotExist, context);
    Result<Texts> texts = Decode(*file);
    if (!texts) return errors::Wrap(texts.error(), context);
    // A null overlay function is never called, and a lookup that returns nothing leaves the
    // language's own texts as decoded.
    if (std::optional<std::string_view> over = overlay ? overlay(lang.code) : std::nullopt) {
      Result<Texts> replaced = Decode(*over);
      if (!replaced) return errors::Wrap(replaced.error(), context + ": overlay");
      // The first overlay key missing from the base file fails the whole Load; c is then dropped,
      // so no partly built catalogue is returned.
      for (auto& [key, text] : *replaced) {
        auto it = texts->find(key);
        // A key of its own would be a text no other language has: most likely a misspelt key.
        if (it == texts->end()) return errors::New(context + ": overlay: key \"" + key + "\" is not in the catalogue");
        it->second = std::move(text);
      }
    }
    c.langs_.emplace(lang.code, std::move(*texts));
  }
  return c;
}

const std::string* Catalogue::Find(std::string_view code, std::string_view key) const {
  auto lang = langs_.find(code);
  if (lang == langs_.end()) return nullptr;
  auto text = lang->second.find(key);
  return text == lang->second.end() ? nullptr : &text->second;
}

// Only the asked language's empty text triggers fallback: an empty English text is returned as it
// is, and Swedish is tried only when English lacks the key.
std::string Catalogue::Text(std::string_view code, std::string_view key, std::span<const Arg> args) const {
  const std::string* text = Find(code, key);
  if (!text || text->empty()) text = Find("en", key);
  if (!text) text = Find("sv", key);
  const std::string_view chosen = text ? std::string_view(*text) : key;
  // Format runs only when there are arguments, so braces in a text looked up without arguments
  // stay literal.
  return args.empty() ? std::string(chosen) : Format(chosen, args);
}

std::string Catalogue::Date(std::string_view code, const CivilDate& date) const {
  const std::string format = Text(code, "date.format", {});
  const Grammar* g = grammar(code);
  // All three replacements are built up front, and the month name goes through Text, so it gets
  // the same fallback chain as the format.
  const std::pair<std::string_view, std::string> fields[] = {
      {"{d}", std::to_string(date.day) + std::string(date.day == 1 && g ? g->firstDayMark : "")},
      {"{month}", Text(code, "month." + std::to_string(date.month), {})},
      {"{y}", std::to_string(date.year)},
  };
  const std::string_view rest = format;
  std::string out;
  // At each position the three placeholders are tried; a match appends its replacement and skips
  // the placeholder, otherwise one byte is copied. For example, the format "{d} {month} {y}" with
  // day 1 and month 3 in "fr" yields "1er", a space, the text of "month.3", a space and the year.
  // Output is never rescanned.
  for (std::size_t i = 0; i < format.size();) {
    auto field = std::find_if(std::begin(fields), std::end(fields),
                              [&](const auto& f) { return rest.substr(i).starts_with(f.first); });
    if (field == std::end(fields)) {
      out += format[i++];
    } else {
      out += field->second;
      i += field->first.size();
    }
  }
  return out;
}

}  // namespace veltrin::i18n
