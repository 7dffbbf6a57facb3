/*
 * Identifies and admits callers of the service pipe. identityFromConn reads the client process id
 * from a server-side pipe, then that process's image path, token user SID and logon session.
 * allowedUserSIDs joins the recorded installer with the users of live logon sessions. Authorize
 * wraps these in a per-connection check whose options default to them and whose verdict comes from
 * service::AuthorizeIdentity. recordInstallerOwner and writeInstallerSID store the SID that
 * loadInstallerSID later reads back, and CallerKey gives a lighter per-account key.
 */
#include "platform/windows/caller.h"

#include <wtsapi32.h>

#include "base/files.h"
#include "base/text.h"
#include "platform/windows/data_dir.h"
#include "platform/windows/pipe.h"
#include "platform/windows/win.h"
#include "service/auth.h"

namespace veltrin::platform::windows {

namespace fs = std::filesystem;

bool tokenInteractive(HANDLE token) {
  DWORD session = 0, size = 0;
  // The call must fill exactly one DWORD; any failure or short result counts as not interactive
  // rather than guessing a session.
  if (!::GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size) || size != sizeof session) {
    return false;
  }
  return session != 0;
}

Result<CallerIdentity> identityFromConn(ipc::Conn& conn) {
  auto* pipe = dynamic_cast<PipeConn*>(&conn);
  // Only the server end of a pipe can name its client, so a client-side or non-pipe connection is
  // refused outright.
  if (!pipe || !pipe->Server()) return service::ErrUnauthorized;
  Result<DWORD> pid = PipePeerProcessId(*pipe);
  if (!pid) return pid.error();
  CallerIdentity id;
  id.Pid = *pid;
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  if (!process.valid()) return Win32Error("open caller process");
  // 32768 wide characters is the longest Win32 path, so the image name fits without a retry; on
  // success size becomes the count written without the terminator, and the buffer is trimmed to
  // it.
  std::wstring buf(32768, L'\0');
  DWORD size = static_cast<DWORD>(buf.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, buf.data(), &size)) return Win32Error("caller image");
  buf.resize(size);
  id.Image = Narrow(buf);
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process.get(), TOKEN_QUERY, &raw)) return Win32Error("open caller token");
  Handle token(raw);
  Result<std::string> sid = TokenUserSID(token.get());
  if (!sid) return sid.error();
  id.SID = *sid;
  id.Interactive = tokenInteractive(token.get());
  return id;
}

std::vector<std::string> loggedOnUserSIDs() {
  std::vector<std::string> out;
  WTS_SESSION_INFOW* sessions = nullptr;
  DWORD count = 0;
  // A failed listing yields an empty list, not an error, so a recorded installer may still be
  // admitted.
  if (!::WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return out;
  for (DWORD i = 0; i < count; ++i) {
    if (sessions[i].State != WTSActive && sessions[i].State != WTSConnected) continue;
    HANDLE raw = nullptr;
    // Sessions whose user token cannot be obtained are skipped rather than failing the whole list.
    if (!::WTSQueryUserToken(sessions[i].SessionId, &raw)) continue;
    Handle token(raw);
    Result<std::string> sid = TokenUserSID(token.get());
    if (sid && service::validSID(*sid)) out.push_back(*sid);
  }
  ::WTSFreeMemory(sessions);
  return out;
}

std::string loadInstallerSID(const fs::path& dataDir) {
  Result<std::string> text = base::ReadFile(dataDir / kInstallerFile, 4096);
  // A missing or unreadable file means no installer is recorded.
  if (!text) return {};
  std::string sid(base::TrimSpace(*text));
  return service::validSID(sid) ? sid : std::string();
}

Error writeInstallerSID(const fs::path& dataDir, const std::string& sid) {
  return base::WriteFileAtomic(dataDir / kInstallerFile, sid, fs::perms::owner_read | fs::perms::owner_write);
}

Error recordInstallerOwner(const fs::path& dataDir) {
  Result<std::string> sid = ProcessUserSID();
  if (!sid) return sid.error();
  // A service account is not recorded, and that is success with nothing written, so an earlier
  // file stays as it was.
  if (!service::recordableInstallerSID(*sid)) return {};
  return writeInstallerSID(dataDir, *sid);
}

std::vector<std::string> allowedUserSIDs(const fs::path& dataDir) {
  std::vector<std::string> out;
  std::string installer = loadInstallerSID(dataDir);
  if (!installer.empty()) out.push_back(installer);
  for (std::string& sid : loggedOnUserSIDs()) out.push_back(std::move(sid));
  return out;
}

std::function<Error(ipc::Conn&)> Authorize(AuthorizeOptions opts) {
  // Defaults are filled once here; the returned check then re-reads the data directory and the
  // allowed users on every connection, and the installed images too unless opts fixes them. A new
  // logon or installer file therefore takes effect without a restart.
  if (!opts.identify) opts.identify = identityFromConn;
  if (!opts.dataDir) opts.dataDir = [] { return DataDir(); };
  if (!opts.allowedUsers) opts.allowedUsers = allowedUserSIDs;
  return [opts = std::move(opts)](ipc::Conn& conn) -> Error {
    Result<CallerIdentity> id = opts.identify(conn);
    if (!id) return id.error();
    Result<std::string> dir = opts.dataDir();
    if (!dir) return dir.error();
    std::vector<std::string> installed =
        opts.installed ? *opts.installed : service::installedImages(ExeDir(), kInstalledPrograms);
    return service::AuthorizeIdentity(id->SID, id->Image, id->Interactive, opts.allowedUsers(*dir), installed);
  };
}

std::optional<std::string> CallerKey(ipc::Conn& conn) {
  auto* pipe = dynamic_cast<PipeConn*>(&conn);
  if (!pipe) return std::string();
  Result<DWORD> pid = PipePeerProcessId(*pipe);
  if (!pid) return std::string();
  Result<std::string> sid = ProcessUserSIDOf(*pid);
  if (!sid) return std::string();
  // LocalSystem gets no key, while a caller whose pid or SID cannot be read gets the empty string,
  // so all such callers share one key.
  if (base::EqualFoldASCII(*sid, kLocalSystemSID)) return std::nullopt;
  return "sid " + *sid;
}

}  // namespace veltrin::platform::windows
