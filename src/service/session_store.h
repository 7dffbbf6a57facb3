// The session kept in one protected file ("session.bin" in the data directory): the compact JSON
// of the SessionState sealed by the machine protector, replaced as a whole on every save.
#pragma once

#include <filesystem>

#include "platform/protector.h"
#include "service/session.h"

namespace veltrin::service {

inline constexpr const char* kSessionFile = "session.bin";

class FileSessionStore : public SessionStore {
public:
  // protector must outlive the store.
  FileSessionStore(platform::Protector& protector, std::filesystem::path path)
      : protector_(protector), path_(std::move(path)) {}

  // A missing file gives the zero state and no error; any other read error, a file that does
  // not unprotect or does not decode is returned (the file is left alone).
  Result<SessionState> LoadSession() override;
  // Seals the encoded state and writes it to a ".tmp" sibling that then replaces the file, so an
  // interrupted save leaves the previous session intact. Each step's error is returned.
  Error SaveSession(const SessionState& s) override;

  const std::filesystem::path& Path() const { return path_; }

private:
  platform::Protector& protector_;
  std::filesystem::path path_;
};

}  // namespace veltrin::service
