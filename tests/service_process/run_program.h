// Runs a program to completion and captures what it printed. Plain C++ without the test
// framework, so that benchmarks can use it too.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltrin::testing {

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs argv with extra environment entries, optionally as another user, capturing output.
inline RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                            std::optional<uid_t> asUid = std::nullopt) {
  namespace fs = std::filesystem;
  fs::path outFile = fs::temp_directory_path() / ("vt-out-" + std::to_string(::getpid()));
  fs::path errFile = fs::temp_directory_path() / ("vt-err-" + std::to_string(::getpid()));
  std::fflush(nullptr);  // or the child would print our buffered output again
  pid_t pid = ::fork();
  if (pid == 0) {
    FILE* o = std::freopen(outFile.c_str(), "w", stdout);
    FILE* e = std::freopen(errFile.c_str(), "w", stderr);
    (void)o;
    (void)e;
    for (const std::string& kv : env) {
      size_t eq = kv.find('=');
      ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    if (asUid) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(*asUid) != 0 || ::setuid(*asUid) != 0) ::_exit(120);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  RunResult r;
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  auto slurp = [](const fs::path& p) {
    std::string s;
    if (FILE* f = std::fopen(p.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
      std::fclose(f);
    }
    return s;
  };
  r.out = slurp(outFile);
  r.err = slurp(errFile);
  fs::remove(outFile);
  fs::remove(errFile);
  return r;
}

}  // namespace veltrin::testing
