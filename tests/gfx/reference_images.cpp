// A tool, not a test: writes a reference PNG of every flag and icon for a person to look at.
//   gfx_reference_images [FOLDER]     (default: gfx-reference/ in the build tree)
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "base/files.h"
#include "gfx/brand.h"
#include "gfx/canvas.h"
#include "gfx/png.h"

namespace veltrin::gfx {
namespace {

namespace fs = std::filesystem;

// GFX_REFERENCE_DIR must be defined as a macro when this is compiled. main replaces the path when
// a folder argument is given.
fs::path outDir = GFX_REFERENCE_DIR;
// Each failure adds one here, and the tool carries on with the remaining images. Any count above
// zero makes main exit with 1.
int problems = 0;

void fail(const std::string& what) {
  std::fprintf(stderr, "gfx_reference_images: %s\n", what.c_str());
  ++problems;
}

void save(const std::string& name, const Canvas& c) {
  Result<std::vector<std::uint8_t>> png = EncodePNG(ToNRGBA(c.Img));
  // fail returns void, so returning its call ends save with nothing written.
  if (!png.ok()) return fail(name + ": " + png.error().Text());
  // The view points into png's buffer without copying, and png lives until save returns.
  Error err = base::WriteFileAtomic(outDir / (name + ".png"),
                                    std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
  if (err) fail(name + ": " + err.Text());
}

void flags() {
  // "UK" is not listed here; the flag tests show it draws the same pixels as "GB".
  const char* codes[] = {"AT", "BE", "BG", "CA", "CH", "DE", "DK", "EE", "ES", "FI", "FR", "GB", "HU", "IE",
                         "IS", "IT", "JP", "LT", "LU", "LV", "NL", "NO", "PL", "RO", "RU", "SE", "UA", "US"};
  for (const char* code : codes) {
    // The list size (22 × 15) and a large one, on the list's row colour.
    Canvas c = New(130, 60);
    c.Fill(RGB(0x122542));
    // If the small flag fails, || skips the large one. Either failure reports the code and saves
    // no image for it.
    if (!c.Flag(code, 6, 22, 22, 15, 3) || !c.Flag(code, 36, 6, 88, 48, 6)) {
      fail(std::string("no flag for ") + code);
      continue;
    }
    save(std::string("flag_") + code, c);
  }
}

void icons() {
  const NRGBA white = RGB(0xffffff), muted = RGB(0x9cb0cb);
  struct Icon {
    const char* name;
    std::function<void(Canvas&, double s)> draw;  // s: scale of the 28-pixel design size
  } icons[] = {
      {"check", [&](Canvas& c, double s) { c.Check(14 * s, 14 * s, 10 * s, 2 * s, white); }},
      {"cross", [&](Canvas& c, double s) { c.Cross(14 * s, 14 * s, 4.5 * s, 1.6 * s, white); }},
      {"refresh", [&](Canvas& c, double s) { c.Refresh(14 * s, 14 * s, 7 * s, 1.8 * s, white); }},
      {"gear", [&](Canvas& c, double s) { c.Gear(14 * s, 14 * s, 8 * s, muted); }},
      {"arrow_up", [&](Canvas& c, double s) { c.ArrowUp(14 * s, 14 * s, 11 * s, 2.2 * s, white); }},
      {"bars", [&](Canvas& c, double s) { c.Bars(6 * s, 7 * s, 14 * s, 2, RGB(0x2ed18a), WithAlpha(white, 40)); }},
  };
  for (const Icon& icon : icons) {
    // The left 28-pixel column holds the scale-1 drawing, whose coordinates are centred on 14. The
    // remaining 112 × 112 area is exactly the size of the scale-4 drawing (28 × 4).
    Canvas c = New(28 + 112, 112);
    c.Fill(RGB(0x0a172b));
    icon.draw(c, 1);
    Canvas big = New(112, 112);
    icon.draw(big, 4);
    // big is drawn on its own unfilled canvas. It then goes onto c, whose dark fill is already in
    // place.
    c.compositeRounded(big, 28, 0, 0);
    save(std::string("icon_") + icon.name, c);
  }
  Canvas tray = New(32, 32);
  // Unlike the icon sheets, this canvas gets no fill, so no background colour is drawn behind the
  // tray image.
  tray.Image(trayImage(32, true), Rect{0, 0, 32, 32}, 1);
  save("tray_32_dot", tray);
}

}  // namespace
}  // namespace veltrin::gfx

int main(int argc, char** argv) {
  using namespace veltrin::gfx;
  // A usage error exits with 2, which keeps it apart from the 1 used for failed images.
  if (argc > 2) {
    std::fprintf(stderr, "usage: gfx_reference_images [FOLDER]\n");
    return 2;
  }
  if (argc == 2) outDir = argv[1];
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing. A folder that already
  // exists is not an error.
  fs::create_directories(outDir, ec);
  if (ec) {
    std::fprintf(stderr, "gfx_reference_images: %s: %s\n", outDir.c_str(), ec.message().c_str());
    return 1;
  }
  flags();
  icons();
  // The folder is printed only when every image was saved.
  if (problems == 0) std::printf("reference images in %s\n", outDir.c_str());
  return problems == 0 ? 0 : 1;
}
