/*
 * Builds the Linux command-line environment. The vault paths give the store's folder and its
 * protector's key, HTTPS goes through libcurl, and the service is reached over the pipe dialer.
 */
#include "parts_linux.h"

#include "api/curl_doer.h"
#include "platform/linux/unix_socket.h"
#include "terminal_linux.h"
#include "vault/store.h"

namespace veltrin::cli {

LinuxParts::LinuxParts() : terminal_(NewPosixTerminal()) {}

Result<Environment> LinuxParts::Build(std::ostream& out, std::ostream& err) {
  Result<platform::linux::VaultPaths> paths = platform::linux::DefaultVaultPaths();
  if (!paths) return paths.error();
  // The store receives a raw pointer to this protector, so the parts must outlive the environment.
  protector_ = std::make_unique<platform::linux::UserProtector>(paths->Key);
  Environment env;
  env.options.CommandLine = true;
  env.options.HTTP = std::make_shared<api::CurlDoer>(api::CurlOptions{});
  env.options.Service = std::make_shared<ipc::Client>(platform::linux::DialPipe());
  env.options.SecretStore = std::make_shared<vault::FileStore>(paths->Dir, protector_.get());
  env.parts.desktop = &desktop_;
  env.terminal = terminal_.get();
  env.out = &out;
  env.err = &err;
  return env;
}

}  // namespace veltrin::cli
