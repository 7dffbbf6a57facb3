/*
 * Builds, enters and tears down the integration-test world. It runs the sandbox script, reads the
 * JSON description the script writes, and moves this process into the client network namespace
 * with a private mount namespace. enter keeps descriptors for the original network and mount
 * namespaces in file-scope globals, so RemoveWorld can run the teardown there. CreateAndEnterWorld
 * runs the script's down step when reading or entering fails.
 */
#include "tunnel/sandbox_world.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "base/json.h"
#include "platform/linux/process.h"

namespace veltrin::testing {

namespace {

// Descriptors of the namespaces before entry; -1 until enter runs, and never closed here.
int gOrigNet = -1, gOrigMnt = -1;

// Reads errno, so it must be called right after the failing call, before anything else can change
// it.
Error sysError(const std::string& what) { return errors::New(what + ": " + std::strerror(errno)); }

// The script is found in the source tree whose path is compiled in.
std::string sandboxScript() { return std::string(VELTRIN_SOURCE_DIR) + "/scripts/sandbox"; }

Error bindFile(const std::string& from, const std::string& to) {
  if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) < 0) return sysError("bind " + from);
  return {};
}

Error enter(const std::string& ns) {
  // Opened before setns and unshare, so they refer to the namespaces this process started in.
  gOrigNet = open("/proc/self/ns/net", O_RDONLY);
  gOrigMnt = open("/proc/self/ns/mnt", O_RDONLY);
  // Named network namespaces live under /run/netns, where ip netns creates them.
  int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open namespace " + ns);
  int r = setns(fd, CLONE_NEWNET);
  close(fd);
  if (r < 0) return sysError("setns");
  // A private mount namespace, so the bind mounts below affect only this process.
  if (unshare(CLONE_NEWNS) < 0) return sysError("unshare");
  // Recursive slave propagation: host mount changes still arrive here, but mounts made here do not
  // reach the host.
  if (mount(nullptr, "/", nullptr, MS_SLAVE | MS_REC, nullptr) < 0) return sysError("make / a slave");
  // Per-namespace files under /etc/netns/<name> replace the resolver and hosts files, as ip netns
  // exec does.
  std::string etc = "/etc/netns/" + ns;
  if (Error e = bindFile(etc + "/resolv.conf", "/etc/resolv.conf")) return e;
  if (Error e = bindFile(etc + "/hosts", "/etc/hosts")) return e;
  // The namespace's own view of /sys/class/net.
  umount2("/sys", MNT_DETACH);
  // A fresh sysfs mount shows the network devices of the namespace that mounts it; the source
  // string is only a label.
  if (mount(ns.c_str(), "/sys", "sysfs", 0, nullptr) < 0) return sysError("mount sysfs");
  return {};
}

Result<World> readWorld(const std::string& path) {
  Result<std::string> raw = base::ReadFile(path);
  if (!raw) return raw.error();
  Result<base::Json> j = base::ParseJSON(*raw);
  if (!j) return j.error();
  World w;
  // Any exception from the JSON lookups or conversions becomes a single error naming the world
  // file.
  try {
    const base::Json& c = (*j)["client"];
    w.instance = (*j)["instance"];
    w.clientNamespace = (*j)["namespaces"]["client"];
    w.clientAddress = c["address"];
    w.clientPrivateKey = c["private_key"];
    w.clientPublicKey = c["public_key"];
    w.dns = c["dns"];
    w.outsideAddress = (*j)["outside"]["address"];
    for (const base::Json& s : (*j)["servers"]) {
      // The values are positional and must match WorldServer's field order, with port last.
      w.servers.push_back(WorldServer{s["name"], s["host"], s["address"], s["public_key"], s["namespace"],
                                      s["interface"], s["inner_address"], s["port"]});
    }
  } catch (const std::exception& e) {
    return errors::New(std::string("world file: ") + e.what());
  }
  return w;
}

}  // namespace

int Run(const std::vector<std::string>& argv, std::string* output) {
  // Each command gets 60 seconds; a command that cannot run at all gives -1 and leaves output
  // untouched.
  Result<platform::linux::CommandResult> r = platform::linux::RunCommand(argv, std::chrono::seconds(60));
  if (!r) return -1;
  if (output) *output = r->output;
  return r->exitStatus;
}

Result<World> CreateAndEnterWorld() {
  // The instance keeps the last five digits of the process id (pid 1234567 gives t34567), so
  // concurrent test processes usually get distinct worlds.
  std::string instance = "t" + std::to_string(getpid() % 100000);
  std::string out;
  if (Run({"/bin/bash", sandboxScript(), "--instance", instance, "up"}, &out) != 0) {
    return errors::New("sandbox up failed: " + out);
  }
  // The script writes its description to this path, one file per instance.
  Result<World> w = readWorld("/run/veltrin-sandbox/world-" + instance + ".json");
  if (!w) {
    Run({"/bin/bash", sandboxScript(), "--instance", instance, "down"});
    return w.error();
  }
  if (Error e = enter(w->clientNamespace)) {
    Run({"/bin/bash", sandboxScript(), "--instance", instance, "down"});
    return e;
  }
  return w;
}

void RemoveWorld(const World& w) {
  // Out of the client namespace first: removing the world ends every process still inside.
  if (gOrigNet >= 0) setns(gOrigNet, CLONE_NEWNET);
  // nsenter receives this process's saved descriptors through /proc, so the script runs in the
  // original mount and network namespaces while this process keeps its private mount namespace.
  std::string self = "/proc/" + std::to_string(getpid()) + "/fd/";
  Run({"/usr/bin/nsenter", "--mount=" + self + std::to_string(gOrigMnt), "--net=" + self + std::to_string(gOrigNet),
       "/bin/bash", sandboxScript(), "--instance", w.instance, "down"});
}

}  // namespace veltrin::testing
