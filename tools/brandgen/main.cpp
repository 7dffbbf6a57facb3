// brandgen: draws the brand images with the product's canvas and writes them as PNG files,
// the sources that src/gfx embeds. Usage: brandgen OUTPUT_DIR (normally src/gfx/assets).
#include <cstdio>
#include <filesystem>
#include <string>

#include "artwork.h"
#include "base/files.h"
#include "gfx/png.h"

namespace {

using namespace veltrin;

// Encodes the canvas as PNG, with or without an alpha channel, and writes it atomically as
// readable by all and writable by the owner; any failure is printed and returns false.
bool writePNG(const std::filesystem::path& dir, const char* name, const gfx::Canvas& c, bool alpha) {
  Result<std::vector<std::uint8_t>> png = gfx::EncodePNG(gfx::ToNRGBA(c.Img), alpha);
  // The error is empty when encoding succeeded, so this one variable carries either an encode
  // failure or a write failure.
  Error err = png.error();
  if (!err) {
    std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
    err = base::WriteFileAtomic(dir / name, bytes,
                                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                    std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  }
  if (err) {
    std::fprintf(stderr, "brandgen: %s: %s\n", name, err.Text().c_str());
    return false;
  }
  std::printf("wrote %s (%dx%d)\n", (dir / name).c_str(), c.W(), c.H());
  return true;
}

}  // namespace

// Exits with 2 on wrong usage, and with 1 when the directory is missing or any image failed.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: brandgen OUTPUT_DIR\n");
    return 2;
  }
  std::filesystem::path dir = argv[1];
  if (!std::filesystem::is_directory(dir)) {
    std::fprintf(stderr, "brandgen: %s is not a directory\n", argv[1]);
    return 1;
  }
  bool ok = writePNG(dir, "shield.png", brandgen::shieldImage(), true);
  // writePNG comes before "&& ok", so every image is still written after an earlier failure.
  ok = writePNG(dir, "wordmark.png", brandgen::wordmarkImage(), true) && ok;
  // The icon is opaque, so it is encoded without alpha.
  ok = writePNG(dir, "app_icon.png", brandgen::appIconImage(), false) && ok;
  return ok ? 0 : 1;
}
