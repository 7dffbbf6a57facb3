// The shipped catalogue files and the catalogue's decoding and fallback rules.
#include "i18n/catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace veltrin::i18n {
namespace {

// A failed load records a test failure and yields an empty Catalogue, so the caller's own checks
// then fail instead of the test crashing.
Catalogue loadOrEmpty(const ResourceLookup& overlay) {
  Result<Catalogue> r = Catalogue::Load(EmbeddedLocale, overlay);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? std::move(*r) : Catalogue();
}

// The catalogue as the program loads it: the base files with this system's wording laid over.
const Catalogue& shipped() {
  // A function-local static is loaded once per process, on first use, and all tests share it, so
  // they only read it.
  static const Catalogue c = loadOrEmpty(EmbeddedLocaleOverlay);
  return c;
}

// The base files alone: the wording of a build without an overlay.
const Catalogue& base() {
  // A null overlay loads the base files with nothing laid over them.
  static const Catalogue c = loadOrEmpty(nullptr);
  return c;
}

// The printf placeholders of a text, in order ("%d", "%s", "%%").
std::vector<std::string> placeholders(const std::string& text) {
  // The pattern matches flags, an optional width (* or digits), an optional precision, then a
  // letter or %. For example, "%-5.2f" is one match, and "100 %%" yields just "%%".
  static const std::regex verb(R"(%[-+# 0]*(\*|\d+)?(\.(\*|\d+)?)?[a-zA-Z%])");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), verb); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

TEST(ShippedCatalogue, HasTheTenLanguagesInOrder) {
  std::vector<std::string> codes, names;
  // The comma operator fills both vectors in one statement, in the order Languages() gives.
  for (const Language& l : Languages()) codes.emplace_back(l.code), names.emplace_back(l.name);
  EXPECT_EQ(codes, (std::vector<std::string>{"sv", "en", "nb", "da", "fi", "de", "es", "fr", "nl", "it"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Svenska", "English", "Norsk bokmål", "Dansk", "Suomi", "Deutsch",
                                             "Español", "Français", "Nederlands", "Italiano"}));
  for (const std::string& code : codes) EXPECT_TRUE(shipped().Has(code)) << code;
}

TEST(ShippedCatalogue, EveryLanguageHasTheEnglishKeysWithTheSamePlaceholders) {
  // The overlay can only replace texts of keys that already exist, so checking the shipped
  // catalogue too catches overlay wording that is empty, padded with white space or has different
  // placeholders.
  for (const Catalogue* catalogue : {&base(), &shipped()}) {
    const Catalogue::Texts& en = catalogue->All().at("en");
    // The 174 keys of the catalogue, with the device-limit text split into its plural pair, the
    // word for an unnamed device, the note of a sign-out the backend never heard of, the 29 texts
    // of the command-line client, the two elevation failures and the two texts of a build without
    // updates and a failed check.
    EXPECT_EQ(en.size(), 214u);
    // English is compared with itself as well, which applies the empty-text, white-space and
    // placeholder checks to it.
    for (const auto& [code, texts] : catalogue->All()) {
      std::set<std::string> missing, extra;
      for (const auto& [key, _] : en) {
        if (!texts.count(key)) missing.insert(key);
      }
      for (const auto& [key, text] : texts) {
        // Keys English lacks are only collected; they get none of the text checks.
        if (!en.count(key)) {
          extra.insert(key);
          continue;
        }
        EXPECT_FALSE(text.empty()) << code << " " << key;
        // An empty text gives npos here, so it fails this check as well as the empty one.
        EXPECT_EQ(text.find_first_not_of(" \t\n"), 0u) << code << " " << key << " starts with white space";
        EXPECT_EQ(text.find_last_not_of(" \t\n"), text.size() - 1) << code << " " << key << " ends with white space";
        // The vectors are compared in order, so "%d of %s" against "%s of %d" fails even though
        // both hold the same placeholders.
        EXPECT_EQ(placeholders(text), placeholders(en.at(key))) << code << " " << key << ": " << text;
      }
      // gtest evaluates the streamed message only when the check fails, so the set is non-empty
      // whenever its first element is read.
      EXPECT_TRUE(missing.empty()) << code << " lacks " << *missing.begin();
      EXPECT_TRUE(extra.empty()) << code << " has extra " << *extra.begin();
    }
  }
}

TEST(ShippedCatalogue, DatesAndMonths) {
  // Braced names are the fields that Date replaces.
  const std::map<std::string, std::string> formats = {
      {"sv", "{d} {month} {y}"},       {"en", "{d} {month} {y}"},  {"nb", "{d}. {month} {y}"},
      {"da", "{d}. {month} {y}"},      {"fi", "{d}. {month} {y}"}, {"de", "{d}. {month} {y}"},
      {"es", "{d} de {month} de {y}"}, {"fr", "{d} {month} {y}"},  {"nl", "{d} {month} {y}"},
      {"it", "{d} {month} {y}"},
  };
  for (const auto& [code, format] : formats) {
    EXPECT_EQ(*shipped().Find(code, "date.format"), format) << code;
    std::set<std::string> months;
    for (int m = 1; m <= 12; ++m) months.insert(*shipped().Find(code, "month." + std::to_string(m)));
    // Twelve distinct names in the set means no two months share a name.
    EXPECT_EQ(months.size(), 12u) << code << " repeats a month name";
  }
  // The Finnish month is the form used inside a date, as in "5. maaliskuuta 2025" in the lookup
  // tests.
  EXPECT_EQ(*shipped().Find("fi", "month.3"), "maaliskuuta");
}

// Texts whose English wording is fixed, and facts every translation must keep. They hold for
// the base files, which a build for Windows uses as they are.
TEST(BaseCatalogue, FixedTexts) {
  const std::map<std::string, std::string> english = {
      {"app.start_failed", "Could not start Veltrin."},
      {"device.fallback_name", "Windows PC"},
      {"login.totp", "Code from your authenticator app (6 digits)"},
      {"status.encrypted", "Your traffic is encrypted through Veltrin."},
      {"sub.today", "Expires today"},
      {"sub.days_left.one", "%d day left"},
      {"sub.days_left.other", "%d days left"},
      {"sub.valid_until", "valid until %s"},
      {"sub.expired_on", "expired %s"},
      {"banner.days.one", "%d day left on your subscription."},
      {"banner.days.other", "%d days left on your subscription."},
      {"date.format", "{d} {month} {y}"},
      {"err.server_status", "The server responded with error %d."},
      {"err.validation", "Invalid details (%s)."},
      {"err.unexpected_status", "Unexpected response from the server (%d)."},
      {"err.logged_out", "You have been logged out. Please log in again."},
      {"err.generic", "Something went wrong. Try again."},
      {"allow.text",
       "The server %s is not on this computer's list of allowed Veltrin servers. Do you want to add "
       "it? Windows will ask for administrator permission."},
      {"limit.text.other", "Your plan covers %d devices. Remove a device to use Veltrin on this computer."},
      {"settings.devices_of", "%d of %d"},
      {"settings.language_restart", "The language changes when Veltrin restarts."},
      {"settings.version", "Version %s"},
      {"update.available", "Version %s is available"},
      {"update.downloading", "Downloading version %s… %d %%"},
      {"update.required", "This version is no longer supported – update to %s"},
      {"update.installed", "Installed version: %s"},
      {"update.last_checked", "Last checked %s"},
      {"update.tray_text", "Version %s is available. Click to open Veltrin and update."},
      {"update.tray_menu", "Update to version %s"},
  };
  // The English texts must match word for word, placeholders included.
  for (const auto& [key, text] : english) EXPECT_EQ(*base().Find("en", key), text) << key;
  for (const Language& l : Languages()) {
    // Every language must contain this command text literally, preceded by ": ", however the rest
    // of the hint is worded.
    const std::string hint = *base().Find(l.code, "settings.kill_switch_hint");
    EXPECT_NE(hint.find(": veltrin-service.exe killswitch-off"), std::string::npos) << l.code << ": " << hint;
  }
}

// Serves in-memory file contents, keyed by language code, as a ResourceLookup.
struct FixtureFiles {
  std::map<std::string, std::string> files;
  ResourceLookup lookup() const {
    // The lambda captures this and returns views into files. The FixtureFiles must therefore
    // outlive every Load that uses the lookup, and its texts must not change meanwhile.
    return [this](std::string_view code) -> std::optional<std::string_view> {
      auto it = files.find(std::string(code));
      // An absent file gives "file does not exist" and ErrNotExist from Load for base files. For
      // an overlay it is allowed.
      if (it == files.end()) return std::nullopt;
      return std::string_view(it->second);
    };
  }
};

FixtureFiles allEmpty() {
  FixtureFiles f;
  // Every language starts with a valid empty object, so each case below breaks exactly one file.
  for (const Language& l : Languages()) f.files[std::string(l.code)] = "{}";
  return f;
}

TEST(CatalogueLoad, RefusesMissingAndUndecodableFiles) {
  struct Case {
    std::string code, file;  // file "" = absent
    std::string want;
  };
  // Only prefixes are compared, because rfind(want, 0) == 0 means "starts with". Where the cause
  // comes from the JSON parser, the expected text stops at the language code. The last two cases
  // cover trailing content after the object and three bytes placed before it.
  const std::vector<Case> cases = {
      {"de", "", "i18n de: file does not exist"},
      {"fi", "{\"a\": ", "i18n fi: "},
      {"it", "[\"a\"]", "i18n it: json: cannot unmarshal array into value of type map[string]string"},
      {"nl", "{\"a\": 1}", "i18n nl: key \"a\": json: cannot unmarshal number into value of type string"},
      {"sv", "{\"a\": null}", "i18n sv: key \"a\": json: cannot unmarshal null into value of type string"},
      {"en", "{} {}", "i18n en: "},
      {"es", "\xEF\xBB\xBF{}", "i18n es: "},
  };
  for (const Case& c : cases) {
    FixtureFiles f = allEmpty();
    if (c.file.empty()) {
      f.files.erase(c.code);
    } else {
      f.files[c.code] = c.file;
    }
    Result<Catalogue> r = Catalogue::Load(f.lookup());
    ASSERT_FALSE(r.ok()) << c.code;
    EXPECT_EQ(r.error().Text().rfind(c.want, 0), 0u) << r.error().Text();
    // The "xx" prefix stands in for any two-letter code. The message must carry a cause after
    // "i18n <code>: ".
    EXPECT_GT(r.error().Text().size(), std::string("i18n xx: ").size()) << "no cause in " << r.error().Text();
  }
  FixtureFiles absent = allEmpty();
  absent.files.erase("da");
  // errors::Is finds ErrNotExist through the "i18n da: " wrapping.
  EXPECT_TRUE(errors::Is(Catalogue::Load(absent.lookup()).error(), errors::ErrNotExist));
}

TEST(CatalogueLoad, OverlayReplacesTextsOfKnownKeysOnly) {
  FixtureFiles files = allEmpty();
  files.files["en"] = R"({"a": "A en", "b": "B en"})";
  files.files["de"] = R"({"a": "A de", "b": "B de"})";
  // The overlay has files only for en and fi. Languages without one keep their base texts.
  FixtureFiles overlay;  // no file for most languages
  overlay.files["en"] = R"({"a": "A en here"})";
  overlay.files["fi"] = "{}";
  Result<Catalogue> r = Catalogue::Load(files.lookup(), overlay.lookup());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // Only key "a" of the English overlay replaces its base text; "b" and the German texts keep
  // their base wording.
  EXPECT_EQ(*r->Find("en", "a"), "A en here");
  EXPECT_EQ(*r->Find("en", "b"), "B en");
  EXPECT_EQ(*r->Find("de", "a"), "A de");

  struct Case {
    std::string code, file, want;
  };
  const std::vector<Case> cases = {
      // A key the language lacks would appear in one system's catalogue only.
      {"en", R"({"c": "C"})", "i18n en: overlay: key \"c\" is not in the catalogue"},
      {"de", R"({"a": 1})", "i18n de: overlay: key \"a\": json: cannot unmarshal number into value of type string"},
      {"fi", "{\"a\": ", "i18n fi: overlay: "},
  };
  for (const Case& c : cases) {
    // Copying the FixtureFiles copies its map, so the lookup of bad reads its own files.
    FixtureFiles bad = overlay;
    bad.files[c.code] = c.file;
    Result<Catalogue> failed = Catalogue::Load(files.lookup(), bad.lookup());
    ASSERT_FALSE(failed.ok()) << c.code;
    EXPECT_EQ(failed.error().Text().rfind(c.want, 0), 0u) << failed.error().Text();
    EXPECT_GT(failed.error().Text().size(), std::string("i18n xx: overlay: ").size()) << failed.error().Text();
  }
}

// The fixture covers each fallback case: sv has keys English lacks ("c", "p"), de has an empty
// "a", and English month.3 contains field names, which lets the Date test show they are not
// replaced again.
Catalogue fixture() {
  FixtureFiles f = allEmpty();
  f.files["en"] = R"({"a": "A en", "b": "B en", "n": "%d of %d",
                      "date.format": "{month}/{d}/{y}", "month.3": "{y}{d}"})";
  f.files["sv"] = R"({"a": "A sv", "c": "C sv", "p": "100 %%"})";
  f.files["de"] = R"({"a": "", "b": "B de"})";
  Result<Catalogue> r = Catalogue::Load(f.lookup());
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? std::move(*r) : Catalogue();
}

TEST(CatalogueText, FallsBackToEnglishThenSwedishThenTheKey) {
  const Catalogue c = fixture();
  struct Case {
    const char* code;
    const char* key;
    std::vector<Arg> args;
    const char* want;
  };
  // A text is looked up in the requested language, then English, then Swedish, and an empty text
  // counts as missing. If none has it, the key itself becomes the format, so "key %d" with 5 gives
  // "key 5". With an argument, "%%" becomes "%" and the unused argument is appended as "%!(EXTRA
  // int=1)". A missing argument shows as "%!d(MISSING)".
  const std::vector<Case> cases = {
      {"de", "b", {}, "B de"},
      {"de", "a", {}, "A en"},  // empty text
      {"de", "c", {}, "C sv"},  // not in English
      {"fi", "a", {}, "A en"},
      {"xx", "a", {}, "A en"},
      {"de", "no.such.key", {}, "no.such.key"},
      {"de", "key %d", {5}, "key 5"},
      {"sv", "p", {}, "100 %%"},
      {"sv", "p", {1}, "100 %%!(EXTRA int=1)"},
      {"en", "n", {2, 3}, "2 of 3"},
      {"en", "n", {2}, "2 of %!d(MISSING)"},
  };
  for (const Case& t : cases) EXPECT_EQ(c.Text(t.code, t.key, t.args), t.want) << t.code << " " << t.key;
}

TEST(CatalogueDate, ReplacesTheFieldsInOnePass) {
  // The month text "{y}{d}" must come out as written, not be replaced again.
  EXPECT_EQ(fixture().Date("en", {2025, 3, 5}), "{y}{d}/5/2025");
  // No English month.4 exists, so the month falls back to its key, "month.4", just as Text does.
  EXPECT_EQ(fixture().Date("en", {2025, 4, 5}), "month.4/5/2025");
  EXPECT_EQ(shipped().Date("de", {2025, 12, 31}), "31. Dezember 2025");
  // French writes the first of the month as an ordinal, and only the first.
  EXPECT_EQ(shipped().Date("fr", {2025, 3, 1}), "1er mars 2025");
  EXPECT_EQ(shipped().Date("fr", {2025, 3, 11}), "11 mars 2025");
  EXPECT_EQ(shipped().Date("en", {2025, 3, 1}), "1 March 2025");
}

}  // namespace
}  // namespace veltrin::i18n
