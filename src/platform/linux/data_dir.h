// The service's data directory: $STATE_DIRECTORY (its first entry) or /var/lib/veltrin, a plain
// directory owned by the service's account with mode 0700, and the folder of the running program.
#pragma once

#include <string>

#include "base/result.h"

namespace veltrin::platform::linux {

inline constexpr const char* kDefaultDataDir = "/var/lib/veltrin";

// "data directory is not a plain directory": the path names a symbolic link or a non-directory.
extern const Error ErrDataDirNotPlain;
// "data directory jumped to an unexpected location": it resolves to another path (a symbolic
// link somewhere above it).
extern const Error ErrDataDirMoved;
// "data directory belongs to another user": whoever created it could have planted its contents
// (an installer record, an allowlist, links), so it is refused, never taken over.
extern const Error ErrDataDirForeign;

// The data directory's absolute, lexically clean path; no file system access.
Result<std::string> DataDir();

// Creates the data directory when missing (its parent must exist), refuses a symbolic link or a
// directory that resolves elsewhere, and makes it owned by the effective user and group (root
// for the service) with mode 0700, repairing an existing directory. Returns the path.
Result<std::string> EnsureDataDir();

// The folder of the running executable; "." when it cannot be determined.
std::string ExeDir();

}  // namespace veltrin::platform::linux
