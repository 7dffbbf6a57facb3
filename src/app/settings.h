// The per-user settings file (settings.json): the chosen location, language, start at login,
// auto-connect and kill switch. Members this version does not know are kept and written back,
// so an older and a newer copy of the program can share one file. Also the backend base URL
// rule and the joining of web-page paths onto it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "base/json.h"
#include "platform/desktop.h"

namespace veltrin::app {

// The members of the record, to name what a save writes.
enum SettingsField : unsigned {
  kFieldSelectedServer = 1u << 0,
  kFieldLanguage = 1u << 1,
  kFieldStartAtLogin = 1u << 2,
  kFieldAutoConnect = 1u << 3,
  kFieldKillSwitch = 1u << 4,
};

struct Settings {
  std::optional<std::int64_t> SelectedServerID;
  std::string Language;  // empty: follow the system
  bool StartAtLogin = false;
  bool AutoConnect = false;
  bool KillSwitch = false;

  // Not stored: the file the record came from and goes to (empty: never saved).
  std::filesystem::path path;
  // Not stored: the record came from a file that exists and decoded, so its values are the
  // user's own choices rather than defaults.
  bool intact = false;
  // Not stored as such: members of the file this version does not know, written back unchanged.
  base::Json unknown = base::Json::object();

  // Writes the record (two-space indent, defaults left out) to path + ".tmp" and renames it
  // over path, creating the folder owner-only. Nothing when path is empty.
  Error Save() const;

  // Saves a change to the named members without undoing what another process (a second copy,
  // the command-line client) saved meanwhile: under a lock beside the file, the file is read
  // again, the named members are set from this record, and the result replaces the file. This
  // record then takes the file's per-user members (location, language, start at login), so it
  // shows what the file holds; auto-connect and the kill switch are the machine's, held by the
  // service, and stay as this record has them. A missing or damaged file is written from this
  // record whole. Nothing when path is empty.
  Error Store(unsigned fields);
};

// "settings.json" in the "veltrin" folder of the user's settings folder. Without a settings
// folder there is no place of the user's own: the error says so, and nothing falls back to a
// folder other users can write.
Result<std::filesystem::path> DefaultPath(platform::Desktop& desktop);

// The record stored at path. A missing, unreadable or undecodable file gives the defaults (not
// intact). Never fails.
Settings Load(const std::filesystem::path& path);

// The record as the file holds it.
std::string Encode(const Settings& s);

// A backend base URL: white space and trailing "/" trimmed; https, or http for localhost and
// 127.0.0.1 only; a host name required; no query, fragment or user information.
std::optional<api::URL> Validate(std::string_view text);

// The configured backend base URL when it passes Validate, else the built-in default.
api::URL Base();

// base with path joined onto its path by exactly one "/", as URL text.
std::string Link(const api::URL& base, std::string_view path);

}  // namespace veltrin::app
