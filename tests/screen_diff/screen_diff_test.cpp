/*
 * Tests screendiff::Compare on images built in memory, and screendiff::CompareFolders on PNG files
 * written under a temporary directory for this process. Compare reports whether the images match,
 * a size mismatch, the count of changed pixels and their bounding box. CompareFolders pairs files
 * by name, returns one verdict per name in name order, and writes a three-panel sheet for each
 * pair that differs.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "base/files.h"
#include "compare.h"
#include "gfx/png.h"

namespace veltrin::testing {
namespace {

namespace fs = std::filesystem;
using screendiff::Verdict;

gfx::NRGBAImage filled(int w, int h, gfx::NRGBA c) {
  gfx::NRGBAImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.Set(x, y, c);
  return img;
}

constexpr gfx::NRGBA kBlue{0x10, 0x20, 0xC0, 0xFF};

TEST(ScreenDiff, ComparesPixelByPixel) {
  const gfx::NRGBAImage base = filled(20, 10, kBlue);
  struct Case {
    const char* what;
    gfx::NRGBAImage after;
    bool same, sizeDiffers;
    long changed;
    gfx::Rect box;
  };
  gfx::NRGBAImage onePixel = base;
  // A single channel one step off at the bottom-right pixel (19,9) gives the box {19,9,20,10}. The
  // box starts at the pixel and ends one past it.
  onePixel.Set(19, 9, gfx::NRGBA{0x10, 0x20, 0xC1, 0xFF});
  gfx::NRGBAImage alphaOnly = base;
  // Alpha-only changes are counted, even a fully transparent pixel. The pixels (3,4) and (7,2)
  // give x from 3 to 8 and y from 2 to 5, which is the box {3,2,8,5}.
  alphaOnly.Set(3, 4, gfx::NRGBA{0x10, 0x20, 0xC0, 0xFE});
  alphaOnly.Set(7, 2, gfx::NRGBA{0x10, 0x20, 0xC0, 0x00});
  // When the sizes differ, no pixels are counted and the box stays empty.
  const Case cases[] = {
      {"identical", base, true, false, 0, {}},
      {"the last pixel, one step of blue", onePixel, false, false, 1, gfx::Rect{19, 9, 20, 10}},
      {"alpha alone", alphaOnly, false, false, 2, gfx::Rect{3, 2, 8, 5}},
      {"one row taller", filled(20, 11, kBlue), false, true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const screendiff::ImageDiff d = screendiff::Compare(base, c.after);
    EXPECT_EQ(d.same(), c.same);
    EXPECT_EQ(d.sizeDiffers, c.sizeDiffers);
    EXPECT_EQ(d.changed, c.changed);
    EXPECT_EQ(d.box, c.box);
  }
}

class ScreenDiffFolders : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps the folders of test processes that run at the same time apart.
    root = fs::path(::testing::TempDir()) / ("screen-diff-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "before");
    fs::create_directories(root / "after");
  }
  void TearDown() override { fs::remove_all(root); }
  void put(const std::string& dir, const std::string& name, const gfx::NRGBAImage& img) {
    auto png = gfx::EncodePNG(img);
    ASSERT_TRUE(png);
    ASSERT_FALSE(base::WriteFileAtomic(root / dir / name, std::string(png->begin(), png->end())));
  }
  fs::path root;
};

TEST_F(ScreenDiffFolders, PairsByNameAndDrawsASheetForEachDifference) {
  put("before", "same.png", filled(4, 4, kBlue));
  put("after", "same.png", filled(4, 4, kBlue));
  put("before", "changed.png", filled(4, 4, kBlue));
  gfx::NRGBAImage changed = filled(4, 4, kBlue);
  changed.Set(1, 2, gfx::NRGBA{0xFF, 0xFF, 0xFF, 0xFF});
  put("after", "changed.png", changed);
  put("before", "gone.png", filled(2, 2, kBlue));
  put("after", "new.png", filled(2, 2, kBlue));
  // A before file that is not a PNG makes its pair Unreadable rather than failing the whole
  // comparison.
  ASSERT_FALSE(base::WriteFileAtomic(root / "before" / "broken.png", "not a png"));
  put("after", "broken.png", filled(2, 2, kBlue));
  ASSERT_FALSE(base::WriteFileAtomic(root / "after" / "notes.txt", "ignored"));

  auto entries = screendiff::CompareFolders(root / "before", root / "after", root / "diff");
  ASSERT_TRUE(entries) << entries.error().Text();
  // notes.txt is not among the five entries; each of the five names appears once even when it is
  // in only one folder.
  ASSERT_EQ(entries->size(), 5u);
  const std::pair<const char*, Verdict> want[] = {{"broken.png", Verdict::Unreadable},
                                                  {"changed.png", Verdict::Differs},
                                                  {"gone.png", Verdict::OnlyBefore},
                                                  {"new.png", Verdict::OnlyAfter},
                                                  {"same.png", Verdict::Same}};
  for (size_t i = 0; i < entries->size(); ++i) {
    EXPECT_EQ((*entries)[i].name, want[i].first);
    EXPECT_EQ((*entries)[i].verdict, want[i].second) << want[i].first;
  }
  EXPECT_NE((*entries)[0].error.find("broken.png"), std::string::npos) << (*entries)[0].error;

  // One sheet, for the image that differs: before | after | the changed pixel in magenta.
  EXPECT_FALSE(fs::exists(root / "diff" / "same.png"));
  auto data = base::ReadFile(root / "diff" / "changed.png");
  ASSERT_TRUE(data);
  auto sheet = gfx::ParsePNG(std::span(reinterpret_cast<const std::uint8_t*>(data->data()), data->size()));
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->Height, 4);
  // 3 * 4 + 2 * 8 = 28 pixels wide.
  ASSERT_EQ(sheet->Width, 3 * 4 + 2 * 8) << "three panels of 4 with a gap of 8 between";
  // The third panel starts at x = 24. The changed pixel (1,2) therefore lands at (25,2) in
  // magenta, while (24,0), unchanged, does not.
  const int third = 2 * (4 + 8);
  EXPECT_EQ(sheet->Get(third + 1, 2), (gfx::NRGBA{0xFF, 0x00, 0xFF, 0xFF}));
  EXPECT_NE(sheet->Get(third, 0), (gfx::NRGBA{0xFF, 0x00, 0xFF, 0xFF}));
}

TEST_F(ScreenDiffFolders, AMissingFolderIsAnError) {
  // Called without a diff folder. The error text must name the folder that is missing.
  auto entries = screendiff::CompareFolders(root / "before", root / "nowhere");
  ASSERT_FALSE(entries);
  EXPECT_NE(entries.error().Text().find("nowhere"), std::string::npos);
}

}  // namespace
}  // namespace veltrin::testing
