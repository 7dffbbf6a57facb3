// Lookups in the current language over the compiled-in catalogue.
#include "i18n/i18n.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace veltrin::i18n {
namespace {

// Load() returns an error that is false on success; it is called again only to print a failure.
// The locale is process-wide, so TearDown puts back "sv", the language a fresh process starts
// with.
class Lookup : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(Load()) << Load().Text(); }
  void TearDown() override { SetLocale("sv"); }
};

base::SystemTime utc(int y, unsigned m, unsigned d, int hour = 12) {
  using namespace std::chrono;
  // The time defaults to noon UTC, which keeps the same calendar day under the ±2 and −5 hour
  // offsets used below.
  return sys_days{year{y} / month{m} / day{d}} + hours{hour};
}

TEST_F(Lookup, SetLocaleFallsBackToEnglish) {
  // Only an exact lowercase code of a shipped language is kept. Upper case, a region suffix, an
  // empty string or an unknown language all give "en"; normalising tags is Match's job.
  const std::map<std::string, std::string> cases = {
      {"de", "de"}, {"nb", "nb"}, {"sv", "sv"}, {"pt", "en"}, {"", "en"}, {"DE", "en"}, {"de-DE", "en"},
  };
  for (const auto& [code, want] : cases) {
    SetLocale(code);
    EXPECT_EQ(Current(), want) << code;
  }
}

TEST_F(Lookup, TextsInTheCurrentLanguage) {
  SetLocale("de");
  EXPECT_EQ(T("home.connect"), "Verbinden");
  EXPECT_EQ(T("settings.devices_of", 2, 5), "2 von 5");
  EXPECT_EQ(TL("fi", "sub.days_left.other", 3), "3 päivää jäljellä");
  // Without arguments the text comes back as stored, "%%" included. With arguments it is formatted
  // and "%%" becomes "%".
  EXPECT_EQ(TL("en", "update.downloading"), "Downloading version %s… %d %%");
  EXPECT_EQ(TL("en", "update.downloading", "1.4.0", 45), "Downloading version 1.4.0… 45 %");
  EXPECT_EQ(T("no.such.key"), "no.such.key");
  EXPECT_EQ(T("no key %d here", 7), "no key 7 here");
  EXPECT_EQ(T("settings.version"), "Version %s");
  // The unused second argument is appended as an EXTRA note after the formatted text.
  EXPECT_EQ(T("settings.version", "0.3.2", 1), "Version 0.3.2%!(EXTRA int=1)");
}

TEST_F(Lookup, PluralForms) {
  struct Case {
    const char* lang;
    const char* key;
    std::int64_t count;
    const char* want;
  };
  // N picks key.one or key.other by the language's plural rule and formats the count into it. A
  // key with neither text falls back to its own name: "no.such" with 1 becomes "no.such.one", and
  // the count is left over as EXTRA. German −1 takes the other form.
  const std::vector<Case> cases = {
      {"en", "sub.days_left", 0, "0 days left"},
      {"en", "sub.days_left", 1, "1 day left"},
      {"en", "sub.days_left", 2, "2 days left"},
      {"sv", "sub.days_left", 1, "1 dag kvar"},
      {"sv", "sub.days_left", 21, "21 dagar kvar"},
      {"fi", "sub.days_left", 1, "1 päivä jäljellä"},
      {"de", "sub.days_left", -1, "Noch -1 Tage"},
      {"en", "banner.days", 1, "1 day left on your subscription."},
      // A plan for a single device must not read "1 devices".
      {"en", "limit.text", 1, "Your plan covers 1 device. Remove a device to use Veltrin on this computer."},
      {"en", "limit.text", 5, "Your plan covers 5 devices. Remove a device to use Veltrin on this computer."},
      {"fi", "limit.text", 1,
       "Pakettisi kattaa 1 laitteen. Poista jokin laite, jotta voit käyttää Veltriniä tällä tietokoneella."},
      {"fi", "limit.text", 3,
       "Pakettisi kattaa 3 laitetta. Poista jokin laite, jotta voit käyttää Veltriniä tällä tietokoneella."},
      {"it", "limit.text", 1,
       "Il tuo piano include 1 dispositivo. Rimuovi un dispositivo per usare Veltrin su questo computer."},
      // French counts 0 as singular.
      {"fr", "banner.days", 0, "Il reste 0 jour à votre abonnement."},
      {"fr", "banner.days", 2, "Il reste 2 jours à votre abonnement."},
      {"de", "banner.days", 0, "Dein Abo läuft noch 0 Tage."},
      {"en", "no.such", 1, "no.such.one%!(EXTRA int=1)"},
  };
  for (const Case& c : cases) {
    SetLocale(c.lang);
    EXPECT_EQ(N(c.key, c.count), c.want) << c.lang << " " << c.key << " " << c.count;
  }
}

TEST_F(Lookup, DatesInEveryLanguage) {
  const std::map<std::string, std::string> cases = {
      {"sv", "5 mars 2025"},         {"en", "5 March 2025"}, {"nb", "5. mars 2025"},       {"da", "5. marts 2025"},
      {"fi", "5. maaliskuuta 2025"}, {"de", "5. März 2025"}, {"es", "5 de marzo de 2025"}, {"fr", "5 mars 2025"},
      {"nl", "5 maart 2025"},        {"it", "5 marzo 2025"},
  };
  for (const auto& [lang, want] : cases) {
    SetLocale(lang);
    EXPECT_EQ(Date(utc(2025, 3, 5), Zone::UTC()), want) << lang;
  }
}

TEST_F(Lookup, DateTakesTheDayInTheZone) {
  SetLocale("en");
  const base::SystemTime lateEvening = utc(2024, 12, 31, 23);
  EXPECT_EQ(Date(lateEvening, Zone::UTC()), "31 December 2024");
  // 23:00 UTC on 31 December is 01:00 on 1 January at +2, so the year changes too.
  EXPECT_EQ(Date(lateEvening, Zone::Fixed(std::chrono::hours(2))), "1 January 2025");
  EXPECT_EQ(Date(utc(2025, 1, 1, 1), Zone::Fixed(std::chrono::hours(-5))), "31 December 2024");
  // An instant before 1970 must also give its day.
  EXPECT_EQ(Date(utc(1969, 7, 20), Zone::UTC()), "20 July 1969");
  // Beyond the nanosecond clock: a plan that runs until the end of year 9999.
  using namespace std::chrono;
  const sys_seconds lifetime = sys_days{year{9999} / 12 / 31} + hours{23} + minutes{59};
  EXPECT_EQ(Date(lifetime, Zone::UTC()), "31 December 9999");
  const std::string farLocal = Date(lifetime);
  // The local zone may push the last minute of 9999 into the next year.
  EXPECT_TRUE(farLocal == "31 December 9999" || farLocal == "1 January 10000") << farLocal;
  // The local zone is whatever the machine has: the day is one of three around the instant.
  const std::string local = Date(utc(2025, 6, 15));
  EXPECT_TRUE(local == "14 June 2025" || local == "15 June 2025" || local == "16 June 2025") << local;
}

TEST_F(Lookup, MatchLanguageTags) {
  const std::map<std::string, std::string> cases = {
      {"nb-NO", "nb"},    {"nn_NO", "nb"}, {"NO", "nb"},          {"no-no", "nb"}, {"Nb_nO", "nb"}, {"SV_SE", "sv"},
      {" sv-FI\t", "sv"}, {"de-AT", "de"}, {"fi_FI.UTF-8", "fi"}, {"en", "en"},    {"pt-BR", ""},   {"", ""},
      {"   ", ""},        {"-sv", ""},     {"zh-Hans-CN", ""},    {"svenska", ""},
  };
  for (const auto& [tag, want] : cases) EXPECT_EQ(Match(tag), want) << "tag '" << tag << "'";
}

TEST_F(Lookup, AcceptLanguageFollowsTheCurrentLanguage) {
  const std::map<std::string, std::string> cases = {
      {"en", "en, sv;q=0.5"},
      {"sv", "sv, en;q=0.8"},
      {"de", "de, en;q=0.8, sv;q=0.5"},
      {"fi", "fi, en;q=0.8, sv;q=0.5"},
  };
  for (const auto& [lang, want] : cases) {
    SetLocale(lang);
    EXPECT_EQ(AcceptLanguage(), want) << lang;
  }
}

// Lookups from background tasks while the language changes see one language or the other,
// never a mix or a torn value.
TEST_F(Lookup, ConcurrentReadersAndWriter) {
  SetLocale("de");
  std::atomic<bool> stop = false;
  std::atomic<int> bad = 0;
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    // The header and the text are read separately, so one may come from German and the other from
    // Finnish. Each must still be whole and in one of the two languages.
    readers.emplace_back([&] {
      while (!stop) {
        const std::string header = AcceptLanguage();
        const std::string text = T("home.connect");
        if (header != "de, en;q=0.8, sv;q=0.5" && header != "fi, en;q=0.8, sv;q=0.5") ++bad;
        if (text != "Verbinden" && text != "Yhdistä") ++bad;
      }
    });
  }
  // Odd i gives "de" and even gives "fi", so the last call, i = 19999, leaves German set.
  for (int i = 0; i < 20000; ++i) SetLocale(i % 2 ? "de" : "fi");
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad, 0);
}

TEST(SystemLanguages, ReadsTheLocaleVariables) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::vector<std::string> want;
  };
  // LC_ALL decides alone when set and non-empty; LC_MESSAGES does the same when LC_ALL is unset or
  // empty. Otherwise the LANGUAGE list comes first and LANG is added after it. C and POSIX give no
  // language. The codeset and "@" modifier are dropped, "_" becomes "-", and empty or repeated
  // entries are removed.
  const std::vector<Case> cases = {
      {{}, {}},
      {{{"LANG", "sv_SE.UTF-8"}}, {"sv-SE"}},
      {{{"LANGUAGE", "fi:en_GB"}, {"LANG", "de_DE.UTF-8"}}, {"fi", "en-GB", "de-DE"}},
      {{{"LC_ALL", "nb_NO.UTF-8"}, {"LC_MESSAGES", "da_DK"}, {"LANG", "de_DE"}}, {"nb-NO"}},
      {{{"LC_MESSAGES", "fr_FR@euro"}, {"LANG", "de_DE"}}, {"fr-FR"}},
      {{{"LC_ALL", ""}, {"LANG", "it_IT"}}, {"it-IT"}},
      {{{"LANG", "C.UTF-8"}}, {}},
      {{{"LC_ALL", "POSIX"}, {"LANG", "sv_SE"}}, {}},
      {{{"LANGUAGE", "sv::sv_SE:sv"}, {"LANG", "sv_SE.UTF-8"}}, {"sv", "sv-SE"}},
  };
  for (const Case& c : cases) {
    // Unset variables give nullopt, which keeps them apart from a variable set to "", as in the
    // empty LC_ALL case.
    const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(SystemLanguages(env), c.want);
  }
}

}  // namespace
}  // namespace veltrin::i18n
