/*
 * Supplies the Windows environment and a console terminal. Build switches console output to UTF-8
 * once and remembers the former code page, which the destructor restores. The protector, desktop
 * and terminal are members whose addresses go into the environment, so the parts must outlive it.
 * ConsoleTerminal reads UTF-16 through the console devices when there is a console, and falls back
 * to byte reads on stdin and prompts on stderr otherwise.
 */
#include "parts_windows.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <cstdio>

#include "platform/windows/known_folders.h"
#include "platform/windows/pipe.h"
#include "platform/windows/win.h"
#include "vault/store.h"

namespace veltrin::cli {

namespace pw = platform::windows;

namespace {

// Prompts go to the console itself, so that they stay out of redirected output; a password is
// read with the console's echo switched off. Without a console, standard input and error serve.
class ConsoleTerminal : public Terminal {
public:
  std::optional<std::string> ReadLine(const std::string& prompt, bool echo) override {
    // The console devices are opened directly, so prompts and answers bypass redirected standard
    // handles.
    pw::Handle in(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    pw::Handle out(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    DWORD mode = 0;
    // GetConsoleMode fails on a handle that is not a console, which selects the fallback.
    if (!in.valid() || !out.valid() || !::GetConsoleMode(in.get(), &mode)) {
      std::fputs(prompt.c_str(), stderr);
      std::fflush(stderr);
      return readLine(stdin);
    }
    write(out.get(), prompt);
    // hidden is true only when echo was actually switched off; only then is the mode restored and
    // a line feed written, because the user's Enter was not echoed.
    bool hidden = !echo && ::SetConsoleMode(in.get(), mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::optional<std::string> line = readConsole(in.get());
    if (hidden) {
      ::SetConsoleMode(in.get(), mode);
      write(out.get(), "\n");
    }
    return line;
  }
  std::optional<std::string> ReadStdin() override { return readLine(stdin); }
  bool Interactive() override {
    DWORD mode = 0;
    // A redirected standard input still counts as interactive when the process has a console to
    // open.
    if (::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) return true;
    pw::Handle in(::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
    return in.valid() && ::GetConsoleMode(in.get(), &mode);
  }

private:
  static void write(HANDLE out, const std::string& text) {
    std::wstring w = pw::Wide(text);
    DWORD written = 0;
    ::WriteConsoleW(out, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
  }
  // The console gives UTF-16 whatever the code page, so any name or password survives.
  static std::optional<std::string> readConsole(HANDLE in) {
    std::wstring line;
    wchar_t c = 0;
    DWORD got = 0;
    bool any = false;
    // One UTF-16 unit is read at a time until a line feed; carriage returns are dropped, so
    // "abc\r\n" gives "abc", and a failed read ends the loop.
    while (::ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1) {
      any = true;
      if (c == L'\n') break;
      if (c != L'\r') line.push_back(c);
    }
    // No character at all means end of input; an empty line still gives an empty string.
    if (!any) return std::nullopt;
    return pw::Narrow(line);
  }
  static std::optional<std::string> readLine(FILE* f) {
    std::string s;
    int c;
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
      any = true;
      if (c == '\n') break;
      s.push_back(static_cast<char>(c));
    }
    if (!any) return std::nullopt;
    // Only a final carriage return is removed, so a CRLF line ends like an LF one.
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return s;
  }
};

}  // namespace

WindowsParts::WindowsParts(std::shared_ptr<api::Doer> https)
    : https_(std::move(https)), protector_(pw::UserVaultScope()), terminal_(std::make_unique<ConsoleTerminal>()) {}

WindowsParts::~WindowsParts() {
  // Zero means Build never changed the code page, so there is nothing to restore.
  if (consoleCodePage_) ::SetConsoleOutputCP(consoleCodePage_);
}

Result<Environment> WindowsParts::Build(std::ostream& out, std::ostream& err) {
  // The texts are UTF-8 in every language; the console's own code page would garble them.
  if (!consoleCodePage_) {
    UINT current = ::GetConsoleOutputCP();
    // A zero code page means there is no console. The old page is recorded only after a successful
    // switch, so a repeated Build, or a console already set to UTF-8, leaves nothing to restore.
    if (current && current != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) consoleCodePage_ = current;
  }
  Result<std::filesystem::path> vaultDir = pw::VaultDir();
  // On failure the code page stays switched until the parts are destroyed.
  if (!vaultDir) return vaultDir.error();
  Environment env;
  env.options.CommandLine = true;
  env.options.HTTP = https_;
  env.options.Service = std::make_shared<ipc::Client>(pw::PipeDialer());
  env.options.SecretStore = std::make_shared<vault::FileStore>(*vaultDir, &protector_);
  env.parts.desktop = &desktop_;
  env.terminal = terminal_.get();
  env.out = &out;
  env.err = &err;
  return env;
}

}  // namespace veltrin::cli
