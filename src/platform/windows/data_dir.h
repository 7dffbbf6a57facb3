// The service's data directory on Windows: "Veltrin" in the machine-wide program-data folder,
// a plain local directory whose access list admits LocalSystem and the Administrators only.
#pragma once

#include <string>

#include "base/result.h"

namespace veltrin::platform::windows {

// Owner Administrators, group LocalSystem, a protected access list granting full access (inherited
// by files and folders) to LocalSystem and the Administrators and to nobody else.
inline constexpr const char* kDataDirSDDL = "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// "data directory is not a plain directory": a junction, symbolic link or file.
extern const Error ErrDataDirNotPlain;
// "data directory jumped to an unexpected location": it resolves to another path.
extern const Error ErrDataDirMoved;

// The program-data folder followed by "Veltrin".
Result<std::string> DataDir();

// EnsureDataDirAt(DataDir()).
Result<std::string> EnsureDataDir();

// Creates dir (its parent must exist) with the access list above, refuses a reparse point or a
// directory that resolves to another path, and writes owner, group and the protected access list
// to it (so a folder planted by someone else is taken over, never trusted as it was). Returns dir.
// sddl replaces kDataDirSDDL where an account may not take the Administrators as owner (tests).
Result<std::string> EnsureDataDirAt(const std::string& dir, const std::string& sddl = kDataDirSDDL);

// The folder of the running executable; "." when it cannot be determined.
std::string ExeDir();

}  // namespace veltrin::platform::windows
