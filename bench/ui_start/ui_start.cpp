// Start to first painted frame of the desktop program: each run is a fresh process that puts
// the program together exactly as cmd/veltrin does (catalogues, vault, backend client, service
// client, window) and reports when the window's first paint has finished, counted from just
// before the process was started. No service needs to run: the hello is answered in the
// background and the first frame does not wait for it.
//
//   bench_ui_start [RUNS]    (default 20; needs an X display, e.g. scripts/with-xvfb)
#include <QApplication>
#include <QPaintEvent>
#include <QTimer>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/curl_doer.h"
#include "i18n/i18n.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/unix_socket.h"
#include "platform/linux/user_protector.h"
#include "ui/qt/run.h"
#include "vault/store.h"

namespace {

using namespace veltrin;

std::int64_t monoNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Ends of the stages: catalogues loaded, application object made, window built.
std::int64_t stages[3] = {};

// Notes the end of the first paint of any widget of the window.
class FirstPaint : public QObject {
public:
  explicit FirstPaint(std::int64_t t0) : t0_(t0) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && !done_) {
      done_ = true;
      QTimer::singleShot(0, [this] {
        std::printf("%lld %lld %lld %lld\n", static_cast<long long>((monoNanos() - t0_) / 1000),
                    static_cast<long long>((stages[0] - t0_) / 1000), static_cast<long long>((stages[1] - t0_) / 1000),
                    static_cast<long long>((stages[2] - t0_) / 1000));
        std::fflush(stdout);
        QCoreApplication::exit(0);
      });
    }
    return QObject::eventFilter(o, e);
  }

private:
  std::int64_t t0_;
  bool done_ = false;
};

int child(int argc, char** argv, std::int64_t t0) {
  if (i18n::Load()) return 1;
  stages[0] = monoNanos();
  Result<platform::linux::VaultPaths> paths = platform::linux::DefaultVaultPaths();
  if (!paths) return 1;
  platform::linux::UserProtector protector(paths->Key);
  platform::linux::LinuxDesktop desktop;
  app::Options opts;
  opts.HTTP = std::make_shared<api::CurlDoer>(api::CurlOptions{});
  opts.Service = std::make_shared<ipc::Client>(platform::linux::DialPipe());
  opts.SecretStore = std::make_shared<vault::FileStore>(paths->Dir, &protector);
  QApplication qapp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  stages[1] = monoNanos();
  FirstPaint probe(t0);
  qapp.installEventFilter(&probe);
  ui::Program p(std::move(opts), ui::RunParts{&desktop, nullptr});
  if (p.Start()) return 1;
  stages[2] = monoNanos();
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* t0 = std::getenv("VELTRIN_BENCH_T0")) return child(argc, argv, std::atoll(t0));
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  namespace fs = std::filesystem;
  fs::path home = fs::temp_directory_path() / ("vt-uistart-" + std::to_string(::getpid()));
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<double> ms;
  std::vector<double> st[3];
  std::vector<double> cpu;
  for (int i = 0; i < runs + 2; ++i) {
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    const std::int64_t t0 = monoNanos();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      ::setenv("VELTRIN_BENCH_T0", std::to_string(t0).c_str(), 1);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
      ::setenv("RUNTIME_DIRECTORY", (home / "run").c_str(), 1);
      ::execl(self.c_str(), self.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[64] = {};
    ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    int ws = 0;
    rusage ru{};
    ::wait4(pid, &ws, 0, &ru);
    if (n <= 0 || !WIFEXITED(ws) || WEXITSTATUS(ws) != 0) {
      std::fprintf(stderr, "run %d failed\n", i);
      return 1;
    }
    if (i >= 2) {  // the first two warm the page cache
      long long total = 0, a = 0, b = 0, c = 0;
      std::sscanf(buf, "%lld %lld %lld %lld", &total, &a, &b, &c);
      ms.push_back(total / 1000.0);
      // CPU time of the whole run (to the first frame and a clean exit): what the start costs
      // when the machine is not busy with other work.
      cpu.push_back((ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 +
                    (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0);
      st[0].push_back(a / 1000.0);
      st[1].push_back(b / 1000.0);
      st[2].push_back(c / 1000.0);
    }
  }
  fs::remove_all(home);
  std::sort(ms.begin(), ms.end());
  std::printf("runs: %d\nstart to first painted frame: median %.1f ms, p90 %.1f ms, min %.1f ms, max %.1f ms\n", runs,
              ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 9 / 10)], ms.front(), ms.back());
  for (auto& v : st) std::sort(v.begin(), v.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf("CPU time of a run (user + system): median %.1f ms\n", cpu[cpu.size() / 2]);
  std::printf("medians: catalogues loaded %.1f ms, application object %.1f ms, window built %.1f ms\n", st[0][runs / 2],
              st[1][runs / 2], st[2][runs / 2]);
  return 0;
}
