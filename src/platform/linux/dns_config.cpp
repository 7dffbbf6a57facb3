/*
 * Sets and undoes the tunnel's DNS settings on Linux. When the systemd-resolved socket and
 * resolvectl both exist, it runs resolvectl for the interface. Otherwise it writes the resolver
 * file directly and keeps the original as JSON, with "existed" and "content", at backupPath_.
 * Apply saves that backup only once, and Restore always tries restoreResolvConf, so a backup left
 * by an earlier run is put back even when resolved is in use now.
 */
#include "platform/linux/dns_config.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/json.h"
#include "platform/linux/process.h"

namespace veltrin::platform::linux {

namespace fs = std::filesystem;

namespace {

constexpr const char* kResolvedSocket = "/run/systemd/resolve/io.systemd.Resolve";

Error sysError(const std::string& what) { return errors::New(what + ": " + std::strerror(errno)); }

// Loops until every byte is written, resuming after short writes and retrying on EINTR.
Error writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("write");
    done += size_t(n);
  }
  return {};
}

// Truncates the file on open, so the old content is gone before the new bytes are written.
Error rewriteInPlace(const std::string& path, const std::string& data) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return sysError("open " + path);
  Error e = writeAll(fd, data);
  close(fd);
  return e;
}

// Replaces the file in one move. A file that is a bind mount (as "ip netns exec" makes of a
// namespace's resolv.conf) cannot be renamed over, and a confined tunnel host may write only the
// file itself in a read-only folder: both are rewritten in place instead.
Error replaceFile(const std::string& path, const std::string& data) {
  // The temporary file sits beside the target, so the rename stays within one file system.
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EROFS) return rewriteInPlace(path, data);
  if (fd < 0) return sysError("create " + tmp);
  Error e = writeAll(fd, data);
  if (!e && fsync(fd) < 0) e = sysError("sync " + tmp);
  close(fd);
  // On success the rename replaces the file in one step. Every other path removes the temporary
  // file before going on.
  if (!e && rename(tmp.c_str(), path.c_str()) == 0) return {};
  int renameErr = errno;
  unlink(tmp.c_str());
  // A failed write or sync is returned as it is; the rename was never tried.
  if (e) return e;
  if (renameErr != EBUSY) {
    errno = renameErr;
    return sysError("replace " + path);
  }
  return rewriteInPlace(path, data);
}

// args must not be empty, since its first element names the command in the error. A non-zero exit
// becomes an error such as "resolvectl dns: exit 1".
Error resolvectl(const std::vector<std::string>& args) {
  std::string prog = FindProgram({"/usr/bin/resolvectl", "/bin/resolvectl"});
  if (prog.empty()) return errors::New("resolvectl not found");
  std::vector<std::string> argv{prog};
  argv.insert(argv.end(), args.begin(), args.end());
  Result<CommandResult> r = RunCommand(argv);
  if (!r) return r.error();
  if (r->exitStatus != 0) return errors::New("resolvectl " + args.front() + ": exit " + std::to_string(r->exitStatus));
  return {};
}

}  // namespace

DnsConfig::DnsConfig(std::string backupPath, std::string resolvConf)
    : backupPath_(std::move(backupPath)), resolvConf_(std::move(resolvConf)) {}

std::string DnsConfig::resolvTarget() const {
  // A symbolic link (to a resolvconf or resolved file) is followed, never replaced.
  std::error_code ec;
  // weakly_canonical follows symbolic links, so a link to another resolver file leads to writing
  // the link's target. If resolution fails, the path is used as given.
  fs::path p = fs::weakly_canonical(resolvConf_, ec);
  return ec ? resolvConf_ : p.string();
}

// Both conditions are required: the resolved socket must exist and a resolvectl binary must be
// found.
bool DnsConfig::useResolved() const {
  std::error_code ec;
  return fs::exists(kResolvedSocket, ec) && !FindProgram({"/usr/bin/resolvectl", "/bin/resolvectl"}).empty();
}

Error DnsConfig::Apply(const std::string& ifname, const std::vector<base::Addr>& servers,
                       const std::vector<std::string>& search) {
  if (servers.empty() && search.empty()) return {};
  if (!useResolved()) return applyResolvConf(servers, search);
  std::vector<std::string> dns{"dns", ifname}, domain{"domain", ifname, "~."};
  for (const auto& s : servers) dns.push_back(s.String());
  domain.insert(domain.end(), search.begin(), search.end());
  if (Error e = resolvectl(dns)) return e;
  if (Error e = resolvectl(domain)) return e;
  return resolvectl({"default-route", ifname, "true"});
}

Error DnsConfig::Restore(const std::string& ifname) {
  if (useResolved()) {
    // The interface's settings vanish with it; reverting covers a repair of a live interface.
    std::error_code ec;
    // Only an interface that still exists is reverted; a vanished interface takes its resolved
    // settings with it.
    if (fs::exists("/sys/class/net/" + ifname, ec)) {
      if (Error e = resolvectl({"revert", ifname})) return e;
    }
  }
  return restoreResolvConf();
}

Error DnsConfig::applyResolvConf(const std::vector<base::Addr>& servers, const std::vector<std::string>& search) {
  std::error_code ec;
  std::string target = resolvTarget();
  // The original is saved once: a backup left by a tunnel that crashed is still the original.
  if (!fs::exists(backupPath_, ec)) {
    base::OrderedJson b;
    // Read errors other than a missing file abort before any backup is written; a missing file is
    // recorded as existed=false with empty content.
    Result<std::string> cur = base::ReadFile(target, 1 << 20);
    b["existed"] = cur.ok();
    b["content"] = cur.ok() ? *cur : "";
    if (!cur && !errors::Is(cur.error(), errors::ErrNotExist)) return cur.error();
    if (Error e = base::WriteFileAtomic(backupPath_, base::Marshal(b))) return e;
  }
  std::string text = "# written by veltrin while its tunnel is up; the previous file returns when it stops\n";
  for (const auto& s : servers) text += "nameserver " + s.String() + "\n";
  if (!search.empty()) {
    text += "search";
    for (const auto& d : search) text += " " + d;
    text += "\n";
  }
  return replaceFile(target, text);
}

Error DnsConfig::restoreResolvConf() {
  Result<std::string> raw = base::ReadFile(backupPath_, 4 << 20);
  // No backup means nothing to restore, and that counts as success.
  if (!raw) return errors::Is(raw.error(), errors::ErrNotExist) ? Error() : raw.error();
  Result<base::Json> j = base::ParseJSON(*raw);
  if (!j || !j->is_object() || !j->contains("existed") || !(*j)["existed"].is_boolean() || !j->contains("content") ||
      !(*j)["content"].is_string()) {
    return errors::New("resolver backup " + backupPath_ + " is damaged");
  }
  std::string path = resolvTarget();
  Error e;
  // An original that did not exist is deleted again; a file that is already gone is accepted.
  if ((*j)["existed"].get<bool>()) {
    e = replaceFile(path, (*j)["content"].get<std::string>());
  } else if (unlink(path.c_str()) < 0 && errno != ENOENT) {
    e = sysError("remove " + path);
  }
  if (e) return e;
  // The backup is deleted only after a successful restore, so a failed restore can be retried
  // later. A failure to delete it is not reported.
  std::remove(backupPath_.c_str());
  return {};
}

}  // namespace veltrin::platform::linux
