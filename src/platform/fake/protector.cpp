/*
 * Implements the test protectors: one seals by prefixing its tag and unseals by stripping it, the
 * other refuses every call.
 */
#include "platform/fake/protector.h"

namespace veltrin::platform::fake {

Result<std::string> TaggedProtector::Protect(std::string_view plain) {
  if (failProtect) return errors::New("protect failed");
  return tag_ + std::string(plain);
}

Result<std::string> TaggedProtector::Unprotect(std::string_view sealed) {
  // substr clamps to the string's length, so input shorter than the tag just compares unequal and
  // is refused.
  if (sealed.substr(0, tag_.size()) != tag_) return errors::New("sealed on another machine");
  return std::string(sealed.substr(tag_.size()));
}

Result<std::string> FailingProtector::Protect(std::string_view) { return errors::New("protect: refused"); }
Result<std::string> FailingProtector::Unprotect(std::string_view) { return errors::New("unprotect: refused"); }

}  // namespace veltrin::platform::fake
