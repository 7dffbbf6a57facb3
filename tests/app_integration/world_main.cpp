// Outside the client namespace: bring the sandbox world and the service up, run this same
// program inside the client namespace (where www.veltrin.net is the sandbox backend), then
// remove everything, whatever the tests did. Inside: run the tests.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/json.h"
#include "world.h"

namespace fs = std::filesystem;

namespace veltrin::testing {

namespace {

#ifndef VELTRIN_WORLD_INSTANCE
#define VELTRIN_WORLD_INSTANCE "appit"
#endif
const std::string kInstance = VELTRIN_WORLD_INSTANCE;
const std::string kClientNs = "vt-client-" + kInstance;

int sh(const std::string& cmd) {
  std::fflush(nullptr);
  int ws = std::system(cmd.c_str());
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128;
}

std::string sandbox() { return std::string(VELTRIN_SOURCE_DIR) + "/scripts/sandbox --instance " + kInstance; }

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
  if (sh(sandbox() + " up >/dev/null") != 0) {
    std::fprintf(stderr, "sandbox up failed\n");
    sh(sandbox() + " down >/dev/null 2>&1");
    return 1;
  }
  std::ifstream wf("/run/veltrin-sandbox/world-" + kInstance + ".json");
  std::string text((std::istreambuf_iterator<char>(wf)), std::istreambuf_iterator<char>());
  base::Json world = base::ParseJSON(text).value();
  std::string env = "STATE_DIRECTORY=" + (work / "state").string() + " RUNTIME_DIRECTORY=" + (work / "run").string();

  pid_t service = ::fork();
  if (service == 0) {
    ::setsid();
    ::setenv("STATE_DIRECTORY", (work / "state").c_str(), 1);
    ::setenv("RUNTIME_DIRECTORY", (work / "run").c_str(), 1);
    ::setenv("INVOCATION_ID", "veltrin-appit", 1);
    std::string bin = std::string(VELTRIN_BIN_DIR) + "/veltrin-service";
    ::execlp("ip", "ip", "netns", "exec", kClientNs.c_str(), bin.c_str(), nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 200 && !fs::exists(work / "run" / "service.sock"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::string cmd = "ip netns exec " + kClientNs + " env VELTRIN_APP_WORLD=1 " + env +
                    " SSL_CERT_FILE=" + world["backend"]["ca_file"].get<std::string>() +
                    " VELTRIN_CTL_SOCKET=" + world["backend"]["ctl_socket"].get<std::string>() + " " +
                    fs::read_symlink("/proc/self/exe").string();
  for (int i = 1; i < argc; ++i) cmd += std::string(" '") + argv[i] + "'";
  int rc = sh(cmd);

  ::kill(service, SIGTERM);
  ::waitpid(service, nullptr, 0);
  sh(sandbox() + " down >/dev/null 2>&1");
  fs::remove_all(work);
  return rc;
}

}  // namespace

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
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
