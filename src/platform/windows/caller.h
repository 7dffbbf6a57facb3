// Who is at the other end of the service pipe, and who may be: the caller's process image, user
// SID and logon session read from the pipe handle; the installing user's "installer.sid"; the
// users with a Windows logon session; and the per-connection check built on the portable
// decision service::AuthorizeIdentity.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "ipc/conn.h"

namespace veltrin::platform::windows {

inline constexpr const char* kInstallerFile = "installer.sid";

// The programs served whatever account runs them, as file names inside ExeDir, in this order.
inline const std::vector<std::string> kInstalledPrograms = {"Veltrin.exe", "veltrin-service.exe"};

struct CallerIdentity {
  DWORD Pid = 0;
  std::string SID;           // the user SID of the caller's process token
  std::string Image;         // the full Win32 path of its executable
  bool Interactive = false;  // its token's logon session id is readable and not 0
};

// Reads the caller of a PipeConn served by this process (any other connection gives
// service::ErrUnauthorized).
Result<CallerIdentity> identityFromConn(ipc::Conn& conn);

// True when the token's session id can be read and is not 0 (session 0 is where services run).
bool tokenInteractive(HANDLE token);

// The SIDs of the users of active or connected logon sessions, in enumeration order; sessions
// whose token cannot be read are skipped; empty when the sessions cannot be listed.
std::vector<std::string> loggedOnUserSIDs();

// The SID in "installer.sid" of dataDir, trimmed, when it is a valid SID; else empty.
std::string loadInstallerSID(const std::filesystem::path& dataDir);

// Records the user running the installation: the SID of this process's token, unless it is a
// service account (nothing is written then). The file is replaced in one move.
Error recordInstallerOwner(const std::filesystem::path& dataDir);
// The same for a given SID.
Error writeInstallerSID(const std::filesystem::path& dataDir, const std::string& sid);

// The installer (when recorded) first, then loggedOnUserSIDs.
std::vector<std::string> allowedUserSIDs(const std::filesystem::path& dataDir);

// What the per-connection check reads; each member may be replaced in tests.
struct AuthorizeOptions {
  std::function<Result<CallerIdentity>(ipc::Conn&)> identify;                          // default identityFromConn
  std::function<Result<std::string>()> dataDir;                                        // default DataDir
  std::function<std::vector<std::string>(const std::filesystem::path&)> allowedUsers;  // default allowedUserSIDs
  std::optional<std::vector<std::string>> installed;  // default kInstalledPrograms inside ExeDir
};

// The check installed as the manager's Authorize: no error when service::AuthorizeIdentity serves
// the caller; otherwise its refusal or the error that stopped the identification.
std::function<Error(ipc::Conn&)> Authorize(AuthorizeOptions opts = {});

// The host's per-caller key: "sid S-..." for the caller's account, none for LocalSystem.
std::optional<std::string> CallerKey(ipc::Conn& conn);

}  // namespace veltrin::platform::windows
