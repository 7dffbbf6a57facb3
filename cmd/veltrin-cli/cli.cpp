/*
 * Runs one veltrin-cli command and returns its exit status. Run parses options and words, checks
 * the word count against a table, parses any ID or on/off, and answers `version` directly. Every
 * other command gets a Session, which builds an App and a CliView on an event loop of its own,
 * starts the App and waits until it is idle. Each cmd function then asks the App for work, waits
 * again, and checks the service, account, backend and error state. Text is printed line by line;
 * with --json, members gather in `result` and one object is printed by done or fail.
 */
#include "cli.h"

#include <chrono>
#include <ctime>
#include <map>
#include <ostream>

#include "base/json.h"
#include "cli_text.h"
#include "cli_view.h"
#include "i18n/i18n.h"
#include "i18n/messages.h"

namespace veltrin::cli {

namespace {

using base::OrderedJson;

// Each wait gives up after this long. Callers ignore what wait returns, so a command that runs out
// of time goes on and reads whatever state the App has reached.
constexpr auto kCommandLimit = std::chrono::seconds(150);
// These commands are named in hints and failure texts, so the user is told exactly what to type
// next.
const char* const kLogoutCommand = "veltrin-cli logout";
const char* const kServersCommand = "veltrin-cli servers";
const char* const kRemoveDeviceCommand = "veltrin-cli remove-device ID";

// `words` holds every argument that is not an option; words[0] is the command and the rest are its
// arguments.
struct Flags {
  bool json = false;
  bool yes = false;
  bool passwordStdin = false;
  std::string code;
  std::vector<std::string> words;
};

// A command's run: the App on a loop of its own, its view, and the output.
class Session {
public:
  // The loop pointer must be in env_.parts before the App is built from them. The view is attached
  // before the locale is applied and the services are made. The closing wait lets start's work,
  // such as the hello read by needService, settle before any command looks at the App.
  Session(Environment& env, const Flags& f) : env_(env), flags_(f), out_(*env.out), err_(*env.err) {
    env_.parts.loop = &loop_;
    app_ = std::make_unique<app::App>(env_.options, env_.parts);
    view_ = std::make_unique<CliView>(*app_, *env_.terminal, out_, f.json, f.yes);
    app_->SetView(view_.get());
    // JSON is read by programs: its texts are English whatever the user's language, so the same
    // state gives the same output everywhere.
    app_->applyLocale(f.json ? "en" : app_->settings->Language);
    app_->makeServices();
    app_->start();
    wait();
  }
  // Resetting app_ here destroys the App while view_ and loop_, which it was given, still exist.
  // Without this line, default member order would destroy view_ first.
  ~Session() { app_.reset(); }

  app::App& a() { return *app_; }
  CliView& view() { return *view_; }
  // Runs the loop until the App reports Idle or kCommandLimit passes. It returns RunUntil's
  // result.
  bool wait() {
    return loop_.RunUntil([this] { return app_->Idle(); }, kCommandLimit);
  }

  // Printing: JSON mode gathers members and prints one object at the end.
  OrderedJson result = OrderedJson::object();
  void line(const std::string& s) {
    if (!flags_.json) out_ << s << "\n";
  }
  void lines(const std::vector<std::string>& ls) {
    for (const std::string& l : ls) line(l);
  }
  // In JSON mode a failure goes to standard output as its own object with ok false; members
  // gathered in `result` are not included. In text mode only the sentence goes to standard error.
  int fail(const std::string& sentence, const std::string& code) {
    if (flags_.json) {
      out_ << OrderedJson{{"ok", false}, {"error", sentence}, {"code", code}}.dump() << "\n";
    } else {
      err_ << sentence << "\n";
    }
    return kExitFailed;
  }
  // `ok` is inserted first and the gathered members follow in insertion order, so it leads the
  // printed object. In text mode nothing more is printed, because the lines already were.
  int done() {
    if (flags_.json) {
      OrderedJson j{{"ok", true}};
      for (auto& [k, v] : result.items()) j[k] = v;
      out_ << j.dump() << "\n";
    }
    return kExitOK;
  }
  // The App's error message as the command's failure, if there is one.
  std::optional<int> appError() {
    if (app_->errorMsg.empty()) return std::nullopt;
    return fail(app_->errorMsg, "failed");
  }
  // Checks that the service answered the hello.
  std::optional<int> needService() {
    if (!app_->helloError) return std::nullopt;
    return fail(i18n::Message(app_->helloError), app_->serviceDown ? "service_unavailable" : "service_refused");
  }
  // Being signed in is judged only by the App being in its home phase.
  std::optional<int> needAccount() {
    if (app_->phase == app::phaseHome) return std::nullopt;
    return fail(i18n::T("err.not_logged_in"), "not_logged_in");
  }
  std::optional<int> needBackend() {
    if (!app_->backendDown) return std::nullopt;
    return fail(i18n::T("err.network"), "backend_unreachable");
  }
  const Flags& flags() const { return flags_; }
  Terminal& term() { return *env_.terminal; }

private:
  Environment& env_;
  Flags flags_;
  std::ostream& out_;
  std::ostream& err_;
  app::EventLoop loop_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<CliView> view_;
};

// load_peers appears only when the server reports it; otherwise the member is left out rather than
// set to null.
OrderedJson serverJSON(const api::Server& s, bool selected) {
  OrderedJson j{{"id", s.ID},         {"name", s.Name},      {"city", s.DisplayCity()}, {"country", s.CountryCode},
                {"online", s.Online}, {"selected", selected}};
  if (s.LoadPeers) j["load_peers"] = *s.LoadPeers;
  return j;
}

std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Fills the servers and subscription before a command that needs them.
std::optional<int> loadAccount(Session& s) {
  s.a().refreshSubscription();
  s.a().refreshServers();
  s.wait();
  if (auto e = s.needBackend()) return e;
  if (auto e = s.appError()) return e;
  return std::nullopt;
}

// Callers come here only when the view showed the device limit, so deviceLimit is expected to be
// set. The listing always ends as a failure with code device_limit_reached.
int printDeviceLimit(Session& s) {
  const api::DeviceLimitInfo& info = *s.a().deviceLimit;
  s.line(i18n::T("limit.title"));
  s.line(i18n::N("limit.text", info.MaxDevices));
  OrderedJson list = OrderedJson::array();
  for (const api::DeviceLimitEntry& d : info.Devices) {
    s.line("  " + std::to_string(d.ID) + "  " + d.Name + (d.Platform ? " (" + *d.Platform + ")" : ""));
    list.push_back({{"id", d.ID}, {"name", d.Name}});
  }
  s.line(i18n::T("cli.remove_device_hint", kRemoveDeviceCommand));
  s.result["devices"] = list;
  return s.fail(i18n::T("limit.title"), "device_limit_reached");
}

// A question's label as the terminal shows it before the answer ("Password: ").
std::string prompt(std::string_view key) { return i18n::T("cli.field", i18n::T(key)) + " "; }

// A second login is refused so as not to replace the current session; the hint names the logout
// command.
int cmdLogin(Session& s) {
  if (s.a().phase == app::phaseHome)
    return s.fail(i18n::T("cli.already_logged_in", kLogoutCommand), "already_signed_in");
  std::string email = s.flags().words.size() > 1 ? s.flags().words[1] : "";
  if (email.empty()) {
    // The email prompt echoes and the password prompt does not. If either prompt gets no line, for
    // example at end of input, the run ends with the usage status.
    std::optional<std::string> e = s.term().ReadLine(prompt("login.email"), true);
    if (!e) return kExitUsage;
    email = *e;
  }
  std::optional<std::string> pw =
      s.flags().passwordStdin ? s.term().ReadStdin() : s.term().ReadLine(prompt("login.password"), false);
  if (!pw) return kExitUsage;
  // The first attempt sends no code. Only if the App then says a TOTP is needed is login repeated
  // with the same email and password plus the code.
  s.a().login(email, *pw, "");
  s.wait();
  if (s.a().needsTOTP) {
    std::string code = s.flags().code;
    if (code.empty()) {
      // After a password on standard input the code is its next line; without one, or when
      // standard input has ended, the terminal is asked, without echo like the password.
      std::optional<std::string> c;
      if (s.flags().passwordStdin) c = s.term().ReadStdin();
      if (!c) c = s.term().ReadLine(prompt("login.totp"), false);
      if (!c) return s.fail(i18n::T("err.totp_required"), "totp_required");
      code = *c;
    }
    s.a().login(email, *pw, code);
    s.wait();
  }
  // A failed login that left no App message still gets a sentence, the generic error.
  if (s.a().phase != app::phaseHome)
    return s.fail(s.a().errorMsg.empty() ? i18n::T("err.generic") : s.a().errorMsg, "login_failed");
  // The device limit is checked only after sign-in succeeded, since the limit belongs to the
  // account.
  if (s.view().limitShown) return printDeviceLimit(s);
  s.line(i18n::T("cli.logged_in_as", s.a().email));
  s.result["email"] = s.a().email;
  if (s.a().subscription) {
    i18n::SubscriptionCard card = i18n::Subscription(*s.a().subscription);
    s.line(card.title + (card.detail.empty() ? "" : " · " + card.detail));
    s.result["subscription_active"] = s.a().subscription->Active;
  }
  if (auto e = s.appError()) return *e;
  return s.done();
}

int cmdLogout(Session& s) {
  if (auto e = s.needAccount()) return *e;
  s.a().signOut();
  s.wait();
  // Signing out forgets the local session even when the backend could not be told; the App's
  // note says when this computer therefore still holds its place on the account.
  s.line(i18n::T("cli.logged_out"));
  // true exactly when the App left no note, that is, when this computer's place on the account was
  // released.
  s.result["device_removed"] = s.a().infoMsg.empty();
  if (!s.a().infoMsg.empty()) s.line(s.a().infoMsg);
  return s.done();
}

void describeStatus(Session& s) {
  app::App& a = s.a();
  s.line(a.headline());
  if (std::string note = a.healthNote(); !note.empty()) s.line(note);
  // With no status from the service, the state is reported as disconnected.
  s.result["state"] = a.status ? a.status->State : "disconnected";
  s.result["headline"] = a.headline();
  s.result["signed_in"] = a.phase == app::phaseHome;
  std::vector<Row> rows;
  // Tunnel rows and details appear only while connected. The preference rows follow in every case.
  if (a.status && a.status->State == "connected") {
    const ipc::Status& st = *a.status;
    rows = TunnelRows(st, unixNow());
    s.result["endpoint"] = st.Endpoint;
    s.result["address"] = st.Address;
    s.result["interface"] = st.Interface;
    s.result["connected_since"] = st.ConnectedSince;
    s.result["last_handshake"] = st.LastHandshake;
    s.result["rx_bytes"] = st.RxBytes;
    s.result["tx_bytes"] = st.TxBytes;
  }
  for (Row& r : PrefRows(a.settings->KillSwitch, a.settings->AutoConnect)) rows.push_back(std::move(r));
  s.lines(Table(rows));
  if (!a.errorMsg.empty()) s.line(a.errorMsg);
  s.line("  " + i18n::T(a.phase == app::phaseHome ? "cli.logged_in" : "err.not_logged_in"));
}

int cmdStatus(Session& s) {
  if (auto e = s.needService()) return *e;
  // Without a status from the hello, it is polled now. Otherwise only the preferences are fetched,
  // since the state is already known.
  if (!s.a().status) {
    s.a().pollStatus();
    s.wait();
  } else {
    // The hello brought the tunnel's state; the kill switch and auto-connect shown are the
    // machine's, read from the service too.
    s.a().refreshServicePrefs();
    s.wait();
  }
  describeStatus(s);
  return s.done();
}

int cmdServers(Session& s) {
  if (auto e = s.needAccount()) return *e;
  if (auto e = loadAccount(s)) return *e;
  OrderedJson list = OrderedJson::array();
  std::optional<api::Server> current = s.a().currentServer();
  for (const api::Server& srv : s.a().servers) {
    bool sel = current && current->ID == srv.ID;
    s.line(ServerLine(srv, sel));
    list.push_back(serverJSON(srv, sel));
  }
  if (s.a().servers.empty()) s.line(i18n::T("msg.no_server"));
  s.result["servers"] = list;
  return s.done();
}

// Only plain digits are accepted: "0042" gives 42, while "", "-1" and "1e3" are rejected. At most
// 18 digits always fits in int64, so stoll cannot overflow.
std::optional<std::int64_t> parseID(const std::string& t) {
  if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(t);
}

// Only IDs in the freshly loaded server list can be chosen. nullopt means the server was selected;
// otherwise the failure's exit status is returned.
std::optional<int> choose(Session& s, std::int64_t id) {
  for (const api::Server& srv : s.a().servers) {
    if (srv.ID == id) {
      s.a().selectServer(id);
      return std::nullopt;
    }
  }
  return s.fail(i18n::T("cli.unknown_server", id, kServersCommand), "unknown_server");
}

int cmdSelect(Session& s, std::int64_t id) {
  if (auto e = s.needAccount()) return *e;
  if (auto e = loadAccount(s)) return *e;
  if (auto e = choose(s, id)) return *e;
  s.wait();
  s.line(i18n::T("cli.selected", s.a().currentServer()->Name));
  s.result["server"] = serverJSON(*s.a().currentServer(), true);
  return s.done();
}

// An ID is optional here. Without one the current selection is used, and the connecting line is
// printed only if a server is known.
int cmdConnect(Session& s, std::optional<std::int64_t> id) {
  if (auto e = s.needService()) return *e;
  if (auto e = s.needAccount()) return *e;
  if (auto e = loadAccount(s)) return *e;
  if (id) {
    if (auto e = choose(s, *id)) return *e;
  }
  std::optional<api::Server> server = s.a().currentServer();
  if (server) s.line(i18n::T("cli.connecting_to", server->Name, server->DisplayCity()));
  // An already connected tunnel is not connected again. The command then just reports the status.
  if (s.a().conn != app::connConnected) s.a().connect();
  s.wait();
  if (s.view().limitShown) return printDeviceLimit(s);
  // A connection that did not come up, with no App message, is reported as not_allowed.
  if (s.a().conn != app::connConnected) {
    if (!s.a().errorMsg.empty()) return s.fail(s.a().errorMsg, "connect_failed");
    return s.fail(i18n::T("cli.not_allowed"), "not_allowed");
  }
  if (server) s.result["server"] = serverJSON(*server, true);
  describeStatus(s);
  return s.done();
}

int cmdDisconnect(Session& s) {
  if (auto e = s.needService()) return *e;
  s.a().disconnect();
  s.wait();
  if (auto e = s.appError()) return *e;
  describeStatus(s);
  return s.done();
}

int cmdDevices(Session& s) {
  if (auto e = s.needAccount()) return *e;
  s.a().refreshSubscription();
  s.a().refreshDevices();
  s.wait();
  if (auto e = s.needBackend()) return *e;
  OrderedJson list = OrderedJson::array();
  for (const api::Device& d : s.a().devices) {
    bool own = d.ID == s.a().ownDeviceID;
    s.line(std::string(own ? "* " : "  ") + std::to_string(d.ID) + "  " + d.Name +
           (d.Platform ? " (" + *d.Platform + ")" : "") + (own ? "  " + i18n::T("settings.this_pc") : ""));
    list.push_back({{"id", d.ID}, {"name", d.Name}, {"this_computer", own}, {"connected", d.ConnectedNow}});
  }
  s.result["devices"] = list;
  return s.done();
}

int cmdRemoveDevice(Session& s, std::int64_t id) {
  if (auto e = s.needAccount()) return *e;
  s.a().deleteDevice(id);
  s.wait();
  if (auto e = s.appError()) return *e;
  s.line(s.a().infoMsg.empty() ? i18n::T("cli.device_removed", id) : s.a().infoMsg);
  return s.done();
}

// From these calls, setServicePref takes auto-connect first and the kill switch second; the side
// not being changed is passed as nullopt.
int cmdPref(Session& s, const std::string& which, bool on) {
  if (auto e = s.needService()) return *e;
  if (which == "kill-switch") {
    s.a().setServicePref(std::nullopt, on);
  } else {
    s.a().setServicePref(on, std::nullopt);
  }
  s.wait();
  if (auto e = s.appError()) return *e;
  const bool kill = which == "kill-switch";
  // PrefRows yields the kill switch row first and auto-connect second, so only the changed
  // preference is shown.
  s.lines(Table({PrefRows(s.a().settings->KillSwitch, s.a().settings->AutoConnect)[kill ? 0 : 1]}));
  s.result[kill ? "kill_switch" : "auto_connect"] = on;
  return s.done();
}

int cmdDiagnostics(Session& s) {
  if (auto e = s.needService()) return *e;
  s.a().copyDiagnostics();
  s.wait();
  if (auto e = s.appError()) return *e;
  // The view's clipboard text is the report copyDiagnostics produced. It is printed instead of
  // being copied to a clipboard.
  s.line(s.view().clipboard);
  s.result["diagnostics"] = s.view().clipboard;
  return s.done();
}

// Prints the reason and the full usage to standard error, and returns the usage status.
int usage(std::ostream& err, const std::string& why) {
  err << "veltrin-cli: " << why << "\n" << Usage();
  return kExitUsage;
}

}  // namespace

std::string Usage() {
  return "usage: veltrin-cli [--json] [--yes] COMMAND\n"
         "  login [EMAIL] [--password-stdin] [--code CODE]   sign in (asks for the password and code,\n"
         "                            without echo); --password-stdin: standard input's first line is\n"
         "                            the password and its second the authenticator code when needed;\n"
         "                            --code puts the code where other users of the computer can see it\n"
         "  logout                    sign out and remove this computer from the account\n"
         "  status                    the tunnel's state, server address, key exchange and traffic\n"
         "  servers                   the locations (* = selected)\n"
         "  select ID                 choose a location\n"
         "  connect [ID]              connect (asks before allowing a new server; --yes answers yes)\n"
         "  disconnect                disconnect\n"
         "  devices                   the account's devices\n"
         "  remove-device ID          remove a device from the account\n"
         "  kill-switch on|off        block traffic outside the tunnel\n"
         "  auto-connect on|off       connect when the computer starts\n"
         "  diagnostics               the service's diagnostics report\n"
         "  version                   the program's version\n"
         "exit status: 0 done, 1 failed, 2 usage error\n";
}

// Options and words may come in any order. "help", -h or --help anywhere prints the usage and
// succeeds. Any other argument starting with '-' and longer than one character is an unknown
// option, so a lone "-" becomes a word.
int Run(const std::vector<std::string>& args, Environment env) {
  Flags f;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      f.json = true;
    } else if (a == "--yes" || a == "-y") {
      f.yes = true;
    } else if (a == "--password-stdin") {
      f.passwordStdin = true;
    } else if (a == "--code") {
      if (++i == args.size()) return usage(*env.err, "--code needs a value");
      f.code = args[i];
    } else if (a == "--help" || a == "-h" || a == "help") {
      *env.out << Usage();
      return kExitOK;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage(*env.err, "unknown option " + a);
    } else {
      f.words.push_back(a);
    }
  }
  if (f.words.empty()) return usage(*env.err, "a command is needed");
  const std::string& cmd = f.words[0];
  const size_t n = f.words.size();
  // Each pair is the least and the most words, counting the command itself. For example, "connect
  // 7" gives n = 2, which fits {1, 2}, while "select" alone gives n = 1 and fails {2, 2}.
  static const std::map<std::string, std::pair<size_t, size_t>> kArity = {
      {"login", {1, 2}},         {"logout", {1, 1}},      {"status", {1, 1}},       {"servers", {1, 1}},
      {"select", {2, 2}},        {"connect", {1, 2}},     {"disconnect", {1, 1}},   {"devices", {1, 1}},
      {"remove-device", {2, 2}}, {"kill-switch", {2, 2}}, {"auto-connect", {2, 2}}, {"diagnostics", {1, 1}},
      {"version", {1, 1}}};
  auto arity = kArity.find(cmd);
  if (arity == kArity.end()) return usage(*env.err, "unknown command " + cmd);
  if (n < arity->second.first || n > arity->second.second) return usage(*env.err, "wrong arguments for " + cmd);
  std::optional<std::int64_t> id;
  // For connect the ID is parsed only when one was given. select and remove-device always have
  // one, because their arity is exactly 2.
  if ((cmd == "select" || cmd == "remove-device" || cmd == "connect") && n == 2) {
    id = parseID(f.words[1]);
    if (!id) return usage(*env.err, "ID must be a number");
  }
  std::optional<bool> on;
  if (cmd == "kill-switch" || cmd == "auto-connect") {
    if (f.words[1] != "on" && f.words[1] != "off") return usage(*env.err, cmd + " takes on or off");
    on = f.words[1] == "on";
  }
  // version is answered before any Session, so it needs neither the service nor the App.
  if (cmd == "version") {
    if (f.json) {
      *env.out << OrderedJson{{"ok", true}, {"version", app::kVersion}}.dump() << "\n";
    } else {
      *env.out << "veltrin-cli " << app::kVersion << "\n";
    }
    return kExitOK;
  }

  Session s(env, f);
  if (cmd == "login") return cmdLogin(s);
  if (cmd == "logout") return cmdLogout(s);
  if (cmd == "status") return cmdStatus(s);
  if (cmd == "servers") return cmdServers(s);
  if (cmd == "select") return cmdSelect(s, *id);
  if (cmd == "connect") return cmdConnect(s, id);
  if (cmd == "disconnect") return cmdDisconnect(s);
  if (cmd == "devices") return cmdDevices(s);
  if (cmd == "remove-device") return cmdRemoveDevice(s, *id);
  if (cmd == "diagnostics") return cmdDiagnostics(s);
  // After arity checking only kill-switch and auto-connect remain here, and for both `on` was set
  // above.
  return cmdPref(s, cmd, *on);
}

}  // namespace veltrin::cli
