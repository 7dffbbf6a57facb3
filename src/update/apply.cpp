/*
 * Installs an update package only after its manifest is verified and the package matches it.
 * ApplyUpdate reads the manifest under a size limit, checks its signature and that it offers a
 * newer installer for this architecture, and copies the package into a new folder as an owner-only
 * file. It then compares the copy's size and SHA-256 with the manifest's asset and only after that
 * calls the installer hook. Scratch removes the folder on every return, and IsUntrusted separates
 * rejections of the files themselves from other failures.
 */
#include "update/apply.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "update/check.h"
#include "update/download.h"

namespace veltrin::update {

const Error ErrNotNewer = errors::New("update is not newer than the installed version");

namespace fs = std::filesystem;

namespace {

// Reads at most limit bytes of r into out; true when r had more.
veltrin::Result<bool> readInto(base::Reader& r, std::int64_t limit, const std::function<Error(std::string_view)>& out) {
  // Reads in 64 KiB chunks; total counts every byte read, so the chunk that crosses the limit is
  // never passed to out.
  std::uint8_t buf[65536];
  std::int64_t total = 0;
  for (;;) {
    veltrin::Result<size_t> n = r.Read(buf);
    if (!n) {
      // End of input is the normal finish; any other read error is returned as is.
      if (errors::Is(n.error(), errors::ErrEOF)) return false;
      return n.error();
    }
    total += static_cast<std::int64_t>(*n);
    // E.g. with limit 100, chunks of 60 and 40 are both passed, and one more byte makes 101, which
    // returns true without passing it.
    if (total > limit) return true;
    if (Error e = out(std::string_view(reinterpret_cast<const char*>(buf), *n))) return e;
  }
}

// Removes the run's folder on every way out.
struct Scratch {
  fs::path dir;
  // Removal errors are dropped so the destructor never throws, and an empty dir means no folder
  // was made yet.
  ~Scratch() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

veltrin::Result<std::string> readManifest(base::Reader& r) {
  std::string data;
  veltrin::Result<bool> more = readInto(r, static_cast<std::int64_t>(kMaxManifestBytes), [&](std::string_view c) {
    data.append(c);
    return Error();
  });
  if (!more) return errors::Wrap(more.error(), "manifest");
  // Going past the bound fails the manifest instead of parsing a truncated one.
  if (*more) return errors::New("manifest too large");
  return data;
}

// Copies the package into dir as a new owner-only file; returns its path and size.
veltrin::Result<std::pair<fs::path, std::int64_t>> copyPackage(base::Reader& r, const fs::path& dir) {
  fs::path path = dir / "package";
  errno = 0;
  // "x" makes fopen fail when the file already exists, so an existing file is never reused. errno
  // is reset first so that a failure that sets no errno is reported as EIO.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.string().c_str(), "wbx"), std::fclose);
  if (!f) return errors::New("create " + path.string() + ": " + std::strerror(errno ? errno : EIO));
  std::error_code ec;
  // Permissions are replaced, not added to, leaving only owner read and write.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  if (ec) return errors::New("chmod " + path.string() + ": " + ec.message());
  std::int64_t size = 0;
  veltrin::Result<bool> more = readInto(r, kMaxInstallerBytes, [&](std::string_view c) {
    size += static_cast<std::int64_t>(c.size());
    if (std::fwrite(c.data(), 1, c.size(), f.get()) != c.size())
      return errors::New("write " + path.string() + ": failed");
    return Error();
  });
  if (!more) return errors::Wrap(more.error(), "package");
  // A package longer than kMaxInstallerBytes is reported as a size mismatch, which IsUntrusted
  // counts among the rejections.
  if (*more) return ErrUnexpectedSize;
  // release hands the FILE to an explicit fclose so that a failed final flush is reported; the
  // unique_ptr no longer closes it.
  if (std::fclose(f.release()) != 0) return errors::New("close " + path.string() + ": failed");
  return std::pair{path, size};
}

veltrin::Result<Asset> trustedAsset(const ApplyOptions& opts, const std::string& manifestData) {
  veltrin::Result<Version> installed = ParseVersion(opts.Installed);
  if (!installed) return errors::Wrap(installed.error(), "installed version");
  veltrin::Result<Manifest> m = ParseManifest(manifestData);
  if (!m) return m.error();
  base::Bytes key = opts.PublicKey;
  // An empty key in the options falls back to the key built into the program.
  if (key.empty()) {
    veltrin::Result<base::Bytes> embedded = EmbeddedPublicKey();
    if (!embedded) return embedded.error();
    key = *embedded;
  }
  if (Error e = Verify(key, *m)) return e;
  update::Result r = Evaluate(*m, *installed, opts.Architecture);
  // A missing asset for the architecture is checked before newness, so it is reported even when
  // the manifest is not newer.
  if (!r.Asset) return errors::New("no installer for this architecture");
  if (!r.Available) return ErrNotNewer;
  return *r.Asset;
}

}  // namespace

bool IsUntrusted(const Error& err) {
  return errors::Is(err, ErrManifestSignature) || errors::Is(err, ErrChecksumMismatch) ||
         errors::Is(err, ErrNotNewer) || errors::Is(err, ErrUnexpectedSize);
}

Error ApplyUpdate(const ApplyOptions& opts, const fs::path& manifest, const fs::path& package) {
  if (!opts.Install) return errors::New("no package installer");
  // OpenSource, when set, replaces OpenFile for opening both the manifest and the package.
  auto open = opts.OpenSource ? opts.OpenSource : OpenFile;

  veltrin::Result<std::unique_ptr<base::Reader>> mr = open(manifest);
  if (!mr) return mr.error();
  veltrin::Result<std::string> manifestData = readManifest(**mr);
  if (!manifestData) return manifestData.error();
  veltrin::Result<Asset> asset = trustedAsset(opts, *manifestData);
  if (!asset) return asset.error();

  // Declared before the folder exists; its dir is set as soon as the folder is made, so every
  // later return removes it.
  Scratch scratch;
  veltrin::Result<fs::path> dir = MakeDownloadFolder(opts.WorkDir);
  if (!dir) return dir.error();
  scratch.dir = *dir;
  veltrin::Result<std::unique_ptr<base::Reader>> pr = open(package);
  if (!pr) return pr.error();
  auto copied = copyPackage(**pr, scratch.dir);
  if (!copied) return copied.error();
  const auto& [copy, size] = *copied;
  // A manifest size below 1 skips this comparison, but the hash check below still runs.
  if (asset->Size >= 1 && size != asset->Size) return ErrUnexpectedSize;

  // Hashed again from root's own copy, which nobody else can change before it is installed.
  if (Error e = VerifyFile(copy, asset->SHA256)) return e;
  // The installer receives the verified copy, never the original package path.
  if (Error e = opts.Install(copy)) return errors::Wrap(e, "install");
  return {};
}

}  // namespace veltrin::update
