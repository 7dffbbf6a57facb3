// Machine-scope protection on Windows: DPAPI with the local-machine flag. Any process of this
// machine may open what it seals (the data directory's access list keeps the files private);
// data sealed on another machine, or damaged, does not open.
#pragma once

#include "platform/protector.h"

namespace veltrin::platform::windows {

class DpapiProtector : public Protector {
public:
  Result<std::string> Protect(std::string_view plain) override;
  Result<std::string> Unprotect(std::string_view sealed) override;
};

}  // namespace veltrin::platform::windows
