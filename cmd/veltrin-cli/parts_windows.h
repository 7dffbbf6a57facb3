// The Windows parts of veltrin-cli: the desktop session, the service pipe, the vault's files
// under the user's local application data protected with DPAPI, and the console. The HTTPS
// client is the composition root's choice and handed in.
#pragma once

#include <memory>

#include "api/http.h"
#include "cli.h"
#include "platform/windows/desktop_windows.h"
#include "platform/windows/dpapi_protector.h"

namespace veltrin::cli {

class WindowsParts {
public:
  explicit WindowsParts(std::shared_ptr<api::Doer> https);
  // Gives the console back its own output code page.
  ~WindowsParts();
  WindowsParts(const WindowsParts&) = delete;
  WindowsParts& operator=(const WindowsParts&) = delete;
  // The environment for Run, writing to the given streams (UTF-8, which the console is set to
  // show while the parts live).
  Result<Environment> Build(std::ostream& out, std::ostream& err);

private:
  std::shared_ptr<api::Doer> https_;
  platform::windows::WindowsDesktop desktop_;
  platform::windows::DpapiProtector protector_;
  std::unique_ptr<Terminal> terminal_;
  unsigned consoleCodePage_ = 0;
};

}  // namespace veltrin::cli
