// veltrin-cli: the application core driven from a terminal or a script. Each command is one or
// a few App operations run on a loop of the command's own, then the App's state is printed,
// readable in the user's language or as JSON.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"

namespace veltrin::cli {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The terminal: prompts (with or without echo) and whether a person is there to answer.
class Terminal {
public:
  virtual ~Terminal() = default;
  // Shows prompt and reads one line; nothing at the end of input.
  virtual std::optional<std::string> ReadLine(const std::string& prompt, bool echo) = 0;
  // One line from standard input without a prompt (for --password-stdin).
  virtual std::optional<std::string> ReadStdin() = 0;
  virtual bool Interactive() = 0;
};

// What a command needs from the program's composition root.
struct Environment {
  app::Options options;
  app::Parts parts;  // loop is filled by Run
  Terminal* terminal = nullptr;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};

// Runs the command line (arguments after the program name); returns the exit code.
int Run(const std::vector<std::string>& args, Environment env);

// The usage text.
std::string Usage();

}  // namespace veltrin::cli
