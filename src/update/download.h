// Downloading an installer into a fresh owner-only folder with size and SHA-256 checks, hashing
// a file again before it is used, and removing stale download folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/http.h"
#include "base/io.h"
#include "update/manifest.h"
#include "update/progress.h"

namespace veltrin::update {

// "installer checksum mismatch"
extern const Error ErrChecksumMismatch;

// "unexpected installer size"
extern const Error ErrUnexpectedSize;

// Prefix of the folders Download makes; CleanupOld removes old ones.
inline constexpr std::string_view kDownloadFolderPrefix = "Veltrin-Update-";

// Downloads the asset into a new "Veltrin-Update-…" folder inside folder and returns the file's
// path. Every failure removes that folder; nothing is written before the status, the final
// address and the announced size passed. progress may be empty.
veltrin::Result<std::filesystem::path> Download(const base::Context& ctx, api::Doer& client, std::optional<Asset> asset,
                                                const std::filesystem::path& folder, const std::string& userAgent,
                                                ProgressFunc progress);

// A new "Veltrin-Update-…" folder inside parent that only its owner can enter.
veltrin::Result<std::filesystem::path> MakeDownloadFolder(const std::filesystem::path& parent);

// The name the installer at this address is saved under.
std::string InstallerFileName(std::string_view url);

// Hashes at most 256 MiB + 1 bytes of r; ErrChecksumMismatch unless the digest is expected.
Error VerifyReader(base::Reader& r, std::string_view expectedHex);
// VerifyReader of the file at path, hashed again from the disk.
Error VerifyFile(const std::filesystem::path& path, std::string_view expectedHex);

// The file at path, opened for reading.
veltrin::Result<std::unique_ptr<base::Reader>> OpenFile(const std::filesystem::path& path);

// Removes "Veltrin-Update-…" folders in folder last modified more than maxAge ago. Errors are
// ignored; links are never followed.
void CleanupOld(const std::filesystem::path& folder, std::chrono::seconds maxAge);

}  // namespace veltrin::update
