/*
 * Reads, merges and writes the per-user settings JSON, and derives backend URLs. Load parses a
 * size-capped file and decodes the known members while keeping the rest. It marks the record
 * intact only when the whole document decodes. Store takes a lock file, reloads the file and
 * applies only the named fields before the atomic Save, so concurrent writers don't clobber each
 * other. Validate, Base and Link turn configured URL text into the checked base and page links.
 */
#include "app/settings.h"

#include <cctype>
#include <system_error>

#include "app/build_config.h"
#include "base/files.h"

namespace veltrin::app {

namespace fs = std::filesystem;

namespace {

// The size limit handed to ReadFile for the settings file.
constexpr size_t kMaxSettingsBytes = 1u << 20;
// "start_with_windows" is the name earlier versions gave start_at_login: read, never written.
const char* const kKnown[] = {"selected_server_id", "language",    "start_at_login",
                              "auto_connect",       "kill_switch", "start_with_windows"};

bool known(const std::string& key) {
  for (const char* k : kKnown) {
    if (key == k) return true;
  }
  return false;
}

// The known members into s, the rest into s.unknown; false when a known member has the wrong
// type or the document is not an object.
bool decode(const base::Json& j, Settings& s) {
  if (!j.is_object()) return false;
  std::optional<bool> oldStart;
  for (const auto& [key, v] : j.items()) {
    if (!known(key)) {
      s.unknown[key] = v;
      continue;
    }
    if (key == "selected_server_id") {
      // A null id counts as no selection, not as a decode error.
      if (v.is_null()) continue;
      if (!v.is_number_integer()) return false;
      s.SelectedServerID = v.get<std::int64_t>();
    } else if (key == "language") {
      if (!v.is_string()) return false;
      s.Language = v.get<std::string>();
    } else {
      // The remaining known keys are all booleans. One member of the wrong type rejects the whole
      // document, so Load falls back to defaults.
      if (!v.is_boolean()) return false;
      bool b = v.get<bool>();
      if (key == "start_at_login") s.StartAtLogin = b;
      if (key == "start_with_windows") oldStart = b;
      if (key == "auto_connect") s.AutoConnect = b;
      if (key == "kill_switch") s.KillSwitch = b;
    }
  }
  // The old key is used only when the new one is absent, whatever their order in the document.
  if (oldStart && !j.contains("start_at_login")) s.StartAtLogin = *oldStart;
  return true;
}

std::string trimURL(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && (std::isspace(static_cast<unsigned char>(t.back())) || t.back() == '/')) t.remove_suffix(1);
  return std::string(t);
}

// The host without its port (IPv6 literals keep their brackets).
std::string hostName(const std::string& host) {
  // "[::1]:8080" gives "[::1]". Without a ']' the npos+1 wraps to 0, giving an empty host that
  // Validate rejects.
  if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
  // "h:443" gives "h"; without a colon the whole string is kept.
  return host.substr(0, host.find(':'));
}

// The file's folder, created owner-only when missing.
Error ensureFolder(const fs::path& path) {
  std::error_code ec;
  fs::path dir = path.parent_path();
  // An existing folder keeps its permissions.
  if (dir.empty() || fs::exists(dir, ec)) return {};
  fs::create_directories(dir, ec);
  if (ec) return errors::New("settings: create folder: " + ec.message());
  fs::permissions(dir, fs::perms::owner_all, ec);
  return {};
}

}  // namespace

std::string Encode(const Settings& s) {
  base::OrderedJson j = base::OrderedJson::object();
  if (s.SelectedServerID) j["selected_server_id"] = *s.SelectedServerID;
  if (!s.Language.empty()) j["language"] = s.Language;
  // Only true is written, since false equals the default.
  if (s.StartAtLogin) j["start_at_login"] = true;
  if (s.AutoConnect) j["auto_connect"] = true;
  if (s.KillSwitch) j["kill_switch"] = true;
  for (const auto& [key, v] : s.unknown.items()) {
    // The dump and parse round trip converts the unordered Json value into OrderedJson.
    if (!known(key)) j[key] = base::OrderedJson::parse(v.dump());
  }
  return j.dump(2);
}

Error Settings::Save() const {
  if (path.empty()) return {};
  if (Error e = ensureFolder(path)) return e;
  return errors::Wrap(base::WriteFileAtomic(path, Encode(*this)), "settings");
}

Error Settings::Store(unsigned fields) {
  if (path.empty()) return {};
  if (Error e = ensureFolder(path)) return e;
  fs::path lockPath = path;
  lockPath += ".lock";
  // Another program's save takes milliseconds; one that hangs is not waited for long.
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(2));
  Result<base::FileLock> lock = base::FileLock::Acquire(lockPath, ctx);
  if (!lock) return errors::Wrap(lock.error(), "settings");
  // The file is re-read under the lock, so members another process saved meanwhile survive the
  // merge.
  Settings now = Load(path);
  // A missing or damaged file is replaced by this whole record, which then counts as intact.
  if (!now.intact) {
    if (Error e = Save()) return e;
    intact = true;
    return {};
  }
  if (fields & kFieldSelectedServer) now.SelectedServerID = SelectedServerID;
  if (fields & kFieldLanguage) now.Language = Language;
  if (fields & kFieldStartAtLogin) now.StartAtLogin = StartAtLogin;
  if (fields & kFieldAutoConnect) now.AutoConnect = AutoConnect;
  if (fields & kFieldKillSwitch) now.KillSwitch = KillSwitch;
  if (Error e = now.Save()) return e;
  SelectedServerID = now.SelectedServerID;
  Language = now.Language;
  StartAtLogin = now.StartAtLogin;
  unknown = now.unknown;
  intact = true;
  return {};
}

// The program's folder in the configuration home, spelled as each platform's programs do.
#ifdef _WIN32
constexpr const char* kConfigFolder = "Veltrin";
#else
constexpr const char* kConfigFolder = "veltrin";
#endif

Result<fs::path> DefaultPath(platform::Desktop& desktop) {
  Result<fs::path> home = desktop.ConfigHome();
  if (!home) return errors::Wrap(home.error(), "settings");
  return *home / kConfigFolder / "settings.json";
}

Settings Load(const fs::path& path) {
  Settings s;
  s.path = path;
  Result<std::string> text = base::ReadFile(path, kMaxSettingsBytes);
  if (!text) return s;
  Result<base::Json> j = base::ParseJSON(*text);
  Settings read;
  read.path = path;
  if (!j || !decode(*j, read)) return s;
  read.intact = true;
  return read;
}

std::optional<api::URL> Validate(std::string_view text) {
  std::string t = trimURL(text);
  // Queries and fragments are refused before parsing.
  if (t.find_first_of("?#") != std::string::npos) return std::nullopt;
  // A scheme is required, so "example.com" alone is refused.
  if (t.find("://") == std::string::npos) return std::nullopt;
  Result<api::URL> u = api::ParseURL(t);
  if (!u) return std::nullopt;
  std::string host = hostName(u->Host);
  // "[]" is what hostName yields for an empty IPv6 literal.
  if (host.empty() || host == "[]") return std::nullopt;
  if (u->Scheme == "https") return *u;
  if (u->Scheme == "http" && (host == "localhost" || host == "127.0.0.1")) return *u;
  return std::nullopt;
}

api::URL Base() {
  if (std::optional<api::URL> u = Validate(build::kBackendURL)) return *u;
  // The built-in default must pass Validate, because it is dereferenced unchecked.
  return *Validate(build::kDefaultBackendURL);
}

std::string Link(const api::URL& base, std::string_view path) {
  std::string p = base.Path;
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  api::URL u = base;
  // For example, base path "/api/" with "/konto" gives "/api/konto", and an empty base path gives
  // "/konto".
  u.Path = p + "/" + std::string(path);
  return u.String();
}

}  // namespace veltrin::app
