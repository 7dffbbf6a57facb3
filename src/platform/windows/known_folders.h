// The user's own folders on Windows: roaming application data (settings) and local application
// data (the credential vault), from the shell's known folders, with the environment variables
// APPDATA and LOCALAPPDATA where the shell cannot say.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace veltrin::platform::windows {

// FOLDERID_RoamingAppData, else %APPDATA%; an error when neither names an absolute folder.
Result<std::filesystem::path> RoamingAppData();
// FOLDERID_LocalAppData (created when missing), else %LOCALAPPDATA%; an error as above.
Result<std::filesystem::path> LocalAppData();

// Where the credential vault keeps its item files: LocalAppData()\Veltrin\vault. Not created
// here (the vault's file store creates it on the first write).
Result<std::filesystem::path> VaultDir();

}  // namespace veltrin::platform::windows
