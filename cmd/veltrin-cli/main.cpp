// veltrin-cli: sign in, choose a location, connect and disconnect from a terminal or a script.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "i18n/i18n.h"
#include "parts_linux.h"

int main(int argc, char** argv) {
  using namespace veltrin;
  if (Error e = i18n::Load()) {
    std::cerr << "veltrin-cli: " << e.Text() << "\n";
    return cli::kExitFailed;
  }
  cli::LinuxParts parts;
  Result<cli::Environment> env = parts.Build(std::cout, std::cerr);
  if (!env) {
    std::cerr << "veltrin-cli: " << env.error().Text() << "\n";
    return cli::kExitFailed;
  }
  return cli::Run(std::vector<std::string>(argv + 1, argv + argc), *env);
}
