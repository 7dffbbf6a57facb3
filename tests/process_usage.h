// What a running process holds, read from /proc: threads, open descriptors and resident memory.
// The reliability and flood tests compare it before and after a load.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.h"

namespace veltrin::testing {

struct Usage {
  int threads = 0;
  int fds = 0;
  long rssKb = 0;
};

inline Usage usageOf(pid_t p) {
  namespace fs = std::filesystem;
  Usage u;
  std::string dir = "/proc/" + std::to_string(p);
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir + "/task", ec); !ec && it != fs::directory_iterator(); ++it) ++u.threads;
  for (auto it = fs::directory_iterator(dir + "/fd", ec); !ec && it != fs::directory_iterator(); ++it) ++u.fds;
  if (Result<std::string> s = base::ReadFile(dir + "/status")) {
    size_t at = s->find("VmRSS:");
    if (at != std::string::npos) u.rssKb = std::atol(s->c_str() + at + 6);
  }
  return u;
}

}  // namespace veltrin::testing
