// The sandbox world as the desktop tests inside the client namespace see it.
#pragma once

#include <cstdlib>
#include <string>

namespace veltrin::testing {

inline std::string WorldEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace veltrin::testing
