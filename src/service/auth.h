// Who may talk to the service: the access list text of the service endpoint and the per-caller
// decision. Pure functions over an identity that each platform reads from its own connection
// (user SID, executable path, interactive or not), so the decision is the same on every OS.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace veltrin::service {

// "unauthorized": the caller is not served (the manager answers with that code).
extern const Error ErrUnauthorized;

// Owner LocalSystem, nothing inherited, anonymous and network logons denied, LocalSystem and
// the Administrators allowed everything; user entries follow.
inline constexpr std::string_view kPipeSDDLHead = "O:SYD:P(D;;GA;;;AN)(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)";

// True when sid (already trimmed) has the form S-1-<authority> followed by 1 to 15
// dash-separated decimal sub-authorities. Letter case matters: "s-1-5-32" does not match.
bool validSID(std::string_view sid);

// The head followed by "(A;;GRGW;;;SID)" for each trimmed SID in order; SIDs that are not valid
// or repeat an earlier one (ignoring letter case) are skipped.
std::string buildPipeSDDL(const std::vector<std::string>& sids);

// Trims white space, drops one leading "\\?\" and then one leading "//?/", and cleans the rest
// lexically (separators collapsed, "." and ".." resolved, no trailing separator). Empty when
// nothing remains.
std::string normalizeImage(std::string_view path);

// True when the normalised path is non-empty and equals, ignoring letter case, the normalised
// form of a non-empty entry of installed.
bool imageAllowed(std::string_view image, const std::vector<std::string>& installed);

// True when the trimmed sid is valid and equals, ignoring letter case, a trimmed entry of
// allowed.
bool sidAllowed(std::string_view sid, const std::vector<std::string>& allowed);

// The decision alone: no error when the image is one of the installed ones, or when the caller
// is interactive and its SID is allowed; ErrUnauthorized otherwise.
Error AuthorizeIdentity(std::string_view sid, std::string_view image, bool interactive,
                        const std::vector<std::string>& allowedSIDs, const std::vector<std::string>& installedImages);

// The full paths of the given program file names inside exeDir, in the given order.
std::vector<std::string> installedImages(std::string_view exeDir, const std::vector<std::string>& names);

// True when sid may be recorded as the installing user: valid and none of the service accounts
// LocalSystem, LocalService and NetworkService.
bool recordableInstallerSID(std::string_view sid);

}  // namespace veltrin::service
