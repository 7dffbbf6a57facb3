// The application's Windows desktop parts exercised for real under Wine: DPAPI in user scope,
// the known folders, the Run key, the single-instance rule across processes, the languages,
// the elevation prompt's launch and wait, and the addresses handed to the browser. One group of
// checks per command-line argument; exit status 0 when every check of the group holds.
// What Wine cannot show is listed in desktop_manual.md beside this file.
// clang-format off
#include <windows.h>
// clang-format on
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "platform/windows/autostart_run_key.h"
#include "platform/windows/desktop_windows.h"
#include "platform/windows/dpapi_protector.h"
#include "platform/windows/elevation.h"
#include "platform/windows/instance_window.h"
#include "platform/windows/known_folders.h"
#include "platform/windows/win.h"
#include "wine_check.h"

namespace fs = std::filesystem;
namespace pw = veltrin::platform::windows;
using namespace veltrin;
using winecheck::check;
using winecheck::scratch;

namespace {

// How long another Wine process may take to start and answer on a loaded machine.
constexpr DWORD kProcessWait = 60000;

// Returns an empty string for an unset variable, so callers compare against "" and never hold a
// null pointer; an unset APPDATA then fails its check instead of crashing.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Goes through unsigned char because std::tolower is undefined for negative char values. The
// folder checks compare paths case-insensitively because Windows paths ignore case.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string self() { return pw::ExePath(); }

// s with control characters written as \xNN, for check lines.
std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // Bytes below 0x20 and DEL become escapes, so a CR/LF in a test input cannot split a check
    // line. For example, "\r\n" prints as \x0d\x0a. Bytes from 0x80 up pass through unchanged.
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// The program's own arguments as the C runtime of a Windows program splits them.
std::vector<std::string> ownArguments() {
  int n = 0;
  // Reads the raw wide command line rather than main's argv, so each argument keeps its full text
  // and is narrowed through pw::Narrow. The returned array is a single allocation, freed with
  // LocalFree.
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(pw::Narrow(argv[i]));
  ::LocalFree(argv);
  return out;
}

// Round-trips an empty string, a short token and 70000 bytes through user scope. Then it checks
// that altered, shortened, differently keyed and default-scope blobs are refused.
int dpapiUserChecks() {
  pw::DpapiProtector user(pw::UserVaultScope());
  for (const std::string& plain :
       {std::string(), std::string("{\"refresh\":\"secret-token\"}"), std::string(70000, 'k')}) {
    auto sealed = user.Protect(plain);
    // The sealed form must not contain "secret" in readable form, which catches a protector that
    // passes the token through unchanged.
    check(sealed && sealed->find("secret") == std::string::npos,
          "user scope protects " + std::to_string(plain.size()) + " bytes");
    // There is nothing to open without a sealed blob, and the failure is already recorded.
    if (!sealed) continue;
    auto opened = user.Unprotect(*sealed);
    check(opened && *opened == plain,
          "user scope opens what it protected (" + std::to_string(plain.size()) + " bytes)");
  }
  auto sealed = user.Protect("tokens");
  // If protecting failed, 64 bytes of 'a' are used instead. The refusal checks below then still
  // run on a nonempty blob, and back() is defined.
  std::string blob = sealed.value_or(std::string(64, 'a'));
  std::string damaged = blob;
  // Flipping bits of the last byte keeps the length, so the refusal has to come from the blob's
  // content rather than its size.
  damaged.back() ^= 0x5a;
  check(!user.Unprotect(damaged), "a vault item with its signature damaged is refused");
  // Dropping the last 8 bytes gives a blob shorter than any that was sealed.
  check(!user.Unprotect(blob.substr(0, blob.size() - 8)), "a truncated vault item is refused");
  pw::DpapiOptions otherEntropy = pw::UserVaultScope();
  otherEntropy.entropy = "Veltrin.CredentialVault.v002";
  // Same user scope, different entropy: opening must fail.
  check(!pw::DpapiProtector(otherEntropy).Unprotect(blob), "another entropy does not open a vault item");
  // A protector built with default options must not open the user-scope blob either.
  check(!pw::DpapiProtector().Unprotect(blob), "machine scope without the entropy does not open a vault item");
  auto machineBlob = pw::DpapiProtector().Protect("service state");
  // The reverse direction: a blob sealed with default options must not open through the vault's
  // user scope.
  check(machineBlob && !user.Unprotect(*machineBlob), "the vault does not open the service's machine-scope blob");
  // Pins the entropy length, so any edit that changes the size of pw::kVaultEntropy fails here.
  check(std::string(pw::kVaultEntropy).size() == 28,
        "the application entropy is the 28 bytes the vault was written with");
  return winecheck::groupResult();
}

// Compares each resolved folder with the environment Wine sets for the prefix, ignoring case. It
// then writes and removes a probe file in the settings and vault folders.
int folderChecks() {
  pw::WindowsDesktop desktop;
  auto home = desktop.ConfigHome();
  // When ConfigHome failed, the message carries its error text, so a failing run shows why.
  check(home && lower(pw::Narrow(home->wstring())) == lower(env("APPDATA")),
        "settings live under the prefix's %APPDATA%: " + (home ? pw::Narrow(home->wstring()) : home.error().Text()));
  auto local = pw::LocalAppData();
  check(local && lower(pw::Narrow(local->wstring())) == lower(env("LOCALAPPDATA")), "the prefix's %LOCALAPPDATA%");
  auto vault = pw::VaultDir();
  // The vault must be exactly the local folder plus two fixed components, compared as paths rather
  // than as strings.
  check(vault && local && *vault == *local / "Veltrin" / "vault", "the vault folder is %LOCALAPPDATA%\\Veltrin\\vault");
  check(home && local && *home != *local, "roaming and local data are two folders");
  // A failed lookup yields an empty path instead of skipping the entry; the checks above have
  // already recorded that failure.
  for (const fs::path& dir : {home.value_or(fs::path()) / "Veltrin", vault.value_or(fs::path())}) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // WriteFileAtomic returns an error that is tested with !, so written holds only when the
    // directory exists and the write reported no error. The file's presence is checked on its own.
    bool written = !ec && !base::WriteFileAtomic(dir / "probe.txt", "probe");
    check(written && fs::is_regular_file(dir / "probe.txt"), "a file is written in " + pw::Narrow(dir.wstring()));
    // The error_code overload keeps cleanup from throwing, and its result is ignored.
    fs::remove(dir / "probe.txt", ec);
  }
  return winecheck::groupResult();
}

// Accepts only REG_SZ. Any failure returns the text "<missing>", which the checks compare against:
// an absent value, a value of another type, or one larger than the 1024-character buffer.
std::string readRunValue(const std::wstring& name) {
  wchar_t buf[1024] = {};
  DWORD size = sizeof buf;
  if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", name.c_str(),
                     RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) {
    return "<missing>";
  }
  return pw::Narrow(buf);
}

// Writes a 12-byte binary value under names.approved: first byte first, the rest zero. The checks
// after each call expect 0x03 to read as switched off and 0x02 as switched on.
void markSwitchedOff(const pw::RunKeyNames& names, BYTE first) {
  BYTE value[12] = {first};
  ::RegSetKeyValueW(HKEY_CURRENT_USER, names.approved.c_str(), names.value.c_str(), REG_BINARY, value, sizeof value);
}

int autostartChecks() {
  struct Case {
    std::string exe;
    std::string want;  // empty: refused
  };
  // Surrounding spaces and tabs are trimmed, and the path is quoted with --tray appended. A path
  // holding a quote, a CR/LF, or only blanks must be refused.
  for (const Case& c : std::vector<Case>{
           {R"(C:\Program Files\Veltrin\Veltrin.exe)", R"("C:\Program Files\Veltrin\Veltrin.exe" --tray)"},
           {"  C:\\Apps\\Veltrin.exe \t", R"("C:\Apps\Veltrin.exe" --tray)"},
           {R"(C:\Odd"Name\Veltrin.exe)", ""},
           {"C:\\Apps\r\nVeltrin.exe", ""},
           {"   ", ""}}) {
    auto got = pw::RunCommand(c.exe);
    // An empty want means the input must be refused with ErrBadAutostartPath specifically, not
    // with just any error.
    bool ok = c.want.empty() ? (!got && errors::Is(got.error(), pw::ErrBadAutostartPath)) : (got && *got == c.want);
    check(ok, "run command for [" + printable(c.exe) + "]: " + (got ? *got : got.error().Text()));
  }

  pw::RunKeyNames names;  // the real Run key of the prefix's user
  pw::WindowsDesktop desktop;
  // Built from this executable's own path, because SetAutostart is expected to register the
  // running program.
  const std::string want = "\"" + self() + "\" --tray";
  // Switching off first means the checks start from no entry, whatever the prefix held before.
  check(!desktop.SetAutostart(false), "switching off without an entry succeeds");
  check(!desktop.AutostartEnabled(), "no entry: not enabled");
  check(!desktop.SetAutostart(true), "switch on");
  check(readRunValue(names.value) == want,
        "the Run value holds the quoted program and --tray: " + readRunValue(names.value));
  check(desktop.AutostartEnabled(), "entry present: enabled");

  markSwitchedOff(names, 0x03);
  check(!desktop.AutostartEnabled(), "switched off in Task Manager: not enabled");
  ::RegSetKeyValueW(HKEY_CURRENT_USER, names.run.c_str(), names.value.c_str(), REG_SZ,
                    L"\"C:\\old\\Veltrin.exe\" --tray", sizeof L"\"C:\\old\\Veltrin.exe\" --tray");
  // The Run value was just overwritten with an old path. Refresh must replace it with the current
  // path and leave the approved marker alone, so autostart stays off.
  check(!desktop.RefreshAutostart(), "refresh");
  check(readRunValue(names.value) == want, "refresh writes the current program path");
  check(!desktop.AutostartEnabled(), "refresh keeps the user's switch-off");
  check(!desktop.SetAutostart(true), "switch on again");
  // SetAutostart(true) must clear the switch-off marker as well as write the Run value.
  check(desktop.AutostartEnabled(), "switching on clears the switch-off");
  markSwitchedOff(names, 0x02);
  check(desktop.AutostartEnabled(), "switched on again in Task Manager: enabled");

  ::RegSetKeyValueW(HKEY_CURRENT_USER, names.run.c_str(), names.value.c_str(), REG_DWORD, &names, sizeof(DWORD));
  // The line above stores a REG_DWORD under the same name, whose four bytes come from names.
  // AutostartEnabled must therefore check the value's type, not only its existence.
  check(!desktop.AutostartEnabled(), "a Run value that is not a string does not count");
  check(!desktop.SetAutostart(false), "switch off");
  check(readRunValue(names.value) == "<missing>", "the Run value is gone");
  // Removing an absent value is not an error, so switching off twice succeeds. The approved value
  // is deleted separately on the next line.
  check(!desktop.SetAutostart(false), "switching off twice succeeds");
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, names.approved.c_str(), names.value.c_str());
  return winecheck::groupResult();
}

// Both names carry the tag, so concurrent runs and the "a" and "b" parts of the instance checks
// never share a lock.
pw::InstanceNames testInstanceNames(const std::string& tag) {
  return {pw::Wide("Local\\Veltrin-UI-test-" + tag), pw::Wide("Veltrin-UI-Instance-test-" + tag)};
}

// A first copy in a process of its own: takes the lock, says so through the named event, and
// exits 0 once a second copy has asked it to show itself (3 when nobody asked in time).
int instanceHolder(const std::string& tag) {
  pw::WindowsInstanceLock lock(testInstanceNames(tag));
  // An unnamed manual-reset event stays set once signalled, so the final wait succeeds even if
  // activation arrived before it started.
  pw::Handle shown(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  lock.OnActivate([&] { ::SetEvent(shown.get()); });
  // Exit 4 separates "lock not taken" from 3, "no activation in time".
  if (!lock.Acquire()) return 4;
  // The event is created by instanceChecks before this process starts. Setting it tells the parent
  // the lock is now held.
  pw::Handle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, pw::Wide("Local\\Veltrin-test-ready-" + tag).c_str()));
  ::SetEvent(ready.get());
  return ::WaitForSingleObject(shown.get(), kProcessWait) == WAIT_OBJECT_0 ? 0 : 3;
}

int instanceChecks() {
  // The process id as tag keeps the names of this run apart from any other run's.
  const std::string tag = std::to_string(::GetCurrentProcessId());
  {
    // Two locks in one process: the second must fail even though both objects live in the same
    // process.
    pw::WindowsInstanceLock first(testInstanceNames(tag + "a")), second(testInstanceNames(tag + "a"));
    pw::Handle shown(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    first.OnActivate([&] { ::SetEvent(shown.get()); });
    check(first.Acquire(), "the first copy takes the lock");
    check(!second.Acquire(), "a second copy finds it taken");
    second.ActivateOther();
    // A 5-second wait is enough, since the request and the callback both stay in this process.
    check(::WaitForSingleObject(shown.get(), 5000) == WAIT_OBJECT_0, "the second copy's request shows the first");
    first.Release();
    check(second.Acquire(), "once the first copy let go, a new copy is first");
  }

  // Created unsignalled before the child starts, so the child's OpenEventW finds it.
  pw::Handle ready(::CreateEventW(nullptr, TRUE, FALSE, pw::Wide("Local\\Veltrin-test-ready-" + tag + "b").c_str()));
  // The child runs this same executable; main sends "instance-holder" and the tag to
  // instanceHolder.
  std::wstring line = pw::Wide("\"" + self() + "\" instance-holder " + tag + "b");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write to its command-line buffer, so the writable data() of a non-const
  // wstring is passed.
  bool started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  check(started, "start a first copy in a process of its own");
  if (!started) return winecheck::groupResult();
  // Wrapping both handles closes them on every return path.
  pw::Handle process(pi.hProcess), thread(pi.hThread);
  // Until ready is set, the child may not yet hold the lock, and the Acquire below would succeed
  // for the wrong reason.
  check(::WaitForSingleObject(ready.get(), kProcessWait) == WAIT_OBJECT_0, "the other process holds the lock");
  pw::WindowsInstanceLock second(testInstanceNames(tag + "b"));
  check(!second.Acquire(), "a second copy in this process finds the lock taken");
  second.ActivateOther();
  // Starts at 99, so an exit code that was never read shows as 99 in the message rather than as
  // success.
  DWORD code = 99;
  bool ended =
      ::WaitForSingleObject(process.get(), kProcessWait) == WAIT_OBJECT_0 && ::GetExitCodeProcess(process.get(), &code);
  check(ended && code == 0, "the first copy received the request to show itself (exit " + std::to_string(code) + ")");
  // A child still running after the wait is killed, so it cannot keep the lock past this group.
  if (!ended) ::TerminateProcess(process.get(), 1);
  // This holds only if the lock does not outlive the process that took it.
  check(second.Acquire(), "after the first copy ended, the lock is free");
  return winecheck::groupResult();
}

// Expects the languages the tier's environment gives Wine (VELTRIN_EXPECT_LANGUAGE, first).
int languageChecks() {
  pw::WindowsDesktop desktop;
  std::vector<std::string> tags = desktop.Languages();
  std::string all;
  for (const std::string& t : tags) all += t + " ";
  check(!tags.empty(), "the system names at least one interface language: " + all);
  std::string expect = env("VELTRIN_EXPECT_LANGUAGE");
  // expect must be nonempty, so a missing VELTRIN_EXPECT_LANGUAGE fails instead of matching
  // anything.
  check(!expect.empty() && !tags.empty() && tags.front() == expect, "the first language is " + expect);
  for (const std::string& t : tags) {
    // Each tag must be nonempty, with no underscore and no NUL; for example, "de-DE" passes and
    // "de_DE" fails.
    check(t.find('_') == std::string::npos && t.find('\0') == std::string::npos && !t.empty(),
          "a tag the catalogue's matcher reads: " + t);
  }
  check(!desktop.HostName().empty(), "the computer has a name: " + desktop.HostName());
  return winecheck::groupResult();
}

// The stand-in service tool: writes the arguments after its own four to out, sleeps, exits.
//   tool OUT STATUS SLEEP-MS ARGS...
int elevatedTool() {
  // Index 0 is the program and 1 is "tool", then OUT, STATUS and SLEEP-MS. Fewer than five entries
  // means the tool's own arguments are incomplete, so it exits 2.
  std::vector<std::string> args = ownArguments();
  if (args.size() < 5) return 2;
  std::string text;
  // Bracketing each argument makes an empty one visible as "[]", and a wrong split changes the
  // number of brackets.
  for (std::size_t i = 5; i < args.size(); ++i) text += "[" + args[i] + "]";
  (void)base::WriteFileAtomic(fs::path(pw::Wide(args[2])), text);
  // std::atoi yields 0 for text that is not a number, so such a value means no sleep and, below,
  // exit status 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(args[4].c_str())));
  return std::atoi(args[3].c_str());
}

int elevationChecks() {
  fs::path dir = scratch("elevation");
  std::string out = pw::Narrow((dir / "args.txt").wstring());
  // The desktop uses this executable as its tool. RunElevated therefore starts this program with
  // "tool" first, which main routes to elevatedTool.
  pw::WindowsDesktop desktop({fs::path(pw::Wide(self())), std::chrono::milliseconds(1500), {}});
  auto bg = base::Context::Background();

  // Covers spaces, an embedded quote, trailing backslashes, an empty argument, and backslashes
  // before a quote; each needs its own command-line quoting to arrive intact.
  const std::vector<std::string> tricky = {"allowlist-add", "vpn.example.net",        "two words", "quote\"inside",
                                           "trailing\\",    "C:\\Program Files\\x\\", "",          "a\\\\\"b"};
  // Output path, exit status 0 and no sleep, followed by the tricky arguments.
  std::vector<std::string> args = {"tool", out, "0", "0"};
  args.insert(args.end(), tricky.begin(), tricky.end());
  Error e = desktop.RunElevated(bg, args, platform::ElevatedWait::Short);
  check(!e, "the elevated tool ran and succeeded: " + (e ? e.Text() : std::string("ok")));
  std::string want;
  for (const std::string& a : tricky) want += "[" + a + "]";
  auto got = base::ReadFile(dir / "args.txt");
  check(got && *got == want, "each argument reached the tool unchanged: " + got.value_or("<none>"));

  // Status 3 must come back as ErrElevatedToolFailed carrying an ElevatedToolExit whose code is 3.
  e = desktop.RunElevated(bg, {"tool", out, "3", "0"}, platform::ElevatedWait::Short);
  auto exit = errors::As<platform::ElevatedToolExit>(e);
  check(errors::Is(e, platform::ErrElevatedToolFailed) && exit && exit->code == 3,
        "a failing tool gives its exit status: " + e.Text());

  auto started = std::chrono::steady_clock::now();
  // The tool sleeps 8000 ms. With the short wait, the call must fail without an exit code and
  // return within 6 seconds, before the tool has ended.
  e = desktop.RunElevated(bg, {"tool", out, "0", "8000"}, platform::ElevatedWait::Short);
  auto waited = std::chrono::steady_clock::now() - started;
  check(errors::Is(e, platform::ErrElevatedToolFailed) && !errors::As<platform::ElevatedToolExit>(e) &&
            waited < std::chrono::seconds(6),
        "a tool still running after the short wait counts as failed: " + e.Text());

  // An 800 ms deadline on an Install wait must still cut the wait short; cancel is called once the
  // call has returned.
  auto [ctx, cancel] = base::Context::WithDeadline(bg, base::Clock::now() + std::chrono::milliseconds(800));
  started = std::chrono::steady_clock::now();
  e = desktop.RunElevated(ctx, {"tool", out, "0", "8000"}, platform::ElevatedWait::Install);
  waited = std::chrono::steady_clock::now() - started;
  check(errors::Is(e, platform::ErrElevatedToolFailed) && waited < std::chrono::seconds(6),
        "an install waits no longer than its context: " + e.Text());
  cancel();

  // Points at a tool file that does not exist. Its error must differ from both cancellation and
  // tool failure.
  pw::WindowsDesktop missing({dir / L"no-such-tool.exe", std::chrono::milliseconds(1500), {}});
  e = missing.RunElevated(bg, {"allowlist-add", "vpn.example.net"}, platform::ElevatedWait::Short);
  check(e && !errors::Is(e, platform::ErrElevationCancelled) && !errors::Is(e, platform::ErrElevatedToolFailed),
        "a missing tool is an error of its own: " + e.Text());
  // The explicit length 8 keeps the embedded NUL, which constructing from the literal alone would
  // cut off.
  e = desktop.RunElevated(bg, {"tool", out, "0", "0", std::string("nul\0byte", 8)}, platform::ElevatedWait::Short);
  check(e && !errors::Is(e, platform::ErrElevatedToolFailed), "an argument with a null character is refused");
  return winecheck::groupResult();
}

// Created by restartChecks and opened by the new copy; both sides must use the same name.
constexpr const wchar_t* kRestartedEvent = L"Local\\Veltrin-test-restarted";

// Started without arguments, as StartNewCopy starts the program: says so through the event.
int startedAsNewCopy() {
  pw::Handle restarted(::OpenEventW(EVENT_MODIFY_STATE, FALSE, kRestartedEvent));
  // Exit 2 when no event exists, for example when started with no arguments outside restartChecks.
  if (!restarted.valid()) return 2;
  ::SetEvent(restarted.get());
  return 0;
}

int restartChecks() {
  // Created before StartNewCopy, so the new copy's OpenEventW finds it.
  pw::Handle restarted(::CreateEventW(nullptr, TRUE, FALSE, kRestartedEvent));
  pw::WindowsDesktop desktop;
  Error e = desktop.StartNewCopy();
  check(!e, "start a new copy: " + (e ? e.Text() : std::string("ok")));
  // main sends a run with no arguments to startedAsNewCopy, so a signal here also shows that the
  // copy received no arguments.
  check(::WaitForSingleObject(restarted.get(), kProcessWait) == WAIT_OBJECT_0, "the new copy runs, without arguments");
  return winecheck::groupResult();
}

// Accepts http and https with a host, an optional port or IPv6 literal, any letter case in the
// scheme, and percent escapes. It refuses user info, other schemes, bare paths, raw spaces,
// quotes, CR/LF, angle brackets, non-ASCII bytes, an unclosed bracket and the empty string.
int urlChecks() {
  struct Case {
    const char* url;
    bool openable;
  };
  for (const Case& c : std::vector<Case>{{"https://veltrin.example/account", true},
                                         {"https://veltrin.example:8443/legal/privacy?lang=de#top", true},
                                         {"HTTPS://Veltrin.Example/pricing", true},
                                         {"http://localhost:8080/account", true},
                                         {"https://[2001:db8::1]:443/x", true},
                                         {"https://veltrin.example/a%20b", true},
                                         {"https://", false},
                                         {"https:///path", false},
                                         {"https://:443/", false},
                                         {"https://user:pw@veltrin.example/", false},
                                         {"file:///C:/Windows/System32/calc.exe", false},
                                         {"C:\\Windows\\System32\\calc.exe", false},
                                         {"calc.exe", false},
                                         {"javascript:alert(1)", false},
                                         {"ms-settings:privacy", false},
                                         {"https://veltrin.example/a b", false},
                                         {"https://veltrin.example/\" --new-window \"file:///C:/", false},
                                         {"https://veltrin.example/\r\nx", false},
                                         {"https://veltrin.example/<script>", false},
                                         {"https://veltrin.example/\xc3\xa4", false},
                                         {"https://[::1/", false},
                                         {"", false}}) {
    check(pw::OpenableURL(c.url) == c.openable, std::string(c.openable ? "opened: " : "refused: ") + printable(c.url));
  }
  return winecheck::groupResult();
}

}  // namespace

int main(int argc, char** argv) {
  // Only a run with no arguments lands here, which is how StartNewCopy launches the program.
  if (argc == 1) return startedAsNewCopy();
  // "tool" accepts any number of further arguments; elevatedTool checks the count itself.
  if (argc >= 2 && std::string(argv[1]) == "tool") return elevatedTool();
  if (argc == 3 && std::string(argv[1]) == "instance-holder") return instanceHolder(argv[2]);
  const std::map<std::string, std::function<int()>> groups = {
      {"dpapi-user", dpapiUserChecks},
      {"folders", folderChecks},
      {"autostart", autostartChecks},
      {"instance", instanceChecks},
      {"languages", languageChecks},
      {"elevation", elevationChecks},
      {"url", urlChecks},
      {"restart", restartChecks},
  };
  // Anything other than exactly one known group name prints the usage line and exits 2.
  if (argc != 2 || !groups.count(argv[1])) {
    std::fprintf(stderr, "usage: wine_desktop_checks <group>\n");
    return 2;
  }
  return groups.at(argv[1])();
}
