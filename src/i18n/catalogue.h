// The locale catalogue: the supported languages in display order and, per language, the map
// from dotted key to text, decoded once from the compiled-in resource files.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/format.h"
#include "base/result.h"

namespace veltrin::i18n {

using base::Arg;
using base::Format;

struct Language {
  std::string_view code;
  std::string_view name;  // the language's own name for itself
};

// The supported languages in the order of the settings dialog's list.
std::span<const Language> Languages();

// The bytes of a language's resource file "locales/<code>.json", or nothing when it is absent.
using ResourceLookup = std::function<std::optional<std::string_view>(std::string_view code)>;

// A calendar day.
struct CivilDate {
  long long year = 0;
  unsigned month = 0;  // 1 to 12
  unsigned day = 0;    // 1 to 31
};

class Catalogue {
public:
  using Texts = std::map<std::string, std::string, std::less<>>;

  // Decodes the file of every supported language. A missing file or one that is not a JSON
  // object of strings fails with "i18n <code>: <cause>" (a missing file wraps ErrNotExist).
  // The overlay, when given, holds the operating system's wording of some texts: each of its
  // files (absent ones are skipped) replaces texts of keys that the language's file already has;
  // a file that does not decode, or a key the language lacks, fails with
  // "i18n <code>: overlay: <cause>".
  static Result<Catalogue> Load(const ResourceLookup& resources, const ResourceLookup& overlay = nullptr);
  // Decodes one resource file: a JSON object whose every member is a string.
  static Result<Texts> Decode(std::string_view file);

  bool Has(std::string_view code) const { return langs_.find(code) != langs_.end(); }
  // The text of key in language code, or null when either is absent.
  const std::string* Find(std::string_view code, std::string_view key) const;
  // The text of key for language code by the fallback chain: the code's own non-empty text,
  // else the English text, else the Swedish text, else key. With arguments it is then a format
  // for them; without, it is returned unchanged.
  std::string Text(std::string_view code, std::string_view key, std::span<const Arg> args) const;
  // The day written by the text of "date.format" in language code, with "{d}" (day without
  // leading zero; French writes the first as "1er"), "{month}" (the text of "month.<n>") and
  // "{y}" (year) replaced in one pass: a replacement is never searched again.
  std::string Date(std::string_view code, const CivilDate& date) const;
  // True when count takes a text's ".one" form in language code: a count of 1, and in French
  // also 0 ("0 jour").
  static bool Singular(std::string_view code, long long count);
  // Every language's texts, by code.
  const std::map<std::string, Texts, std::less<>>& All() const { return langs_; }

private:
  std::map<std::string, Texts, std::less<>> langs_;
};

// The resource files compiled into the program (generated at build time).
std::optional<std::string_view> EmbeddedLocale(std::string_view code);
// The overlay files of the operating system the program was built for, when it has any.
std::optional<std::string_view> EmbeddedLocaleOverlay(std::string_view code);
// The name of that system's overlay ("linux"), or empty when the base files are used as they are.
std::string_view EmbeddedOverlayName();

}  // namespace veltrin::i18n
