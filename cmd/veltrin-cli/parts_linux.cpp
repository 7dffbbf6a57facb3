#include "parts_linux.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "api/curl_doer.h"
#include "platform/linux/unix_socket.h"
#include "vault/store.h"

namespace veltrin::cli {

namespace {

class PosixTerminal : public Terminal {
public:
  std::optional<std::string> ReadLine(const std::string& prompt, bool echo) override {
    FILE* tty = std::fopen("/dev/tty", "r+");
    FILE* in = tty ? tty : stdin;
    std::fputs(prompt.c_str(), tty ? tty : stderr);
    std::fflush(tty ? tty : stderr);
    termios old{};
    bool hidden = false;
    if (!echo && ::tcgetattr(::fileno(in), &old) == 0) {
      termios quiet = old;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      hidden = ::tcsetattr(::fileno(in), TCSAFLUSH, &quiet) == 0;
    }
    std::optional<std::string> line = readLine(in);
    if (hidden) {
      ::tcsetattr(::fileno(in), TCSAFLUSH, &old);
      std::fputs("\n", tty ? tty : stderr);
    }
    if (tty) std::fclose(tty);
    return line;
  }
  std::optional<std::string> ReadStdin() override { return readLine(stdin); }
  bool Interactive() override { return ::isatty(0) || ::access("/dev/tty", R_OK | W_OK) == 0; }

private:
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
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return s;
  }
};

}  // namespace

LinuxParts::LinuxParts() : terminal_(std::make_unique<PosixTerminal>()) {}

Result<Environment> LinuxParts::Build(std::ostream& out, std::ostream& err) {
  Result<platform::linux::VaultPaths> paths = platform::linux::DefaultVaultPaths();
  if (!paths) return paths.error();
  protector_ = std::make_unique<platform::linux::UserProtector>(paths->Key);
  Environment env;
  env.options.CommandLine = true;
  env.options.HTTP = std::make_shared<api::CurlDoer>(api::CurlOptions{});
  env.options.Service = std::make_shared<ipc::Client>(platform::linux::DialPipe());
  env.options.SecretStore = std::make_shared<vault::FileStore>(paths->Dir, protector_.get());
  env.parts.desktop = &desktop_;
  env.terminal = terminal_.get();
  env.out = &out;
  env.err = &err;
  return env;
}

}  // namespace veltrin::cli
