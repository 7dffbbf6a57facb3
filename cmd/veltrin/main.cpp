// veltrin: the desktop program. "--tray" or "/tray" anywhere on the command line starts it
// without showing the window (as the start-at-login entry does); other arguments are ignored.
#include <QMessageBox>

#include <iostream>
#include <string>
#include <vector>

#include "api/curl_doer.h"
#include "i18n/i18n.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/instance_lock.h"
#include "platform/linux/unix_socket.h"
#include "platform/linux/user_protector.h"
#include "ui/qt/run.h"
#include "vault/store.h"

int main(int argc, char** argv) {
  using namespace veltrin;
  if (Error e = i18n::Load()) {
    std::cerr << "veltrin: " << e.Text() << "\n";
    return 1;
  }
  Result<platform::linux::VaultPaths> paths = platform::linux::DefaultVaultPaths();
  if (!paths) {
    std::cerr << "veltrin: " << paths.error().Text() << "\n";
    return 1;
  }
  platform::linux::UserProtector protector(paths->Key);
  platform::linux::LinuxDesktop desktop;
  platform::linux::LinuxInstanceLock instance;

  app::Options opts;
  opts.StartHidden = ui::StartHiddenArg(std::vector<std::string>(argv + 1, argv + argc));
  opts.HTTP = std::make_shared<api::CurlDoer>(api::CurlOptions{});
  opts.Service = std::make_shared<ipc::Client>(platform::linux::DialPipe());
  opts.SecretStore = std::make_shared<vault::FileStore>(paths->Dir, &protector);
  return ui::Run(argc, argv, std::move(opts), ui::RunParts{&desktop, &instance});
}
