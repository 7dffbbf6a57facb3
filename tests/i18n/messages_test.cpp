// Errors, subscription, tunnel health and traffic as the user reads them.
#include "i18n/messages.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace veltrin::i18n {
namespace {

// Every test starts with the catalogues loaded. Load returns an error value that is empty on
// success, so ASSERT_FALSE stops the test if loading fails. TearDown puts the locale back to
// Swedish so a language chosen by one test does not carry into the next.
class Messages : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(Load()); }
  void TearDown() override { SetLocale("sv"); }
};

// An empty lang stands for a backend error whose text is in an unknown language. The cases below
// show that such text is shown only when the code has no catalogue entry of its own.
api::Error apiError(api::ErrorKind kind, int status, std::string code, std::string message, std::string lang = "") {
  api::Error e(kind, status, std::move(code), std::move(message));
  e.Lang = std::move(lang);
  return e;
}

// The text is chosen by the innermost error the wrap chain carries, and context such as "load
// servers" never shows. An empty Error gives an empty string, and an error with nothing
// recognisable inside gives err.generic.
TEST_F(Messages, AnyErrorByWhatItWraps) {
  SetLocale("en");
  struct Case {
    Error err;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Error(), ""},
      {errors::Wrap(apiError(api::KindNetwork, 0, "", "timeout").Value(), "load servers"), T("err.network")},
      {errors::Wrap(ipc::NewServiceError("tunnel_timeout", "after 60s"), "connect"), T("svc.tunnel_timeout")},
      {errors::Wrap(ipc::ErrServiceNotRunning, "status"), T("svc.not_running")},
      {errors::New("boom"), T("err.generic")},
  };
  for (const Case& c : cases) EXPECT_EQ(Message(c.err), c.want) << c.err.Text();
  // Pins the English wording of this key, so a catalogue edit to it fails here.
  EXPECT_EQ(T("svc.not_running"), "The Veltrin service is not running. Restart the computer or reinstall Veltrin.");
}

// Backend text wins only when its lang equals the interface language, or when the code has no
// catalogue entry (plan_locked). HTTP kinds split by status: 500 and 503 give err.server_down, and
// other statuses such as 404 and 499 get a sentence with the number. An unknown kind (9) falls
// back to err.decoding.
TEST_F(Messages, BackendErrorsByKindAndLanguage) {
  struct Case {
    const char* ui;
    api::Error err;
    std::string want;
  };
  const std::vector<Case> cases = {
      // The backend's own text when it is in the interface language.
      {"en", apiError(api::KindAPI, 401, "invalid_credentials", "No such user.", "en"), "No such user."},
      {"de", apiError(api::KindAPI, 401, "invalid_credentials", "No such user.", "en"),
       TL("de", "err.invalid_credentials")},
      {"de", apiError(api::KindAPI, 409, "plan_locked", "Plan is locked.", "en"), "Plan is locked."},
      {"sv", apiError(api::KindAPI, 409, "plan_locked", "Planen är låst."), "Planen är låst."},
      {"en", apiError(api::KindAPI, 401, "invalid_credentials", "Fel lösenord."), TL("en", "err.invalid_credentials")},
      {"en", apiError(api::KindAPI, 418, "http_418", ""), "The server responded with error 418."},
      {"en", apiError(api::KindValidation, 422, "", "email is not valid"), "Invalid details (email is not valid)."},
      {"en", apiError(api::KindHTTP, 503, "", ""), TL("en", "err.server_down")},
      {"en", apiError(api::KindHTTP, 500, "", ""), TL("en", "err.server_down")},
      {"en", apiError(api::KindHTTP, 404, "", ""), "Unexpected response from the server (404)."},
      {"fi", apiError(api::KindHTTP, 499, "", ""), "Odottamaton vastaus palvelimelta (499)."},
      {"en", apiError(api::KindNotLoggedIn, 0, "", ""), TL("en", "err.not_logged_in")},
      {"en", apiError(api::KindSessionEnded, 0, "account_banned", ""), TL("en", "err.account_banned")},
      {"en", apiError(api::KindSessionEnded, 0, "refresh_failed", ""), TL("en", "err.logged_out")},
      {"en", apiError(api::KindNetwork, 0, "", "connection refused"), TL("en", "err.network")},
      {"en", apiError(api::KindDecoding, 200, "", "bad json"), TL("en", "err.decoding")},
      {"en", apiError(static_cast<api::ErrorKind>(9), 0, "", ""), TL("en", "err.decoding")},
  };
  for (const Case& c : cases) {
    // The locale is global state, so each case sets it before asking for the text.
    SetLocale(c.ui);
    EXPECT_EQ(APIMessage(c.err), c.want) << c.ui << " " << c.err.Text();
  }
}

// Only a code with an err.<code> entry yields text. Empty or unknown codes give an empty string,
// which callers can test to fall back.
TEST_F(Messages, CodeTextOnlyForCataloguedCodes) {
  SetLocale("nl");
  EXPECT_EQ(CodeText(""), "");
  EXPECT_EQ(CodeText("no_such_code"), "");
  EXPECT_EQ(CodeText("rate_limited"), TL("nl", "err.rate_limited"));
  EXPECT_EQ(CodeText("network"), TL("nl", "err.network"));
}

// Every case carries the same host name as its message, and the wanted text is exactly the
// catalogue entry. So the message never reaches the user. tunnel_config shares the invalid_config
// text, and unlisted or empty codes get svc.failed.
TEST_F(Messages, ServiceErrorsByCodeNeverByMessage) {
  SetLocale("en");
  struct Case {
    const char* code;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"unauthorized", "svc.unauthorized"},
      {"invalid_config", "svc.invalid_config"},
      {"tunnel_config", "svc.invalid_config"},
      {"resolve_failed", "svc.resolve_failed"},
      {"endpoint_not_allowed", "svc.endpoint_not_allowed"},
      {"unsupported_version", "svc.unsupported_version"},
      {"tunnel_timeout", "svc.tunnel_timeout"},
      {"tunnel_stopped", "svc.tunnel_stopped"},
      {"tunnel_address", "svc.tunnel_address"},
      {"tunnel_gave_up", "svc.tunnel_gave_up"},
      {"tunnel_failed", "svc.failed"},
      {"bad_request", "svc.failed"},
      {"unknown_command", "svc.failed"},
      {"internal", "svc.failed"},
      {"", "svc.failed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServiceMessage(ipc::ServiceError(c.code, "vpn-7.example.net")), T(c.key)) << c.code;
  }
}

// Up to 7 days left is a warning and 8 is OK, while 0 days reads "Expires today". An inactive
// subscription is critical with "Renew now". The detail joins the plan name and a date shown in
// the given zone, and a zero Time drops the date. In the fifth-to-last case the plan name is
// empty, so the other plan string "basic" is shown.
TEST_F(Messages, SubscriptionCard) {
  const api::Time march5 = api::Time::FromUnix(1741176000);      // 2025-03-05 12:00 UTC
  // Half an hour before midnight UTC, so the zone decides the day: in a +1h zone this is 00:30 on
  // 5 March, while the Swedish UTC case shows 4 mars.
  const api::Time lateMarch4 = api::Time::FromUnix(1741131000);  // 2025-03-04 23:30 UTC
  const api::Time march1 = api::Time::FromUnix(1740830400);      // 2025-03-01 12:00 UTC
  const api::Time march8 = api::Time::FromUnix(1741435200);      // 2025-03-08 12:00 UTC
  const api::Time march11 = api::Time::FromUnix(1741694400);     // 2025-03-11 12:00 UTC
  struct Case {
    const char* ui;
    api::SubscriptionInfo info;
    Zone zone;
    SubscriptionCard want;
  };
  const std::vector<Case> cases = {
      {"en",
       {true, "", std::nullopt, "Premium", march5, 7},
       Zone::UTC(),
       {"7 days left", "Premium · valid until 5 March 2025", SeverityWarning, "Renew"}},
      {"en",
       {true, "", std::nullopt, "Premium", march5, 8},
       Zone::UTC(),
       {"8 days left", "Premium · valid until 5 March 2025", SeverityOK, "Renew"}},
      {"en",
       {true, "", std::nullopt, std::nullopt, std::nullopt, 1},
       Zone::UTC(),
       {"1 day left", "", SeverityWarning, "Renew"}},
      {"en",
       {true, "", "fam", "Family", api::Time(), 0},
       Zone::UTC(),
       {"Expires today", "Family", SeverityWarning, "Renew"}},
      {"en",
       {false, "", std::nullopt, std::nullopt, std::nullopt, 0},
       Zone::UTC(),
       {"No active subscription", "", SeverityCritical, "Renew now"}},
      {"en",
       {false, "", "basic", "", lateMarch4, -3},
       Zone::Fixed(std::chrono::hours(1)),
       {"No active subscription", "basic · expired 5 March 2025", SeverityCritical, "Renew now"}},
      {"sv",
       {true, "", std::nullopt, "Premium", lateMarch4, 30},
       Zone::UTC(),
       {"30 dagar kvar", "Premium · giltig till 4 mars 2025", SeverityOK, "Förnya"}},
      // Italian elides the article before 1, 8 and 11 ("all'8", "l'11"); the sentence must read
      // right whatever the day.
      {"it",
       {true, "", std::nullopt, std::nullopt, march8, 1},
       Zone::UTC(),
       {"Manca 1 giorno", "valido fino al giorno 8 marzo 2025", SeverityWarning, "Rinnova"}},
      {"it",
       {false, "", std::nullopt, std::nullopt, march11, 0},
       Zone::UTC(),
       {"Nessun abbonamento attivo", "scaduto il giorno 11 marzo 2025", SeverityCritical, "Rinnova ora"}},
      {"it",
       {false, "", std::nullopt, std::nullopt, march1, 0},
       Zone::UTC(),
       {"Nessun abbonamento attivo", "scaduto il giorno 1 marzo 2025", SeverityCritical, "Rinnova ora"}},
  };
  for (const Case& c : cases) {
    SetLocale(c.ui);
    // Fields are compared one by one so a failure names the field that differs.
    const SubscriptionCard got = Subscription(c.info, c.zone);
    EXPECT_EQ(got.title, c.want.title);
    EXPECT_EQ(got.detail, c.want.detail);
    EXPECT_EQ(got.severity, c.want.severity) << got.title;
    EXPECT_EQ(got.action, c.want.action);
  }
}

// An active subscription gets a banner only at 7 days or fewer, and 0 still reads "0 days left",
// unlike the card. An inactive one always gets the critical banner, whatever its days left.
TEST_F(Messages, BannerOnlyInTheLastWeekOrWhenInactive) {
  SetLocale("en");
  struct Case {
    bool active;
    int daysLeft;
    SubscriptionBanner want;
  };
  const std::vector<Case> cases = {
      {true, 8, {"", "", SeverityOK}},
      {true, 7, {"7 days left on your subscription.", "Extend", SeverityWarning}},
      {true, 1, {"1 day left on your subscription.", "Extend", SeverityWarning}},
      {true, 0, {"0 days left on your subscription.", "Extend", SeverityWarning}},
      {false, 20, {T("banner.none"), "Renew", SeverityCritical}},
  };
  for (const Case& c : cases) {
    // Only Active and DaysLeft are set, so the banner must not depend on the other fields.
    api::SubscriptionInfo info;
    info.Active = c.active;
    info.DaysLeft = c.daysLeft;
    const SubscriptionBanner got = Banner(info);
    EXPECT_EQ(got.text, c.want.text) << c.daysLeft;
    EXPECT_EQ(got.action, c.want.action) << c.daysLeft;
    EXPECT_EQ(got.severity, c.want.severity) << c.daysLeft;
  }
}

// With no handshake yet, a tunnel up for 15 seconds or less is "establishing" and one up for 16 is
// "waiting". A ConnectedSince of 0 counts as just started. A handshake 181 seconds old is stale
// and 180 is not. No status, or any state but "connected", gives no note.
TEST_F(Messages, HealthNoteWhileConnected) {
  SetLocale("en");
  const std::int64_t now = 1700000000;
  const auto status = [](const char* state, std::int64_t since, std::int64_t handshake) {
    ipc::Status s;
    s.State = state;
    s.ConnectedSince = since;
    s.LastHandshake = handshake;
    return std::optional<ipc::Status>(s);
  };
  struct Case {
    std::optional<ipc::Status> status;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {status("connecting", now - 100, 0), ""},
      {status("connected", now - 16, 0), T("health.waiting")},
      {status("connected", now - 15, 0), T("health.establishing")},
      {status("connected", 0, 0), T("health.establishing")},
      {status("connected", now - 500, now - 181), T("health.stale")},
      {status("connected", now - 500, now - 180), ""},
      {status("connected", now - 500, now - 2), ""},
  };
  for (const Case& c : cases) {
    // The clock is now plus 999999999 ns, nearly a whole second later, and no case may cross its
    // boundary because of that fraction.
    EXPECT_EQ(HealthNote(c.status, base::FromUnix(now, 999999999)), c.want)
        << (c.status ? c.status->State + " " + std::to_string(now - c.status->ConnectedSince) + " " +
                           std::to_string(now - c.status->LastHandshake)
                     : "none");
  }
}

// kB is rounded half to even with no decimals: 1536 is 1.5 kB and shows 2, while 2560 is 2.5 kB
// and also shows 2. 1048575 stays in kB as "1024 kB" because the unit is picked before rounding.
// MB keeps one decimal and GB two; the uint64 maximum is just under 2^34 GB and shows
// 17179869184.00.
TEST_F(Messages, BytesRoundHalfToEvenWithTheLanguagesDecimalMark) {
  struct Case {
    const char* ui;
    std::uint64_t count;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"en", 0, "0 B"},
      {"en", 1023, "1023 B"},
      {"en", 1024, "1 kB"},
      {"en", 1536, "2 kB"},
      {"en", 2560, "2 kB"},
      {"en", 1048575, "1024 kB"},
      {"en", 1048576, "1.0 MB"},
      {"en", 1536000, "1.5 MB"},
      {"en", 1073741823, "1024.0 MB"},
      {"en", 1073741824, "1.00 GB"},
      {"en", std::numeric_limits<std::uint64_t>::max(), "17179869184.00 GB"},
      {"sv", 1023, "1023 B"},
      {"sv", 1536000, "1,5 MB"},
      {"sv", 1073741824, "1,00 GB"},
      {"de", 5368709120, "5,00 GB"},
  };
  for (const Case& c : cases) {
    SetLocale(c.ui);
    EXPECT_EQ(Bytes(c.count), c.want) << c.ui << " " << c.count;
  }
}

TEST_F(Messages, DeleteAccountErrors) {
  struct Case {
    const char* ui;
    Error err;
    std::string want;
  };
  // Swedish text with no lang, so it is shown only once the copy below marks it as Swedish.
  const api::Error wrongPassword = apiError(api::KindAPI, 403, "invalid_password", "Lösenordet stämmer inte.");
  api::Error wrongPasswordSv = wrongPassword;
  wrongPasswordSv.Lang = "sv";
  // The del.err texts apply only to an unwrapped api error with one of these codes. A wrapped
  // error or any other code goes through the general rules, as APIMessage and Message apply them.
  const std::vector<Case> cases = {
      // Without a language the backend's text is not trusted to be Swedish here.
      {"sv", wrongPassword.Value(), TL("sv", "del.err.invalid_password")},
      {"sv", wrongPasswordSv.Value(), "Lösenordet stämmer inte."},
      {"en", wrongPasswordSv.Value(), TL("en", "del.err.invalid_password")},
      {"en", apiError(api::KindAPI, 403, "totp_required", "").Value(), TL("en", "del.err.totp_required")},
      {"en", apiError(api::KindSessionEnded, 0, "account_banned", "").Value(), TL("en", "del.err.account_banned")},
      {"en", apiError(api::KindAPI, 429, "rate_limited", "", "en").Value(), TL("en", "del.err.rate_limited")},
      // Only the error itself counts; a wrapped one, or another code, gets the general message.
      {"en", errors::Wrap(wrongPassword.Value(), "delete account"), TL("en", "err.invalid_password")},
      {"en", apiError(api::KindAPI, 403, "device_limit_reached", "").Value(), TL("en", "err.device_limit_reached")},
      {"en", apiError(api::KindValidation, 422, "", "password too short").Value(),
       "Invalid details (password too short)."},
      {"en", ipc::ErrServiceNotRunning, TL("en", "svc.not_running")},
  };
  for (const Case& c : cases) {
    SetLocale(c.ui);
    EXPECT_EQ(DeleteAccountError(c.err), c.want) << c.ui << " " << c.err.Text();
  }
}

// An empty address gives the generic text; otherwise the address is placed in the sentence.
TEST_F(Messages, DeleteAccountTexts) {
  SetLocale("en");
  EXPECT_EQ(DeleteAccountText(""), T("del.text"));
  EXPECT_EQ(DeleteAccountText("anna@example.se"),
            "This permanently deletes the Veltrin account anna@example.se and all devices registered to it. This "
            "cannot be undone.");
  EXPECT_EQ(AccountDeleted(), "Your account has been deleted.");
}

}  // namespace
}  // namespace veltrin::i18n
