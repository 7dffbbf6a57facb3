/*
 * Compares screenshots pixel by pixel. Compare counts the changed pixels and bounds them with a
 * box. Sheet lays before, after and a change map side by side. CompareFolders collects the PNGs of
 * both folders by name, loads and compares each pair present in both, and writes a sheet for each
 * pair that differs.
 */
#include "compare.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "base/files.h"
#include "gfx/png.h"

namespace veltrin::screendiff {

namespace fs = std::filesystem;

ImageDiff Compare(const gfx::NRGBAImage& before, const gfx::NRGBAImage& after) {
  ImageDiff d;
  if (before.Width != after.Width || before.Height != after.Height) {
    d.sizeDiffers = true;
    return d;
  }
  // The box starts inverted so the first changed pixel sets it; with only (3,5) changed it ends as
  // {3,5,4,6}, with exclusive ends.
  int x0 = before.Width, y0 = before.Height, x1 = 0, y1 = 0;
  for (int y = 0; y < before.Height; ++y) {
    for (int x = 0; x < before.Width; ++x) {
      if (before.Get(x, y) == after.Get(x, y)) continue;
      ++d.changed;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
  }
  // With no change the box keeps its default.
  if (d.changed > 0) d.box = gfx::Rect{x0, y0, x1, y1};
  return d;
}

namespace {

constexpr int kGap = 8;
constexpr gfx::NRGBA kBackdrop{0x80, 0x80, 0x80, 0xFF};
constexpr gfx::NRGBA kMarked{0xFF, 0x00, 0xFF, 0xFF};

void blit(gfx::NRGBAImage& dst, const gfx::NRGBAImage& src, int ox) {
  for (int y = 0; y < src.Height; ++y)
    for (int x = 0; x < src.Width; ++x) dst.Set(ox + x, y, src.Get(x, y));
}

}  // namespace

gfx::NRGBAImage Sheet(const gfx::NRGBAImage& before, const gfx::NRGBAImage& after) {
  const int w = std::max(before.Width, after.Width);
  const int h = std::max(before.Height, after.Height);
  // Three panels of the larger width with two gaps: w = 100 gives 316 pixels across.
  gfx::NRGBAImage out(3 * w + 2 * kGap, h);
  for (int y = 0; y < out.Height; ++y)
    for (int x = 0; x < out.Width; ++x) out.Set(x, y, kBackdrop);
  blit(out, before, 0);
  blit(out, after, w + kGap);
  // The third panel starts after two panels and two gaps, at 216 when w is 100.
  const int ox = 2 * (w + kGap);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool inB = before.Contains(x, y), inA = after.Contains(x, y);
      // Pixels inside one image only count as changed; pixels in neither image keep the backdrop.
      if (inB && inA && before.Get(x, y) == after.Get(x, y)) {
        out.Set(ox + x, y, gfx::Mix(after.Get(x, y), gfx::NRGBA{0xFF, 0xFF, 0xFF, 0xFF}, 0.75));
      } else if (inB || inA) {
        out.Set(ox + x, y, kMarked);
      }
    }
  }
  return out;
}

namespace {

Result<gfx::NRGBAImage> load(const fs::path& p) {
  Result<std::string> data = base::ReadFile(p);
  if (!data) return data.error();
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data->data()), data->size());
  Result<gfx::NRGBAImage> img = gfx::ParsePNG(bytes);
  // The error names the file, so an Unreadable entry tells which file failed.
  if (!img) return errors::Wrap(img.error(), p.string());
  return img;
}

// The *.png files directly in dir, by name; a missing folder has none.
Result<std::map<std::string, fs::path>> pngs(const fs::path& dir) {
  std::map<std::string, fs::path> out;
  std::error_code ec;
  // A path that is not a directory, or cannot be checked, fails the whole run.
  if (!fs::is_directory(dir, ec)) return errors::New(dir.string() + ": not a folder");
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file() && e.path().extension() == ".png") out[e.path().filename().string()] = e.path();
  }
  // A failure to open the directory leaves the loop empty and is caught here.
  if (ec) return errors::New(dir.string() + ": " + ec.message());
  return out;
}

}  // namespace

Result<std::vector<Entry>> CompareFolders(const fs::path& before, const fs::path& after, const fs::path& diffDir) {
  auto b = pngs(before);
  if (!b) return b.error();
  auto a = pngs(after);
  if (!a) return a.error();
  std::map<std::string, int> names;
  // Bit 1 marks before and bit 2 marks after, so 3 means both; the map keeps the names sorted.
  for (const auto& [n, _] : *b) names[n] |= 1;
  for (const auto& [n, _] : *a) names[n] |= 2;
  if (!diffDir.empty()) {
    std::error_code ec;
    // Created up front, even when no image turns out to differ.
    fs::create_directories(diffDir, ec);
    if (ec) return errors::New(diffDir.string() + ": " + ec.message());
  }
  std::vector<Entry> out;
  for (const auto& [name, where] : names) {
    Entry e{.name = name};
    if (where == 1) {
      e.verdict = Verdict::OnlyBefore;
    } else if (where == 2) {
      e.verdict = Verdict::OnlyAfter;
    } else {
      Result<gfx::NRGBAImage> ib = load(b->at(name));
      // After is loaded only when before loaded; otherwise before's error is carried, so the entry
      // reports the first failure.
      Result<gfx::NRGBAImage> ia = ib ? load(a->at(name)) : Result<gfx::NRGBAImage>(ib.error());
      if (!ia) {
        e.verdict = Verdict::Unreadable;
        e.error = ia.error().Text();
      } else {
        e.diff = Compare(*ib, *ia);
        e.verdict = e.diff.same() ? Verdict::Same : Verdict::Differs;
        if (!e.diff.same() && !diffDir.empty()) {
          Result<std::vector<std::uint8_t>> png = gfx::EncodePNG(Sheet(*ib, *ia));
          // A sheet that cannot be encoded or written ends the whole run, unlike an unreadable
          // input, which becomes an entry.
          if (!png) return png.error();
          std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
          if (Error err = base::WriteFileAtomic(diffDir / name, bytes)) return err;
        }
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace veltrin::screendiff
