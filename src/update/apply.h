// The root side of an update: the decision and the steps of `apply-update MANIFEST PACKAGE`.
// Both files come from an unprivileged user and may change at any moment, so the manifest is
// read once into memory and the package is copied into a folder only root can reach; every
// check then runs again on those copies, and only the copy is ever handed to the installer.
// Opening the user's files and running the package tool are the platform layer's part.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/codec.h"
#include "base/io.h"

namespace veltrin::update {

// "update is not newer than the installed version"
extern const Error ErrNotNewer;

// Exit statuses of `veltrin-service apply-update`: installed; failed (unreadable files, no
// administrator rights, the package tool failed); the files are not what the release key
// signed (IsUntrusted), nothing installed. Both failures stay clear of the elevation helper's
// own statuses (126 refused, 127 not authorised).
inline constexpr int kExitInstalled = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUntrusted = 3;

struct ApplyOptions {
  // A folder only root can write (the service's data directory or a folder in it); a fresh
  // sub-folder is made there for each run and removed afterwards.
  std::filesystem::path WorkDir;
  std::string Installed;     // the installed version
  std::string Architecture;  // "amd64" or "arm64"
  base::Bytes PublicKey;     // empty: EmbeddedPublicKey()
  // Opens a file the user named, for reading with that user's rights (the platform refuses
  // links and files the user could not read). Empty: opened as is (tests).
  std::function<veltrin::Result<std::unique_ptr<base::Reader>>(const std::filesystem::path&)> OpenSource;
  // Installs the verified package at the given path (root's own copy) with the system's
  // package tool, by a fixed argument list and never through a shell.
  std::function<Error(const std::filesystem::path& package)> Install;
};

// Verifies the manifest (signature, an installer for this architecture, newer than Installed)
// and the package (size, SHA-256) on root's own copies, then installs the copy. Nothing is
// installed on any failure.
Error ApplyUpdate(const ApplyOptions& opts, const std::filesystem::path& manifest,
                  const std::filesystem::path& package);

// True for the refusals that mean the files were not what the release key signed.
bool IsUntrusted(const Error& err);

}  // namespace veltrin::update
