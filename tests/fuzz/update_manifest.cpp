// Arbitrary bytes as an update manifest: ParseManifest must never crash, and an accepted
// manifest must hold only allowed, normalised installers whose canonical form parses back to
// the same manifest.
#include <cstdint>
#include <string>

#include "update/manifest.h"
#include "update/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace veltrin;
  veltrin::Result<update::Manifest> m =
      update::ParseManifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) return 0;
  if (!update::ParseVersion(m->Version).ok() || (!m->X64 && !m->ARM64)) __builtin_trap();
  for (const auto* a : {&m->X64, &m->ARM64}) {
    if (!*a) continue;
    if (!update::AllowedURL((*a)->URL) || (*a)->SHA256.size() != 64 || (*a)->Size < 0 ||
        (*a)->Size > update::kMaxInstallerBytes) {
      __builtin_trap();
    }
  }
  veltrin::Result<std::string> canonical = update::Canonical(*m);
  if (!canonical) __builtin_trap();
  veltrin::Result<update::Manifest> again = update::ParseManifest(*canonical);
  if (!again || update::Canonical(*again).value() != *canonical) __builtin_trap();
  // An unsigned manifest never verifies.
  if (m->Signature.empty() && !update::Verify(base::Bytes(32, 1), *m)) __builtin_trap();
  return 0;
}
