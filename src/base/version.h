// The product version, taken from the project's version when the build is configured. It is
// defined in one generated source file, so a build of another version compiles that file alone.
#pragma once

namespace veltrin::base {

extern const char kVersion[];

}  // namespace veltrin::base
