/*
 * Carries out the administrator commands install, uninstall, allowlist-add and killswitch-off
 * through the platform hooks in InstallParts. Each command first checks Elevated and returns
 * ErrNeedAdmin when it is false. InitAllowlist rebuilds allowlist.json in the data directory from
 * the shipped default plus entries kept from the previous file, then pins resolved addresses
 * before saving.
 */
#include "service/install.h"

#include <chrono>
#include <filesystem>

#include "policy/allowlist.h"
#include "policy/validate.h"
#include "service/session_store.h"

namespace veltrin::service {

namespace fs = std::filesystem;

const Error ErrFiltersClearedOnly = errors::New("kill switch removed, but its saved state could not be updated");
const Error ErrNeedAdmin = errors::New("must run as administrator");

Error InitAllowlist(const std::string& dataDir, const std::string& exeDir, policy::Resolver& resolver) {
  Result<policy::List> list = policy::Load(fs::path(exeDir) / "allowlist.default.json");
  if (!list) return list.error();
  fs::path effective = fs::path(dataDir) / "allowlist.json";
  if (Result<policy::List> old = policy::Load(effective)) {
    for (const std::string& h : old->Hosts) {
      // Old hosts are kept only when the default list does not already allow them, and entries
      // starting with "*." are never carried over; AddHost failures are ignored.
      if (!list->HostAllowed(h) && h.rfind("*.", 0) != 0) (void)list->AddHost(h);
    }
    for (const std::string& ip : old->IPs) {
      // Old IPs that no longer parse are dropped without notice.
      if (Result<policy::Addr> a = policy::ParseAddr(ip)) (void)list->AddIP(*a);
    }
  }
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(20));
  Error pinErr = list->PinResolved(ctx, resolver);
  // The list is saved even when pinning failed or hit the 20-second limit; a save error takes
  // precedence over the pin error.
  if (Error e = list->Save(effective)) return e;
  return pinErr;
}

Error Install(const InstallParts& parts, std::ostream& err) {
  if (!parts.Elevated()) return ErrNeedAdmin;
  Result<std::string> dir = parts.EnsureDataDir();
  if (!dir) return dir.error();
  // An allowlist problem is only reported on err; install still records the installer and
  // registers the service.
  if (Error e = InitAllowlist(*dir, parts.ExeDir(), *parts.Resolver)) err << "allowlist: " << e.Text() << "\n";
  if (Error e = parts.RecordInstaller(*dir)) return e;
  return parts.RegisterAndStart();
}

Error Uninstall(const InstallParts& parts, bool purge) {
  if (!parts.Elevated()) return ErrNeedAdmin;
  // Removal runs first, and its error is what is returned even after a purge; a purge whose data
  // directory cannot be found or deleted fails without notice.
  Error removed = parts.RemoveServices();
  if (purge) {
    if (Result<std::string> dir = parts.DataDir()) {
      std::error_code ec;
      fs::remove_all(*dir, ec);
    }
  }
  return removed;
}

Error AllowlistAdd(const InstallParts& parts, const std::string& text) {
  if (!parts.Elevated()) return ErrNeedAdmin;
  Result<std::string> dir = parts.EnsureDataDir();
  if (!dir) return dir.error();
  fs::path path = fs::path(*dir) / "allowlist.json";
  Result<policy::List> list = policy::Load(path);
  if (!list) return list.error();
  if (Result<policy::Addr> ip = policy::ParseAddr(text)) {
    if (Error e = list->AddIP(*ip)) return e;
  } else {
    // Text that is not an IP must split as a host once ":51820" is appended, which rejects it
    // before AddHost when it is not a usable host name.
    if (Result<policy::HostPort> hp = policy::SplitEndpoint(text + ":51820"); !hp) return hp.error();
    if (Error e = list->AddHost(text)) return e;
  }
  return list->Save(path);
}

namespace {

// Turns the switch off in the saved session; see KillSwitchOff.
Error saveSwitchedOff(const InstallParts& parts, const fs::path& dataDir) {
  fs::path file = dataDir / kSessionFile;
  std::error_code ec;
  // A missing session file, one that cannot be loaded, or one whose switch is already off all
  // count as success, because nothing saved would turn the switch back on.
  if (!fs::exists(file, ec)) return {};
  FileSessionStore store(parts.Protector(dataDir.string()), file);
  Result<SessionState> state = store.LoadSession();
  if (!state || !state->KillSwitch) return {};
  state->KillSwitch = false;
  return store.SaveSession(*state);
}

}  // namespace

Error KillSwitchOff(const InstallParts& parts) {
  if (!parts.Elevated()) return ErrNeedAdmin;
  // The filters go first, whatever state the data directory is in: this is the recovery tool.
  if (Error e = parts.ClearKillSwitch()) return e;
  Result<std::string> dir = parts.DataDir();
  if (!dir) {
    // Both failures that come after the filters are cleared wrap ErrFiltersClearedOnly, which the
    // command line reports as a warning with exit status 0.
    return errors::WithText(ErrFiltersClearedOnly,
                            "kill switch removed, but the data directory is unusable: " + dir.error().Text());
  }
  Error e = saveSwitchedOff(parts, *dir);
  if (!e) return {};
  return errors::WithText(ErrFiltersClearedOnly,
                          "kill switch removed, but the saved session still turns it on: " + e.Text());
}

}  // namespace veltrin::service
