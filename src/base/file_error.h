// The error of a failed file operation, shared by the file helpers of every OS: "OP PATH: reason",
// wrapping errors::ErrNotExist for a missing file.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace veltrin::base {

Error pathError(std::string_view op, const std::filesystem::path& path, int err);

}  // namespace veltrin::base
