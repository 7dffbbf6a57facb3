/*
 * Writes the service log one line at a time. Each Print redacts the message and prefixes the local
 * time. When the new line would pass the limit, Print first rotates the file to path + ".1". It
 * then opens the file, appends the line and closes it. A process-wide fileLog is given its path
 * lazily on the first logLine, through the function registered with SetEnsureDataDir, and
 * ResetProcessLog undoes that. TailLines reads the rotated copy and the current file back as one
 * text and keeps its final lines.
 */
#include "service/filelog.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/files.h"

namespace veltrin::service {

namespace fs = std::filesystem;

namespace {

// ASCII-only lowering; every other byte, UTF-8 included, passes through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns the first index where s matches lowerNeedle ignoring ASCII case; only s is folded, so
// the needle must already be lower case. For example, findFold("A PrivateKey", "privatekey") is 2,
// and npos when nothing matches.
size_t findFold(std::string_view s, std::string_view lowerNeedle) {
  for (size_t i = 0; i + lowerNeedle.size() <= s.size(); ++i) {
    size_t k = 0;
    while (k < lowerNeedle.size() && lower(s[i + k]) == lowerNeedle[k]) ++k;
    if (k == lowerNeedle.size()) return i;
  }
  return std::string_view::npos;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Appends line in a single write, so that lines of other processes appending to the same file
// never interleave with it.
void appendLine(const fs::path& path, const std::string& line) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.string().c_str(), "ab"));
  if (!f) return;
  // With buffering off, fwrite hands the line straight to the file instead of holding part of it
  // in a stdio buffer until fclose.
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  std::fwrite(line.data(), 1, line.size(), f.get());
}

fs::path rotatedPath(const fs::path& path) {
  fs::path p = path;
  p += ".1";
  return p;
}

}  // namespace

std::string scrubLog(std::string_view message) {
  // "private_key" is how the key appears in the tunnel's control protocol.
  size_t at = std::min(findFold(message, "privatekey"), findFold(message, "private_key"));
  if (at == std::string_view::npos) return std::string(message);
  return std::string(message.substr(0, at)) + "PrivateKey=(redacted)";
}

fileLog::fileLog(std::int64_t limit, Now now)
    : limit_(limit < 1 ? kServiceLogLimit : limit),
      now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); })) {}

void fileLog::SetPath(fs::path path) {
  std::lock_guard lk(mu_);
  path_ = std::move(path);
}

fs::path fileLog::Path() const {
  std::lock_guard lk(mu_);
  return path_;
}

void fileLog::Print(std::string_view message) {
  std::lock_guard lk(mu_);
  if (path_.empty()) return;
  std::string line = base::FormatLocal(now_()) + " " + scrubLog(message);
  // line always holds the time prefix and a space, so back() is never called on an empty string.
  if (line.back() != '\n') line += '\n';
  std::error_code ec;
  // When the size cannot be read, for example because the file does not exist yet, no rotation is
  // tried and the append creates the file.
  std::uintmax_t size = fs::file_size(path_, ec);
  // Example: with the limit 262144, a file of 262100 bytes and a 60-byte line, 262160 exceeds the
  // limit, so the file is rotated first and the line starts a fresh one.
  if (!ec && static_cast<std::int64_t>(size + line.size()) > limit_) {
    fs::path old = rotatedPath(path_);
    fs::remove(old, ec);
    // ec reflects only the rename here, because a successful call clears it; a failed rename drops
    // the line rather than growing the file past the limit.
    fs::rename(path_, old, ec);
    if (ec) return;
  }
  appendLine(path_, line);
}

namespace {

std::mutex& ensureMu() {
  static std::mutex mu;
  return mu;
}
EnsureDataDirFunc& ensureFunc() {
  static EnsureDataDirFunc f;
  return f;
}

struct ProcessLog {
  std::mutex mu;
  bool opened = false;  // the data directory was asked for (whatever it answered)
  fileLog log;
};
ProcessLog& processState() {
  static ProcessLog p;
  return p;
}

fileLog& processLog() {
  ProcessLog& p = processState();
  std::lock_guard lk(p.mu);
  // opened is set before the directory is asked for, so a failing EnsureDataDir runs once and the
  // log stays off until ResetProcessLog.
  if (!p.opened) {
    p.opened = true;
    EnsureDataDirFunc ensure;
    {
      std::lock_guard ek(ensureMu());
      // The function is copied under its own mutex and called outside it, so SetEnsureDataDir
      // never waits on the directory call; p.mu stays held, so concurrent first lines wait for the
      // answer.
      ensure = ensureFunc();
    }
    if (ensure) {
      Result<std::string> dir = ensure();
      if (dir) p.log.SetPath(fs::path(*dir) / kServiceLogFile);
    }
  }
  return p.log;
}

}  // namespace

void SetEnsureDataDir(EnsureDataDirFunc ensure) {
  std::lock_guard lk(ensureMu());
  ensureFunc() = std::move(ensure);
}

void logLine(std::string_view message) { processLog().Print(message); }

void ResetProcessLog() {
  ProcessLog& p = processState();
  std::lock_guard lk(p.mu);
  p.opened = false;
  p.log.SetPath({});
}

Result<std::string> TailLines(const fs::path& path, int count) {
  std::string text;
  // A rotated copy that cannot be read is skipped; the added line feed keeps its last line from
  // joining the current file's first line.
  if (Result<std::string> rotated = base::ReadFile(rotatedPath(path))) {
    text = std::move(*rotated);
    if (!text.empty() && text.back() != '\n') text += '\n';
  }
  Result<std::string> current = base::ReadFile(path);
  // An error is returned only when the current file fails and nothing usable came from the rotated
  // copy.
  if (!current && text.empty()) return current.error();
  if (current) text += *current;

  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Only a CR directly before a LF is dropped; a CR ending text with no LF after it stays.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  if (lines.empty()) return std::string();
  size_t keep = static_cast<size_t>(count < 1 ? 1 : count);
  size_t from = lines.size() > keep ? lines.size() - keep : 0;
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) {
    out.append(lines[i]);
    out += '\n';
  }
  return out;
}

}  // namespace veltrin::service
