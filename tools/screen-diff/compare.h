// Pixel comparison of two screenshots and of two folders of them: which images are the same,
// which differ (how many pixels, where), and which are in one folder only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "gfx/image.h"

namespace veltrin::screendiff {

struct ImageDiff {
  bool sizeDiffers = false;  // the two images are not the same size; nothing else is compared
  long changed = 0;          // pixels whose R, G, B or A differ
  gfx::Rect box;             // the smallest rectangle holding every changed pixel
  bool same() const { return !sizeDiffers && changed == 0; }
};

ImageDiff Compare(const gfx::NRGBAImage& before, const gfx::NRGBAImage& after);

// The two images side by side with a third panel: the after image faded, every changed pixel in
// magenta. Images of different sizes are placed on a canvas large enough for both.
gfx::NRGBAImage Sheet(const gfx::NRGBAImage& before, const gfx::NRGBAImage& after);

enum class Verdict { Same, Differs, OnlyBefore, OnlyAfter, Unreadable };

struct Entry {
  std::string name;  // the file name, the same in both folders
  Verdict verdict = Verdict::Same;
  ImageDiff diff;
  std::string error;  // Unreadable: which file and why
};

// Every *.png of either folder by name, sorted. With diffDir set, a comparison sheet
// (NAME in diffDir) is written for every image that differs.
Result<std::vector<Entry>> CompareFolders(const std::filesystem::path& before, const std::filesystem::path& after,
                                          const std::filesystem::path& diffDir = {});

}  // namespace veltrin::screendiff
