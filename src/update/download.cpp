/*
 * Streams one installer through a Job. Its head callback checks the status, the final host and the
 * announced size, and only then makes an owner-only random folder and an exclusively created file.
 * Each body chunk is bounded by size before it is written and then passed to progressWriter, which
 * hashes and counts it. finish closes the file and compares the count and the digest with the
 * asset, and the Job destructor removes the folder unless finish set keep. VerifyReader rehashes a
 * reader against a digest, and CleanupOld removes stale download folders.
 */
#include "update/download.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/codec.h"
#include "update/text.h"

namespace veltrin::update {

const Error ErrChecksumMismatch = errors::New("installer checksum mismatch");
const Error ErrUnexpectedSize = errors::New("unexpected installer size");

namespace fs = std::filesystem;

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Each '%' must be followed by two hex digits, which become one byte, so "a%2Eb" gives "a.b". A
// bad or truncated escape sets ok to false and returns an empty string.
std::string percentDecode(std::string_view s, bool& ok) {
  std::string out;
  ok = true;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    veltrin::Result<base::Bytes> b = i + 2 < s.size() ? base::DecodeHex(s.substr(i + 1, 2)) : base::Bytes{};
    if (!b || b->size() != 1) {
      ok = false;
      return {};
    }
    out += static_cast<char>((*b)[0]);
    i += 2;
  }
  return out;
}

bool safeNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

}  // namespace

veltrin::Result<fs::path> MakeDownloadFolder(const fs::path& parent) {
  // The name carries 8 random bytes as 16 hex characters. A taken name is retried up to 16 times,
  // and any other error stops at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char rnd[8];
    randombytes_buf(rnd, sizeof rnd);
    fs::path dir = parent / (std::string(kDownloadFolderPrefix) + base::EncodeHex(rnd, sizeof rnd));
    std::error_code ec;
    // false with no error code means the name already existed.
    if (!fs::create_directory(dir, ec)) {
      if (ec) return errors::New("create download folder in " + parent.string() + ": " + ec.message());
      continue;  // the name exists
    }
    // replace sets exactly owner_all, whatever the umask gave. If that fails, the folder is
    // removed before the error is returned.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
      fs::remove_all(dir, ec);
      return errors::New("create download folder in " + parent.string() + ": " + ec.message());
    }
    return dir;
  }
  return errors::New("create download folder in " + parent.string() + ": no free name");
}

namespace {

// Everything one download owns; the folder goes unless the download succeeded.
struct Job {
  std::optional<Asset> asset;
  fs::path parent;
  ProgressFunc progress;
  fs::path dir, path;
  File file;
  std::unique_ptr<progressWriter> sink;
  bool headSeen = false;
  bool keep = false;

  ~Job() {
    // The file is closed before its folder is removed.
    file.reset();
    if (!keep && !dir.empty()) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }

  Error onHead(const api::Response& head) {
    headSeen = true;
    if (head.Status != 200) return errors::New("download: HTTP " + std::to_string(head.Status));
    if (!AllowedURL(head.URL)) return errors::New("installer served from a host that is not allowed");
    std::int64_t length = head.ContentLength;
    // Example: asset Size 1000 with ContentLength 999 is refused. An unknown length (-1) or an
    // unstated Size (0) skips the comparison, leaving only the 256 MiB cap.
    if (length > kMaxInstallerBytes || (asset->Size >= 1 && length >= 1 && length != asset->Size)) {
      return ErrUnexpectedSize;
    }
    // The folder is made only after the head passed, so a refused response leaves nothing on disk.
    veltrin::Result<fs::path> made = MakeDownloadFolder(parent);
    if (!made) return made.error();
    dir = *made;
    path = dir / InstallerFileName(head.URL);
    errno = 0;
    // "x": the file must not exist yet (O_EXCL), so nothing planted there is written through.
    file.reset(std::fopen(path.string().c_str(), "wbx"));
    if (!file) return errors::New("create " + path.string() + ": " + std::strerror(errno ? errno : EIO));
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (ec) return errors::New("chmod " + path.string() + ": " + ec.message());
    // The progress total is the announced length, else the stated size, else -1.
    std::int64_t total = length >= 0 ? length : (asset->Size >= 1 ? asset->Size : -1);
    sink = std::make_unique<progressWriter>(total, progress);
    return {};
  }

  Error onBody(std::string_view chunk) {
    if (!file) return errors::New("download: body before headers");
    // Example: with Size 1000 and 900 bytes done, a 200-byte chunk makes 1100 and is refused
    // before anything is written.
    std::int64_t after = sink->Done() + static_cast<std::int64_t>(chunk.size());
    // The outcome is settled as soon as the body outgrows what it may be.
    if (after > kMaxInstallerBytes || (asset->Size >= 1 && after > asset->Size)) return ErrUnexpectedSize;
    errno = 0;
    if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size()) {
      return errors::New("write " + path.string() + ": " + std::strerror(errno ? errno : EIO));
    }
    // The chunk is fed to the sink only after fwrite took it all, so the hash and count cover
    // exactly what is on disk.
    sink->Write(chunk);
    return {};
  }

  veltrin::Result<fs::path> finish(const api::Response& resp) {
    // When OnHead never ran, the result is reported with the response status.
    if (!headSeen || !file) return errors::New("download: HTTP " + std::to_string(resp.Status));
    errno = 0;
    // release hands the FILE to fclose so the destructor cannot close it again, and a failing
    // close is reported instead of ignored.
    if (std::fclose(file.release()) != 0) {
      return errors::New("close " + path.string() + ": " + std::strerror(errno ? errno : EIO));
    }
    // A stated size must match exactly. With Size 0, only the digest decides.
    if (asset->Size >= 1 && sink->Done() != asset->Size) return ErrUnexpectedSize;
    if (sink->HexSum() != asset->SHA256) return ErrChecksumMismatch;
    // The folder is kept only after both the size and the digest matched.
    keep = true;
    return path;
  }
};

}  // namespace

std::string InstallerFileName(std::string_view url) {
  std::string_view p = url;
  if (size_t sep = p.find("://"); sep != std::string_view::npos) {
    p = p.substr(sep + 3);
    size_t slash = p.find('/');
    p = slash == std::string_view::npos ? std::string_view() : p.substr(slash);
  }
  p = p.substr(0, p.find_first_of("?#"));
  bool ok = false;
  std::string name = percentDecode(p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1), ok);
  std::string lower = ToLower(name);
  // The Linux feed serves Debian packages under the same rules.
  const char* ext = lower.ends_with(".deb") ? ".deb" : ".exe";
  // A name is kept only if it has at most 64 characters, no leading dot and only letters, digits,
  // '.', '-' and '_', so it cannot hold a path separator.
  bool keep = ok && lower.ends_with(ext) && name.size() <= 64 && !name.starts_with('.') &&
              std::all_of(name.begin(), name.end(), safeNameChar);
  return keep ? name : std::string("Veltrin-Setup") + ext;
}

veltrin::Result<fs::path> Download(const base::Context& ctx, api::Doer& client, std::optional<Asset> asset,
                                   const fs::path& folder, const std::string& userAgent, ProgressFunc progress) {
  if (!asset) return errors::New("no installer for this architecture");
  // validate trims and lower-cases SHA256 in place, which finish relies on when it compares with
  // the lower-case HexSum.
  if (Error e = asset->validate()) return e;
  Job job{std::move(asset), folder, std::move(progress)};
  api::Request req;
  req.Ctx = ctx;
  req.Method = "GET";
  req.URL = job.asset->URL;
  if (!userAgent.empty()) req.Header.emplace_back("User-Agent", userAgent);
  // Both callbacks hold job by reference, so job must outlive client.Do.
  req.OnHead = [&job](const api::Response& head) { return job.onHead(head); };
  req.OnBody = [&job](std::string_view chunk) { return job.onBody(chunk); };
  veltrin::Result<api::Response> resp = client.Do(req);
  // Returning here runs the Job destructor, which removes any folder already made.
  if (!resp) return resp.error();
  return job.finish(*resp);
}

namespace {

class FileReader : public base::Reader {
public:
  explicit FileReader(File f) : f_(std::move(f)) {}
  veltrin::Result<size_t> Read(std::span<std::uint8_t> buf) override {
    size_t n = std::fread(buf.data(), 1, buf.size(), f_.get());
    // A short read with some bytes is returned as data. Only a read of zero bytes with no stream
    // error becomes ErrEOF.
    if (n > 0) return n;
    if (std::ferror(f_.get())) return errors::New("read: " + std::string(std::strerror(errno ? errno : EIO)));
    return errors::ErrEOF;
  }

private:
  File f_;
};

}  // namespace

veltrin::Result<std::unique_ptr<base::Reader>> OpenFile(const fs::path& path) {
  // errno is cleared so the message reflects this fopen, with EIO used when fopen set nothing.
  errno = 0;
  File f(std::fopen(path.string().c_str(), "rb"));
  if (!f) return errors::New("open " + path.string() + ": " + std::strerror(errno ? errno : EIO));
  return std::unique_ptr<base::Reader>(std::make_unique<FileReader>(std::move(f)));
}

Error VerifyFile(const fs::path& path, std::string_view expectedHex) {
  veltrin::Result<std::unique_ptr<base::Reader>> r = OpenFile(path);
  if (!r) return r.error();
  return VerifyReader(**r, expectedHex);
}

Error VerifyReader(base::Reader& r, std::string_view expectedHex) {
  Sha256 hash;
  std::uint8_t buf[65536];
  // Reading stops after kMaxInstallerBytes + 1 bytes, so a longer input is hashed only up to that
  // point.
  std::int64_t left = kMaxInstallerBytes + 1;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<std::int64_t>(left, sizeof buf));
    veltrin::Result<size_t> n = r.Read(std::span<std::uint8_t>(buf, want));
    if (!n) {
      if (errors::Is(n.error(), errors::ErrEOF)) break;
      return n.error();
    }
    hash.Update(std::string_view(reinterpret_cast<const char*>(buf), *n));
    left -= static_cast<std::int64_t>(*n);
  }
  // The expected digest is lower-cased to match HexSum but not trimmed.
  if (hash.HexSum() != ToLower(expectedHex)) return ErrChecksumMismatch;
  return {};
}

void CleanupOld(const fs::path& folder, std::chrono::seconds maxAge) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  // Example: with a maxAge of 24 h, a folder last written 25 h ago is removed and one written 23 h
  // ago is kept.
  const auto cutoff = fs::file_time_type::clock::now() - maxAge;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while iterating ends the sweep. Errors on a single entry only skip that entry.
    if (ec) return;
    const fs::directory_entry& entry = *it;
    if (!entry.path().filename().string().starts_with(kDownloadFolderPrefix)) continue;
    std::error_code statErr;
    // symlink_status means a link with the prefix is never treated as a directory, so it is
    // neither followed nor removed.
    if (!fs::is_directory(entry.symlink_status(statErr)) || statErr) continue;
    fs::file_time_type modified = entry.last_write_time(statErr);
    if (statErr || modified >= cutoff) continue;
    fs::remove_all(entry.path(), statErr);
  }
}

}  // namespace veltrin::update
