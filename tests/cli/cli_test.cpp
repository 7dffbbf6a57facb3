// veltrin-cli's command line on fakes: exit codes, the one sentence for each of the usual
// failures (service, sign-in, backend), JSON output, the allow-this-server question and the
// user's language in everything printed for people.
#include "cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "app/app_fakes.h"
#include "base/json.h"
#include "cli_view.h"
#include "i18n/i18n.h"
#include "vault/vault.h"

namespace veltrin::testing {
namespace {

// Standard input's lines, and the answers typed at the terminal with whether each question was
// asked with echo.
class ScriptedTerminal : public cli::Terminal {
public:
  // Records the echo flag of every question and ignores the prompt text; once the typed answers
  // run out it returns nullopt, which the command sees as no answer.
  std::optional<std::string> ReadLine(const std::string&, bool echo) override {
    echoes.push_back(echo);
    return next(typed);
  }
  std::optional<std::string> ReadStdin() override { return next(lines); }
  // Reporting no interactive terminal is what makes connect without --yes take no for an answer in
  // ConnectAsksBeforeAllowingANewServer.
  bool Interactive() override { return false; }
  // Takes the first remaining line so answers are handed out in the order the test listed them; an
  // empty list yields nullopt rather than an empty string.
  static std::optional<std::string> next(std::vector<std::string>& from) {
    if (from.empty()) return std::nullopt;
    std::string l = from.front();
    from.erase(from.begin());
    return l;
  }
  std::vector<std::string> lines;
  std::vector<std::string> typed;
  std::vector<bool> echoes;
};

class CliTest : public ::testing::Test {
protected:
  // Loads the translations and fixes English so the i18n::T texts the tests compare against match
  // what run prints unless a case sets another language.
  void SetUp() override {
    ASSERT_FALSE(i18n::Load());
    i18n::SetLocale("en");
  }
  // Saves tokens into the shared MemoryStore under the base app's host, with the access token
  // valid for another hour, so commands find a signed-in session without running login. It must be
  // called after store is replaced, or the session lands in the old store.
  void signIn() {
    vault::CredentialVault v(store.get(), app::Base().Host);
    api::Tokens t;
    t.Access = "a";
    t.AccessExpiresAt = api::Time::FromSystem(std::chrono::system_clock::now() + std::chrono::hours(1));
    t.Refresh = "r";
    ASSERT_FALSE(v.SaveTokens(t));
  }
  // A backend that registers this computer as device 7 and configures it for server 1.
  void enrolling() {
    // Echoes the public key from the request body back in the device record and assigns device 7
    // with a fixed address.
    http->on("POST devices", [](const api::Request& req) {
      base::Json body = base::ParseJSON(req.Body).value();
      return FakeHTTP::json(201, {{"id", 7}, {"public_key", body["public_key"]}, {"address", "10.66.12.7/32"}});
    });
    // The endpoint's host, without the port, is what connect later asks the desktop to allow.
    http->on("GET devices/7/config", [](const api::Request&) {
      return FakeHTTP::json(200, {{"server_id", 1},
                                  {"interface", {{"address", "10.66.12.7/32"}, {"dns", {"10.66.0.1"}}}},
                                  {"peer", {{"public_key", "k"}, {"endpoint", "se1.vpn.veltrin.test:51820"}}}});
    });
  }
  // Clears both streams first so each check sees only this run's output, and reads svc, http and
  // store at call time, so a test that replaces them just before calling run gets the fresh fakes.
  int run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    cli::Environment env;
    env.options.HTTP = http;
    env.options.Service = svc;
    env.options.SecretStore = store;
    env.options.Settings = app::Settings{};
    env.options.CommandLine = true;
    env.parts.desktop = &desktop;
    env.terminal = &term;
    env.out = &out;
    env.err = &err;
    return cli::Run(args, env);
  }

  // Shared by signIn, enrolling and run; cases reset state by assigning new instances to these
  // pointers.
  std::shared_ptr<FakeService> svc = std::make_shared<FakeService>();
  std::shared_ptr<FakeHTTP> http = std::make_shared<FakeHTTP>();
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  FakeDesktop desktop;
  ScriptedTerminal term;
  std::ostringstream out, err;
};

// No command, an unknown command, a missing or non-numeric id, a bad on/off word, an extra
// argument and an unknown flag each exit with kExitUsage.
TEST_F(CliTest, UsageErrorsExitTwo) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{},
                                                                             {"frob"},
                                                                             {"select"},
                                                                             {"select", "x"},
                                                                             {"kill-switch", "maybe"},
                                                                             {"status", "extra"},
                                                                             {"--nope", "status"}}) {
    EXPECT_EQ(run(args), cli::kExitUsage) << ::testing::PrintToString(args);
  }
  EXPECT_EQ(run({"version"}), cli::kExitOK);
  // version prints only the program name and version, one line.
  EXPECT_EQ(out.str(), "veltrin-cli 0.3.2\n");
}

// All of standard error must be exactly one translated sentence and a newline, so any extra line
// or English fallback fails the case.
TEST_F(CliTest, EachUsualFailureGetsOneSentence) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> args;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"service absent", [&] { svc->helloErr = ipc::ErrServiceNotRunning; }, {"status"}, i18n::T("svc.not_running")},
      {"service refuses",
       [&] { svc->helloErr = ipc::NewServiceError("unauthorized", "no"); },
       {"status"},
       i18n::T("svc.unauthorized")},
      {"signed out", [] {}, {"servers"}, i18n::T("err.not_logged_in")},
      {"backend down",
       [&] {
         signIn();
         http->down = true;
       },
       {"servers"},
       i18n::T("err.network")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New fakes for every case, because each arrange changes them and run reads the members
    // afresh; "signed out" arranges nothing and so meets an empty store.
    svc = std::make_shared<FakeService>();
    http = std::make_shared<FakeHTTP>();
    store = std::make_shared<MemoryStore>();
    c.arrange();
    EXPECT_EQ(run(c.args), cli::kExitFailed);
    EXPECT_EQ(err.str(), c.sentence + "\n");
  }
}

// A command asks the backend only for what it shows: the tunnel's commands are the service's
// alone, and a list is fetched once.
TEST_F(CliTest, CommandsAskTheBackendOnlyForWhatTheyNeed) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {{"status"}, {}},
      {{"disconnect"}, {}},
      {{"kill-switch", "on"}, {}},
      {{"auto-connect", "off"}, {}},
      {{"diagnostics"}, {}},
      {{"servers"}, {"GET me", "GET servers"}},
  };
  // Only http is new per case; svc and store carry over, and signIn writes the session again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    http = std::make_shared<FakeHTTP>();
    signIn();
    ASSERT_EQ(run(c.args), cli::kExitOK) << err.str();
    std::vector<std::string> log = http->Log();
    // Sorted because only which requests were made matters, not their order; servers must ask for
    // me and servers once each.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, c.requests);
  }
}

// The success object has ok true and the server list, with server 1 marked selected.
TEST_F(CliTest, JsonOutput) {
  signIn();
  ASSERT_EQ(run({"--json", "servers"}), cli::kExitOK);
  base::Json j = base::ParseJSON(out.str()).value();
  EXPECT_EQ(j["ok"], true);
  ASSERT_EQ(j["servers"].size(), 1u);
  EXPECT_EQ(j["servers"][0]["id"], 1);
  EXPECT_EQ(j["servers"][0]["selected"], true);

  // A failure also goes to standard output as JSON, carrying a stable code in place of the
  // translated sentence.
  svc->helloErr = ipc::ErrServiceNotRunning;
  ASSERT_EQ(run({"--json", "status"}), cli::kExitFailed);
  j = base::ParseJSON(out.str()).value();
  EXPECT_EQ(j["ok"], false);
  EXPECT_EQ(j["code"], "service_unavailable");
}

TEST_F(CliTest, ConnectAsksBeforeAllowingANewServer) {
  signIn();
  enrolling();
  // Without --yes and without a terminal the answer is no: nothing is added.
  svc->connectErrors = {ipc::NewServiceError("endpoint_not_allowed", "x")};
  EXPECT_EQ(run({"connect"}), cli::kExitFailed);
  EXPECT_TRUE(desktop.elevated.empty());
  // Set again so the second run meets the same refusal; with --yes exactly one elevated
  // allowlist-add is run for the host, and the connect then succeeds.
  svc->connectErrors = {ipc::NewServiceError("endpoint_not_allowed", "x")};
  EXPECT_EQ(run({"--yes", "connect"}), cli::kExitOK) << err.str();
  ASSERT_EQ(desktop.elevated.size(), 1u);
  EXPECT_EQ(desktop.elevated[0], (std::vector<std::string>{"allowlist-add", "se1.vpn.veltrin.test"}));
  EXPECT_NE(out.str().find(i18n::T("status.protected")), std::string::npos);
}

// Neither the password nor the authenticator code has to be on the command line, and neither is
// shown as it is typed.
TEST_F(CliTest, LoginTakesTheCodeWithoutTheCommandLineOrEcho) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // stdinLines feed ReadStdin and typed feeds ReadLine, in order.
    std::vector<std::string> stdinLines, typed;
    int exit;
    std::vector<std::string> codes;  // what the backend was sent
    std::vector<bool> echoes;        // the terminal's questions
  };
  // With --password-stdin the code comes from the next standard-input line, then from the
  // terminal; --code wins over standard input, so 654321 is sent, not 123456. With no code
  // anywhere, one silent question gets no answer and login fails.
  const std::vector<Case> cases = {
      {"password and code typed",
       {"login", "user@example.test"},
       {},
       {"hunter2", "123456"},
       cli::kExitOK,
       {"123456"},
       {false, false}},
      {"both on standard input",
       {"login", "user@example.test", "--password-stdin"},
       {"hunter2", "123456"},
       {},
       cli::kExitOK,
       {"123456"},
       {}},
      {"password on standard input, code typed",
       {"login", "user@example.test", "--password-stdin"},
       {"hunter2"},
       {"123456"},
       cli::kExitOK,
       {"123456"},
       {false}},
      {"code on the command line",
       {"login", "user@example.test", "--password-stdin", "--code", "654321"},
       {"hunter2", "123456"},
       {},
       cli::kExitOK,
       {"654321"},
       {}},
      {"no code anywhere",
       {"login", "user@example.test", "--password-stdin"},
       {"hunter2"},
       {},
       cli::kExitFailed,
       {},
       {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store = std::make_shared<MemoryStore>();
    http = std::make_shared<FakeHTTP>();
    std::vector<std::string> codes;
    // The first request without a totp field gets 401 totp_required, so a code is only ever sent
    // on a retry; codes collects every code that was accepted.
    http->on("POST auth/login", [&](const api::Request& req) {
      base::Json body = base::ParseJSON(req.Body).value();
      EXPECT_EQ(body["password"], "hunter2");
      if (body["totp"].is_null())
        return FakeHTTP::json(401, {{"detail", {{"error", "totp_required"}, {"message", "code"}}}});
      codes.push_back(body["totp"]);
      return FakeHTTP::json(200, {{"access_token", "a"},
                                  {"token_type", "bearer"},
                                  {"expires_in", 900},
                                  {"refresh_token", "r"},
                                  {"session_id", 3}});
    });
    enrolling();
    term.lines = c.stdinLines;
    term.typed = c.typed;
    term.echoes.clear();
    EXPECT_EQ(run(c.args), c.exit) << err.str();
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(term.echoes, c.echoes);
    // Success prints the signed-in line with the email; failure names the missing code on standard
    // error.
    if (c.exit == cli::kExitOK) {
      EXPECT_NE(out.str().find(i18n::T("cli.logged_in_as", "user@example.test")), std::string::npos);
    } else {
      EXPECT_NE(err.str().find(i18n::T("err.totp_required")), std::string::npos) << err.str();
    }
  }
}

// What a command printed, standard output then standard error, line by line.
std::vector<std::string> linesOf(const std::string& text) {
  // Splits on newlines; the last line needs no trailing newline to be kept.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The words of a line: runs of letters, where every byte of a UTF-8 sequence counts as a letter.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string w;
  // The appended space ends the last word; bytes with the high bit set count as letters so a
  // multibyte letter is never split, and lowercasing makes Server and server the same word. For
  // example "Gerät: 7" gives the single word "gerät".
  for (char c : line + " ") {
    if (std::isalpha(static_cast<unsigned char>(c)) || (c & 0x80)) {
      w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!w.empty()) {
      out.push_back(w);
      w.clear();
    }
  }
  return out;
}

// Names and addresses from the fixtures, and what is spelt the same in both languages on purpose.
std::string withoutNames(std::string line) {
  // Full hosts and commands come before their parts, so se1.vpn.veltrin.test is removed whole; if
  // se1 went first, vpn, veltrin and test would be left as words. Matching is case-sensitive,
  // hence both spellings of Kill switch.
  static const std::vector<std::string> names = {"user@example.test",
                                                 "se1.vpn.veltrin.test",
                                                 "veltrin-cli remove-device ID",
                                                 "veltrin-cli servers",
                                                 "veltrin-cli logout",
                                                 "--yes",
                                                 "Stockholm",
                                                 "Oslo",
                                                 "se1",
                                                 "no1",
                                                 "laptop",
                                                 "linux",
                                                 "ios",
                                                 "Veltrin",
                                                 "Kill switch",
                                                 "Kill Switch"};
  for (const std::string& n : names) {
    // Searches from the start again after each erase, so every occurrence is removed, including
    // ones joined by an earlier removal.
    for (size_t at; (at = line.find(n)) != std::string::npos;) line.erase(at, n.size());
  }
  return line;
}

// Every command, run once in English and once in German on the same fakes, prints the same lines
// in the same order; every line that holds more than names, numbers and addresses reads
// differently in German and shares no English word with its English twin (but for words German
// has too). Unnamed devices take the language's word.
TEST_F(CliTest, EveryLinePrintedForPeopleIsInTheUsersLanguage) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> args;
    int code;
  };
  // Login succeeds at the first request, and standard input carries the password for
  // --password-stdin.
  auto loginOK = [this] {
    http->on("POST auth/login", [](const api::Request&) {
      return FakeHTTP::json(200, {{"access_token", "a"},
                                  {"token_type", "bearer"},
                                  {"expires_in", 900},
                                  {"refresh_token", "r"},
                                  {"session_id", 3}});
    });
    term.lines = {"hunter2"};
  };
  // Adds a saved device with id 7 and session 3 on top of the session, so the devices command can
  // tell which entry is this computer.
  auto thisComputer = [this] {
    signIn();
    vault::CredentialVault v(store.get(), app::Base().Host);
    ASSERT_FALSE(
        v.SaveDevice({.DeviceID = 7, .SessionID = 3, .PrivateKey = std::string(43, 'A') + "=", .PublicKey = "p"}));
  };
  const std::vector<Case> cases = {
      {"login",
       [&] {
         loginOK();
         enrolling();
       },
       {"login", "user@example.test", "--password-stdin"},
       cli::kExitOK},
      {"login at the device limit",
       [&] {
         loginOK();
         // The backend refuses a third device and lists the two in use, device 8 with an empty
         // name, so the output must list them and give 8 the language's word for an unnamed
         // device.
         http->on("POST devices", [](const api::Request&) {
           return FakeHTTP::json(403, {{"detail",
                                        {{"error", "device_limit_reached"},
                                         {"message", "limit"},
                                         {"max_devices", 2},
                                         {"devices",
                                          {{{"id", 8}, {"name", ""}, {"platform", "ios"}},
                                           {{"id", 9}, {"name", "laptop"}, {"platform", "linux"}}}}}}});
         });
       },
       {"login", "user@example.test", "--password-stdin"},
       cli::kExitFailed},
      {"login again", [&] { signIn(); }, {"login"}, cli::kExitFailed},
      {"status signed out", [] {}, {"status"}, cli::kExitOK},
      {"status connected",
       [&] {
         signIn();
         svc->state = "connected";
         // The last handshake is 30 seconds before now in epoch seconds, with 2048 bytes received
         // and 512 sent, so status has a handshake age and traffic to print.
         svc->lastHandshake =
             std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count() -
             30;
         svc->rxBytes = 2048;
         svc->txBytes = 512;
       },
       {"status"},
       cli::kExitOK},
      {"servers",
       [&] {
         signIn();
         http->on("GET servers", [](const api::Request&) {
           // Two servers, the second offline, so the list shows both states.
           return FakeHTTP::json(200, base::OrderedJson::array({{{"id", 1},
                                                                 {"name", "se1"},
                                                                 {"country_code", "SE"},
                                                                 {"city", "Stockholm"},
                                                                 {"endpoint", "se1.vpn.veltrin.test:51820"},
                                                                 {"public_key", "a2V5"},
                                                                 {"online", true},
                                                                 {"load_peers", 3}},
                                                                {{"id", 2},
                                                                 {"name", "no1"},
                                                                 {"country_code", "NO"},
                                                                 {"city", "Oslo"},
                                                                 {"endpoint", "no1.vpn.veltrin.test:51820"},
                                                                 {"public_key", "a2V5"},
                                                                 {"online", false},
                                                                 {"load_peers", 1}}}));
         });
       },
       {"servers"},
       cli::kExitOK},
      {"select", [&] { signIn(); }, {"select", "1"}, cli::kExitOK},
      {"select unknown", [&] { signIn(); }, {"select", "99"}, cli::kExitFailed},
      {"connect, allowing the server",
       [&] {
         signIn();
         enrolling();
         svc->connectErrors = {ipc::NewServiceError("endpoint_not_allowed", "x")};
       },
       {"--yes", "connect"},
       cli::kExitOK},
      {"connect, not allowing it",
       [&] {
         signIn();
         enrolling();
         svc->connectErrors = {ipc::NewServiceError("endpoint_not_allowed", "x")};
       },
       {"connect"},
       cli::kExitFailed},
      {"disconnect", [&] { signIn(); }, {"disconnect"}, cli::kExitOK},
      {"devices",
       [&] {
         thisComputer();
         http->on("GET devices", [](const api::Request&) {
           return FakeHTTP::json(200, {{{"id", 7}, {"name", "laptop"}, {"platform", "linux"}}});
         });
       },
       {"devices"},
       cli::kExitOK},
      {"remove-device",
       [&] {
         signIn();
         // A 204 with an empty body is the backend's answer to a removal.
         http->on("DELETE devices/9", [](const api::Request&) { return api::Response{204, {}, ""}; });
       },
       {"remove-device", "9"},
       cli::kExitOK},
      {"kill-switch", [&] { signIn(); }, {"kill-switch", "on"}, cli::kExitOK},
      {"auto-connect", [&] { signIn(); }, {"auto-connect", "off"}, cli::kExitOK},
      {"logout", [&] { signIn(); }, {"logout"}, cli::kExitOK},
      {"logout, backend down",
       [&] {
         signIn();
         http->down = true;
       },
       {"logout"},
       cli::kExitOK},
  };
  // Words that German writes as English does.
  const std::set<std::string> shared = {"server", "computer"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::vector<std::string>> printed;
    // Each language starts from new fakes and runs arrange again, so both runs see the same state
    // and only the desktop's language differs.
    for (const std::string lang : {"en-GB", "de-DE"}) {
      svc = std::make_shared<FakeService>();
      http = std::make_shared<FakeHTTP>();
      store = std::make_shared<MemoryStore>();
      desktop.languages = {lang};
      c.arrange();
      EXPECT_EQ(run(c.args), c.code) << lang << "\n" << out.str() << err.str();
      // Output then error in one list, so line i in English must pair with line i in German.
      printed[lang] = linesOf(out.str() + err.str());
    }
    const std::vector<std::string>& en = printed["en-GB"];
    const std::vector<std::string>& de = printed["de-DE"];
    // Every command prints at least one line, or the comparison below would check nothing.
    ASSERT_FALSE(en.empty());
    ASSERT_EQ(en.size(), de.size()) << ::testing::PrintToString(de);
    for (size_t i = 0; i < en.size(); ++i) {
      const std::vector<std::string> enWords = words(withoutNames(en[i]));
      // A line whose only words were names is numbers and addresses, and may read the same in both
      // languages.
      if (enWords.empty()) continue;  // names and numbers only
      EXPECT_NE(de[i], en[i]) << "untranslated";
      const std::vector<std::string> deWords = words(withoutNames(de[i]));
      for (const std::string& w : enWords) {
        // Words shorter than three letters and the shared words are not compared.
        if (w.size() < 3 || shared.count(w)) continue;
        EXPECT_EQ(std::count(deWords.begin(), deWords.end(), w), 0) << "English \"" << w << "\" in: " << de[i];
      }
    }
    if (c.name == "login at the device limit") {
      // out still holds the German run, which ran last; device 8 must show the German word for an
      // unnamed device with its platform.
      EXPECT_NE(out.str().find("  8  " + i18n::TL("de", "device.unnamed") + " (ios)"), std::string::npos) << out.str();
    }
  }
}

// Programs read --json: the same state gives the same object in every language.
TEST_F(CliTest, JsonIsTheSameInEveryLanguage) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--json", "status"},
                                        {"--json", "servers"},
                                        {"--json", "select", "99"},
                                        {"--json", "remove-device", "9"}}) {
    SCOPED_TRACE(args[1]);
    std::set<std::string> outputs;
    // A fresh service in the connected state and a fresh store per language; http is kept. The
    // exit code is ignored because select 99 fails, yet its JSON must still match.
    for (const std::string lang : {"en-GB", "de-DE", "fi-FI"}) {
      svc = std::make_shared<FakeService>();
      svc->state = "connected";
      store = std::make_shared<MemoryStore>();
      signIn();
      desktop.languages = {lang};
      run(args);
      outputs.insert(out.str());
    }
    // One distinct output means every language printed the same bytes.
    EXPECT_EQ(outputs.size(), 1u) << *outputs.begin();
  }
}

// The local session ends either way; only a backend that heard of it has freed the device.
TEST_F(CliTest, LogoutSaysWhetherTheComputerLeftTheAccount) {
  for (bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "backend told" : "backend stopped");
    store = std::make_shared<MemoryStore>();
    http = std::make_shared<FakeHTTP>();
    signIn();
    // With the backend down the local session still ends and the command succeeds.
    http->down = !reachable;
    ASSERT_EQ(run({"logout"}), cli::kExitOK) << err.str();
    EXPECT_NE(out.str().find(i18n::T("cli.logged_out")), std::string::npos) << out.str();
    // The note that the device was kept appears only when the backend could not be told, and the
    // word "removed" is never printed either way.
    EXPECT_EQ(out.str().find(i18n::T("signout.device_kept")) != std::string::npos, !reachable) << out.str();
    EXPECT_EQ(out.str().find("removed"), std::string::npos) << out.str();
    // Signs in again because the logout above ended the session; the JSON's device_removed equals
    // whether the backend was reachable.
    signIn();
    ASSERT_EQ(run({"--json", "logout"}), cli::kExitOK);
    Result<base::Json> j = base::ParseJSON(out.str());
    ASSERT_TRUE(j) << out.str();
    EXPECT_EQ((*j)["device_removed"], reachable);
  }
}

TEST(CliAnswer, YesInTheLanguageOrInEnglish) {
  ASSERT_FALSE(i18n::Load());
  struct Case {
    const char* lang;
    const char* answer;
    bool yes;
  };
  // Answers are read in the current language or English, ignoring case: j is no in English but yes
  // in German, y is yes in German too, and an empty answer is no.
  for (Case c : {Case{"en", "y", true}, Case{"en", "Yes", true}, Case{"en", "n", false}, Case{"en", "", false},
                 Case{"en", "j", false}, Case{"de", "j", true}, Case{"de", "Ja", true}, Case{"de", "y", true},
                 Case{"de", "nein", false}, Case{"fi", "kyllä", true}, Case{"fi", "ei", false}, Case{"fr", "oui", true},
                 Case{"fr", "non", false}, Case{"es", "sí", true}}) {
    i18n::SetLocale(c.lang);
    EXPECT_EQ(cli::Yes(c.answer), c.yes) << c.lang << " " << c.answer;
  }
  // Sets English again so later tests start from it.
  i18n::SetLocale("en");
}

}  // namespace
}  // namespace veltrin::testing
