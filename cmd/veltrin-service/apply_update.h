// `veltrin-service apply-update MANIFEST PACKAGE` on this OS: the user's two files opened with
// that user's rights, a root-only work folder in the data directory, and the system's package
// tool run on root's own verified copy (update::ApplyUpdate decides).
#pragma once

#include <string>

#include "base/result.h"

namespace veltrin::cmd {

// Needs administrator rights. The caller is the user pkexec names (PKEXEC_UID), else the real
// user. A release key in "update_public_key" beside the service's data (root's own file, 64 hex
// characters) replaces the built-in one, for development worlds and key changes.
Error ApplyUpdate(const std::string& manifest, const std::string& package);

}  // namespace veltrin::cmd
