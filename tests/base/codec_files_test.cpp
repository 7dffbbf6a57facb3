/*
 * Tests the strict Base64 and hex codecs, atomic file writing and size-limited reading, and UTC
 * time formatting; FilesTest gives each file test its own directory and removes it in TearDown.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/codec.h"
#include "base/files.h"
#include "base/timefmt.h"

namespace veltrin::base {
namespace {

namespace fs = std::filesystem;

// Only exact padded groups of four from the standard alphabet decode: short or extra padding, a
// newline, a space, data after padding and '-' are all refused; plain is compared only when
// decoding succeeds.
TEST(Base64, StrictDecoding) {
  struct Case {
    const char* in;
    bool ok;
    const char* plain;
  } cases[] = {
      {"", true, ""},       {"Zg==", true, "f"},     {"Zm8=", true, "fo"}, {"Zm9v", true, "foo"},
      {"Zg=", false, ""},   {"Zg", false, ""},       {"Z===", false, ""},  {"Zm9v\n", false, ""},
      {"Zm 9v", false, ""}, {"Zg==Zg==", false, ""}, {"Zm-v", false, ""},
  };
  for (const Case& c : cases) {
    Result<Bytes> b = DecodeBase64(c.in);
    EXPECT_EQ(b.ok(), c.ok) << c.in;
    if (b.ok()) {
      EXPECT_EQ(std::string(b->begin(), b->end()), c.plain) << c.in;
    }
  }
  // Encoding all 256 byte values and decoding them back checks every value of a byte, not just the
  // text cases above.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(*DecodeBase64(EncodeBase64(all)), all);
}

TEST(Hex, RoundTripAndRefusals) {
  Bytes b{0x00, 0xab, 0xff};
  EXPECT_EQ(EncodeHex(b), "00abff");
  // Decoding accepts either letter case while encoding writes lower case; an odd length ("abc") or
  // a non-hex digit ("zz") is refused.
  EXPECT_EQ(*DecodeHex("00ABff"), b);
  EXPECT_FALSE(DecodeHex("abc").ok());
  EXPECT_FALSE(DecodeHex("zz").ok());
}

class FilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The random seed and the test name keep each test's directory apart from the others and from
    // earlier runs.
    dir = fs::temp_directory_path() /
          ("veltrin-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(FilesTest, AtomicWriteReplacesAndSetsMode) {
  fs::path p = dir / "state.json";
  // An empty Error means success; the second write must replace the first, leave no state.json.tmp
  // behind and give the file owner read and write only.
  ASSERT_FALSE(WriteFileAtomic(p, "one"));
  ASSERT_FALSE(WriteFileAtomic(p, "two"));
  EXPECT_EQ(*ReadFile(p), "two");
  EXPECT_FALSE(fs::exists(dir / "state.json.tmp"));
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FilesTest, FailedWriteLeavesThePreviousFile) {
  fs::path p = dir / "keep";
  ASSERT_FALSE(WriteFileAtomic(p, "old"));
  // A directory where the temporary file must go makes the write fail before the rename.
  fs::create_directory(dir / "keep.tmp");
  fs::create_directory(dir / "keep.tmp" / "x");
  // A non-empty directory at keep.tmp makes the write fail, and the old content must survive; a
  // missing parent directory also fails.
  EXPECT_TRUE(WriteFileAtomic(p, "new"));
  EXPECT_EQ(*ReadFile(p), "old");
  EXPECT_TRUE(WriteFileAtomic(dir / "missing" / "f", "x"));
}

TEST_F(FilesTest, ReadFileErrors) {
  Result<std::string> missing = ReadFile(dir / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(errors::Is(missing.error(), errors::ErrNotExist));
  EXPECT_FALSE(ReadFile(dir).ok());
  ASSERT_FALSE(WriteFileAtomic(dir / "big", std::string(100, 'x')));
  // The second argument is a byte limit: 100 bytes fail against 99 with ErrFileTooLarge but read
  // fully against 100.
  EXPECT_TRUE(errors::Is(ReadFile(dir / "big", 99).error(), ErrFileTooLarge));
  EXPECT_EQ(*ReadFile(dir / "big", 100), std::string(100, 'x'));
}

TEST(TimeFormat, UTCForms) {
  SystemTime t = FromUnix(1700000000, 120000000);
  EXPECT_EQ(FormatUTC(t), "2023-11-14T22:13:20Z");
  // The fraction 120000000 ns prints as .12 with trailing zeros dropped, and a zero fraction
  // prints no fraction at all.
  EXPECT_EQ(FormatUTCNano(t), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(FormatUTCNano(FromUnix(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(FormatUTC(FromUnix(-1)), "1969-12-31T23:59:59Z");
  EXPECT_EQ(UnixSeconds(t), 1700000000);
}

}  // namespace
}  // namespace veltrin::base
