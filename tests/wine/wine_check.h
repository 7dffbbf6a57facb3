// What every group of the Wine checks uses: the check line, a scratch folder, running a program.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace veltrin::winecheck {

// Prints "ok: what" or "FAIL: what" and counts the failures.
void check(bool ok, const std::string& what);
// The failures so far; a group returns 1 when there were any.
int failures();
int groupResult();

// A folder of its own under the prefix's temporary folder, emptied first.
std::filesystem::path scratch(const std::string& name);

struct Run {
  int status = -1;     // the exit status, -1 when the program could not start
  std::string output;  // standard output and standard error together
};

// Runs program with args (the command line after the quoted program) and waits up to 2 minutes.
Run runProgram(const std::string& program, const std::string& args);

// The groups a source file adds: name to function.
using Groups = std::map<std::string, std::function<int(const std::string& arg)>>;
Groups tunnelGroups();

}  // namespace veltrin::winecheck
