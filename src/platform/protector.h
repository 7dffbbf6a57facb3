// Machine-scope protection of data at rest (the service's session and stored tunnel
// configuration): only this machine's service can read what it wrote. Random bytes, a damaged
// file or a file from another machine fail to unprotect.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace veltrin::platform {

class Protector {
public:
  virtual ~Protector() = default;
  // Encrypts and authenticates plain; the result is opaque bytes.
  virtual Result<std::string> Protect(std::string_view plain) = 0;
  // Reverses Protect; any tampering or a foreign key gives an error.
  virtual Result<std::string> Unprotect(std::string_view sealed) = 0;
};

}  // namespace veltrin::platform
