/*
 * Seals and opens data with DPAPI under the scope, entropy and description in DpapiOptions.
 * Protect and Unprotect wrap their input in DATA_BLOBs and call the system. They copy the
 * system-allocated result into a string before freeing it.
 */
#include "platform/windows/dpapi_protector.h"

// clang-format off
#include <windows.h>
// clang-format on
#include <dpapi.h>

#include "platform/windows/win.h"

namespace veltrin::platform::windows {

namespace {

// Copies the system's buffer out and frees it.
std::string take(DATA_BLOB& blob) {
  std::string out(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  ::LocalFree(blob.pbData);
  return out;
}

DATA_BLOB blobOf(std::string_view data) {
  // An empty view may carry a null pointer, so "" gives the API a real address; the const_cast
  // only satisfies the non-const field, and the input is not written.
  return DATA_BLOB{static_cast<DWORD>(data.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(data.empty() ? "" : data.data()))};
}

}  // namespace

DpapiProtector::DpapiProtector(DpapiOptions opts) : opts_(std::move(opts)) {}

DpapiOptions UserVaultScope() { return DpapiOptions{false, kVaultEntropy, L"Veltrin"}; }

Result<std::string> DpapiProtector::Protect(std::string_view plain) {
  // The byte count must fit the blob's DWORD size.
  if (plain.size() > 0x7fffffff) return errors::New("protect: data too large");
  DATA_BLOB in = blobOf(plain);
  DATA_BLOB entropy = blobOf(opts_.entropy);
  DATA_BLOB out{};
  DWORD flags = CRYPTPROTECT_UI_FORBIDDEN | (opts_.machine ? CRYPTPROTECT_LOCAL_MACHINE : 0);
  // No UI is allowed, so a call never waits on a prompt; an empty description or entropy is passed
  // as null.
  if (!::CryptProtectData(&in, opts_.description.empty() ? nullptr : opts_.description.c_str(),
                          opts_.entropy.empty() ? nullptr : &entropy, nullptr, nullptr, flags, &out)) {
    return Win32Error("protect");
  }
  return take(out);
}

Result<std::string> DpapiProtector::Unprotect(std::string_view sealed) {
  if (sealed.size() > 0x7fffffff) return errors::New("unprotect: data too large");
  DATA_BLOB in = blobOf(sealed);
  DATA_BLOB entropy = blobOf(opts_.entropy);
  DATA_BLOB out{};
  // No scope flag is passed here because the sealed blob carries its scope; only the entropy must
  // match the sealing call.
  if (!::CryptUnprotectData(&in, nullptr, opts_.entropy.empty() ? nullptr : &entropy, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return Win32Error("unprotect");
  }
  return take(out);
}

}  // namespace veltrin::platform::windows
