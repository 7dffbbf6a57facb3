/*
 * Builds and reads freedesktop autostart entries: ExecArgument quotes and escapes one program path
 * in two passes, AutostartEntry embeds it in a fixed entry, and EntryHidden scans an existing
 * entry's main group for the user's switch-off.
 */
#include "platform/linux/autostart_entry.h"

namespace veltrin::platform::linux {

const Error ErrBadAutostartPath = errors::New("invalid argument");

namespace {

// Any of these characters forces the whole argument into double quotes.
constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<std::string> ExecArgument(std::string_view arg) {
  if (arg.empty()) return ErrBadAutostartPath;
  std::string quoted;
  bool needQuotes = false;
  for (char c : arg) {
    // Control characters cannot be written into the one-line entry, so the path is refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return ErrBadAutostartPath;
    if (kReserved.find(c) != std::string_view::npos) needQuotes = true;
    // Inside quotes these four characters need a backslash; they are escaped even when no quotes
    // follow.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A percent sign would otherwise start a field code, so it is doubled.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  if (needQuotes) quoted = "\"" + quoted + "\"";
  // The Exec value is itself a string value, whose own escape character is the backslash.
  std::string out;
  // Every backslash is doubled: "/a b$c" becomes "/a b\$c" in quotes, then "/a b\\$c".
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Result<std::string> AutostartEntry(std::string_view exe, bool hidden) {
  Result<std::string> program = ExecArgument(exe);
  if (!program) return program.error();
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Veltrin\n"
      "Exec=" +
      *program +
      " --tray\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  // Appended after the enable line, so a user's switch-off survives a rewrite.
  if (hidden) text += "Hidden=true\n";
  return text;
}

bool EntryHidden(std::string_view text) {
  bool mainGroup = false;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Every group header switches the scan, so Hidden keys in other groups are ignored.
    if (!line.empty() && line.front() == '[') {
      mainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!mainGroup) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Key and value are trimmed, so "Hidden = true" counts, but "True" does not.
    if (trim(line.substr(0, eq)) == "Hidden" && trim(line.substr(eq + 1)) == "true") return true;
  }
  return false;
}

}  // namespace veltrin::platform::linux
