// Protectors for tests: sealing is a visible tag in front of the plain text, so a test can read
// what was stored and tell one "machine" from another.
#pragma once

#include <string>
#include <string_view>

#include "platform/protector.h"

namespace veltrin::platform::fake {

// Protect puts tag in front; Unprotect refuses anything without that tag (another machine's
// file, random bytes). failProtect makes the next and every further Protect fail.
class TaggedProtector : public platform::Protector {
public:
  explicit TaggedProtector(std::string tag = "sealed:") : tag_(std::move(tag)) {}
  Result<std::string> Protect(std::string_view plain) override;
  Result<std::string> Unprotect(std::string_view sealed) override;
  bool failProtect = false;

private:
  std::string tag_;
};

// Refuses both directions: "protect: refused", "unprotect: refused".
class FailingProtector : public platform::Protector {
public:
  Result<std::string> Protect(std::string_view) override;
  Result<std::string> Unprotect(std::string_view) override;
};

}  // namespace veltrin::platform::fake
