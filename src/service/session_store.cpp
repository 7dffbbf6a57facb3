#include "service/session_store.h"

#include "base/files.h"

namespace veltrin::service {

namespace {
// A session is one rendered configuration and a few flags; anything near this size is not ours.
constexpr size_t kMaxSessionFile = 1u << 20;
}  // namespace

Result<SessionState> FileSessionStore::LoadSession() {
  Result<std::string> sealed = base::ReadFile(path_, kMaxSessionFile);
  if (!sealed) {
    if (errors::Is(sealed.error(), errors::ErrNotExist)) return SessionState{};
    return sealed.error();
  }
  Result<std::string> plain = protector_.Unprotect(*sealed);
  if (!plain) return plain.error();
  SessionState s;
  if (Error e = decodeSession(*plain, s)) return e;
  return s;
}

Error FileSessionStore::SaveSession(const SessionState& s) {
  Result<std::string> sealed = protector_.Protect(encodeSession(s));
  if (!sealed) return sealed.error();
  return base::WriteFileAtomic(path_, *sealed);
}

}  // namespace veltrin::service
