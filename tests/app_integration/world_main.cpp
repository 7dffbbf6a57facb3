// Outside the client namespace: bring the sandbox world and the service up, run this same
// program inside the client namespace (where www.veltrin.net is the sandbox backend), then
// remove everything, whatever the tests did. Inside: run the tests.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "private_wireguard.h"
#include "run_tests.h"
#include "world.h"

namespace fs = std::filesystem;

namespace veltrin::testing {

namespace {

// The world's instance: a program may fix it at build time; otherwise one of this program's own
// (the copy inside the namespace is told it), so that two runs at once never share or rebuild
// one world.
const std::string& instance() {
#ifdef VELTRIN_WORLD_INSTANCE
  static const std::string id = VELTRIN_WORLD_INSTANCE;
#else
  static const std::string id = WorldVar("VELTRIN_SANDBOX_INSTANCE").empty() ? "a" + std::to_string(::getpid() % 100000)
                                                                             : WorldVar("VELTRIN_SANDBOX_INSTANCE");
#endif
  return id;
}

int sh(const std::string& cmd) {
  std::fflush(nullptr);
  int ws = std::system(cmd.c_str());
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128;
}

std::string sandbox() { return std::string(VELTRIN_SOURCE_DIR) + "/scripts/sandbox --instance " + instance(); }

// A process kept running the way a service manager with Restart=on-failure and RestartSec=2
// keeps it: a clean exit ends it, anything else starts it again two seconds later.
class ServiceUnit {
public:
  ServiceUnit(std::vector<std::string> args, std::vector<std::string> env, std::string pidFile)
      : args_(std::move(args)), env_(std::move(env)), pidFile_(std::move(pidFile)) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
      if (::access((dir + args_[0]).c_str(), X_OK) == 0) {
        path_ = dir + args_[0];
        break;
      }
    }
    spawn();
    watcher_ = std::thread([this] { watch(); });
  }
  ~ServiceUnit() { Stop(); }
  // Ends the process for good: no restart after this.
  void Stop() {
    {
      std::lock_guard lk(mu_);
      if (stopping_) return;
      stopping_ = true;
      if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    cv_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }

private:
  // Called with mu_ held or before the watcher runs.
  void spawn() {
    std::vector<char*> argv, envp;
    for (std::string& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::fflush(nullptr);
    pid_t p = ::fork();
    if (p == 0) {
      ::setsid();
      ::execve(path_.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    pid_ = p;
    std::ofstream(pidFile_ + ".tmp") << p << "\n";
    fs::rename(pidFile_ + ".tmp", pidFile_);
  }
  void watch() {
    for (;;) {
      pid_t p;
      {
        std::lock_guard lk(mu_);
        p = pid_;
      }
      int ws = 0;
      if (p <= 0 || ::waitpid(p, &ws, 0) != p) return;
      std::unique_lock lk(mu_);
      pid_ = 0;
      if (stopping_ || (WIFEXITED(ws) && WEXITSTATUS(ws) == 0)) return;
      if (cv_.wait_for(lk, std::chrono::seconds(2), [this] { return stopping_; })) return;
      spawn();
    }
  }

  std::vector<std::string> args_, env_;
  std::string pidFile_, path_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  pid_t pid_ = 0;
  std::thread watcher_;
};

// The service only serves root in a login session: make this process (and its children) one.
void loginSession() {
  if (FILE* f = std::fopen("/proc/self/loginuid", "r+")) {
    unsigned long long id = 0;
    if (std::fscanf(f, "%llu", &id) != 1 || id == 4294967295ull) {
      std::rewind(f);
      std::fputs("0", f);
    }
    std::fclose(f);
  }
}

int outside(int argc, char** argv) {
  fs::path work = fs::temp_directory_path() / ("vt-appit-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "state");
  fs::create_directories(work / "run");
  fs::permissions(work / "state", fs::perms::owner_all);
  std::ofstream(work / "state" / "allowlist.json")
      << R"({"version": 1, "tunnel_pool": "10.66.0.0/16", "hosts": [], "ips": [], "ports": [51820, 51821]})";
  loginSession();
  if (!PrivateWireguardDir()) {
    std::perror("no private /run/wireguard");
    return 1;
  }
  if (sh(sandbox() + " up >/dev/null") != 0) {
    std::fprintf(stderr, "sandbox up failed\n");
    sh(sandbox() + " down >/dev/null 2>&1");
    return 1;
  }
  std::ifstream wf("/run/veltrin-sandbox/world-" + instance() + ".json");
  std::string text((std::istreambuf_iterator<char>(wf)), std::istreambuf_iterator<char>());
  base::Json world = base::ParseJSON(text).value();
  std::string env = "STATE_DIRECTORY=" + (work / "state").string() + " RUNTIME_DIRECTORY=" + (work / "run").string();

  // The service runs as its unit would have it: started again 2 s after it failed (killed or
  // crashed), so that the tests can kill it and watch the App find it back. Its current process
  // id is in a file the tests read.
  std::string pidFile = (work / "service.pid").string();
  const std::string clientNs = "vt-client-" + instance();
  std::vector<std::string> args{"ip", "netns", "exec", clientNs, std::string(VELTRIN_BIN_DIR) + "/veltrin-service"};
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  envs.push_back("STATE_DIRECTORY=" + (work / "state").string());
  envs.push_back("RUNTIME_DIRECTORY=" + (work / "run").string());
  envs.push_back("INVOCATION_ID=veltrin-appit");
  ServiceUnit unit(args, envs, pidFile);
  for (int i = 0; i < 200 && !fs::exists(work / "run" / "service.sock"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::string cmd = "ip netns exec " + clientNs + " env VELTRIN_APP_WORLD=1 " + env +
                    " VELTRIN_SERVICE_PIDFILE=" + pidFile + " VELTRIN_SANDBOX_INSTANCE=" + instance() +
                    " SSL_CERT_FILE=" + world["backend"]["ca_file"].get<std::string>() +
                    " VELTRIN_CTL_SOCKET=" + world["backend"]["ctl_socket"].get<std::string>() + " " +
                    fs::read_symlink("/proc/self/exe").string();
  for (int i = 1; i < argc; ++i) cmd += std::string(" '") + argv[i] + "'";
  int rc = sh(cmd);

  unit.Stop();
  sh(sandbox() + " down >/dev/null 2>&1");
  fs::remove_all(work);
  return rc;
}

}  // namespace

int ServicePid() {
  std::ifstream f(WorldVar("VELTRIN_SERVICE_PIDFILE"));
  int pid = 0;
  return f >> pid ? pid : 0;
}

int Sandbox(const std::string& args) { return sh(sandbox() + " " + args + " >/dev/null"); }

std::string BackendCtl(const std::string& command, const std::string& arg) {
  std::string cmd = std::string(VELTRIN_BIN_DIR) + "/veltrin-devbackend ctl --socket " +
                    WorldVar("VELTRIN_CTL_SOCKET") + " " + command + " " + arg;
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

}  // namespace veltrin::testing

int main(int argc, char** argv) {
  if (veltrin::testing::WorldVar("VELTRIN_APP_WORLD").empty()) return veltrin::testing::outside(argc, argv);
  return veltrin::testing::RunTests(&argc, argv);
}
