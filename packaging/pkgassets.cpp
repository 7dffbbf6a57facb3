// veltrin-pkgassets: writes the package's generated files.
//   veltrin-pkgassets unit SERVICE_PATH OUTPUT     the systemd unit for the service at SERVICE_PATH
//   veltrin-pkgassets icons DIR SIZE...            DIR/<N>x<N>/apps/veltrin.png for every size
//   veltrin-pkgassets autostart [--hidden] PROGRAM OUTPUT
//                                                  the autostart entry the desktop program writes
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "gfx/brand.h"
#include "gfx/png.h"
#include "platform/linux/autostart_entry.h"
#include "platform/linux/registration.h"

namespace {

using namespace veltrin;
namespace fs = std::filesystem;

// Octal 0644: the owner can read and write, and group and others can only read.
constexpr fs::perms kReadable =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Prints the reason after the program's name and returns 1, so that callers can return its value
// as the exit status.
int fail(const std::string& what) {
  std::fprintf(stderr, "veltrin-pkgassets: %s\n", what.c_str());
  return 1;
}

// Sizes are handled one at a time, so a bad size stops the loop after the icons for the earlier
// sizes have been written.
int writeIcons(const fs::path& dir, const std::vector<std::string>& sizes) {
  for (const std::string& text : sizes) {
    char* end = nullptr;
    long size = std::strtol(text.c_str(), &end, 10);
    // The text must be a whole decimal number from 1 to 1024. "48" passes, "48px" fails because
    // end does not reach the terminator, and "" and "0" fail too.
    if (text.empty() || *end != '\0' || size < 1 || size > 1024) return fail("bad icon size " + text);
    // The folder name uses the text as given: "48" gives DIR/48x48/apps.
    const fs::path folder = dir / (text + "x" + text) / "apps";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(folder.string() + ": " + ec.message());
    Result<std::vector<std::uint8_t>> png = gfx::EncodePNG(gfx::trayImage(static_cast<int>(size), false), false);
    if (!png) return fail("icon " + text + ": " + png.error().Text());
    std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
    if (Error e = base::WriteFileAtomic(folder / "veltrin.png", bytes, kReadable)) return fail(e.Text());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // args[1] is the service path written into the unit, and args[2] is the output file.
  if (args.size() == 3 && args[0] == "unit") {
    if (Error e = base::WriteFileAtomic(args[2], platform::linux::ServiceUnitText(args[1]), kReadable)) {
      return fail(e.Text());
    }
    return 0;
  }
  // Three arguments mean no flag; four need "--hidden" in second place. PROGRAM is always the
  // second to last argument and OUTPUT the last: "autostart --hidden /usr/bin/veltrin out.desktop"
  // takes args[2] as the program.
  if ((args.size() == 3 || (args.size() == 4 && args[1] == "--hidden")) && args[0] == "autostart") {
    const bool hidden = args.size() == 4;
    Result<std::string> text = platform::linux::AutostartEntry(args[args.size() - 2], hidden);
    if (!text) return fail(text.error().Text());
    if (Error e = base::WriteFileAtomic(args.back(), *text, kReadable)) return fail(e.Text());
    return 0;
  }
  // The icons command needs at least one size after DIR.
  if (args.size() >= 3 && args[0] == "icons") return writeIcons(args[1], {args.begin() + 2, args.end()});
  std::fprintf(
      stderr,
      "usage: veltrin-pkgassets unit SERVICE_PATH OUTPUT | icons DIR SIZE... | autostart [--hidden] PROGRAM OUTPUT\n");
  // Usage errors exit with 2, apart from the 1 that failures return.
  return 2;
}
