/*
 * Tests the service's logging. scrubLog cuts text from a private-key keyword onward, and Sprintf
 * prints errors, paths and missing arguments. fileLog prefixes each line with the time, rotates by
 * size, and drops lines quietly on failure. Logf prepares the data directory only once, and
 * TailLines reads across the rotated and current files. The fixed clock kAt makes every line's
 * prefix known in advance.
 */
#include "service/filelog.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/files.h"
#include "service/temp_dir.h"

namespace veltrin::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const base::SystemTime kAt = base::FromUnix(1714564803);
// Every file line starts with this local-time prefix and one space.
const std::string kPrefix = base::FormatLocal(kAt) + " ";

// The keyword matches in any case, and also as "private_key". Everything from it to the end, later
// lines included, becomes "PrivateKey=(redacted)". "private key" with a space and "privatekez" are
// left untouched.
TEST(ScrubLog, CutsFromThePrivateKeyWordInAnyCase) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"bad config: PrivateKey = aGVsbG8= more", "bad config: PrivateKey=(redacted)"},
      {"privatekey=abc", "PrivateKey=(redacted)"},
      {"x PRIVATEKEY y PrivateKey z", "x PrivateKey=(redacted)"},
      {"line [Interface]\nPrIvAtEkEy = k\nAddress = 10.66.0.2/32", "line [Interface]\nPrivateKey=(redacted)"},
      {"private key is fine to mention", "private key is fine to mention"},
      {"privatekez", "privatekez"},
      {"uapi: set private_key=0123 listen_port=1", "uapi: set PrivateKey=(redacted)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(scrubLog(c.in), c.want) << c.in;
  // Scrubbing twice gives the same result as once.
  EXPECT_EQ(scrubLog(scrubLog("a privateKey=b")), "a PrivateKey=(redacted)");
}

// The formatter itself is base::Format; what the service adds is how its values print.
TEST(Sprintf, ServiceValues) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("session: %v", errors::New("bad file")), "session: bad file"},
      {Sprintf("%v", Error()), "<nil>"},
      {Sprintf("%s", fs::path("/var/lib/veltrin")), "/var/lib/veltrin"},
      {Sprintf("attempt %d of %d", 3, 5u), "attempt 3 of 5"},
      {Sprintf("%s and %s", "one"), "one and %!s(MISSING)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

class FileLogTest : public ::testing::Test {
protected:
  // "<missing>" stands in for any file that cannot be read.
  std::string read(const fs::path& p) { return base::ReadFile(p).value_or("<missing>"); }
  testing::TempDir dir;
  fs::path path = dir / kServiceLogFile;
  fs::path rotated = dir / "service.log.1";
  // The first argument is the size limit; the lambda supplies every line's time.
  fileLog log{kServiceLogLimit, [] { return kAt; }};
};

TEST_F(FileLogTest, OneRedactedLinePerMessage) {
  // This line is logged before SetPath, so it reaches no file.
  log.Printf("tunnel start requested: %s", "user connect");
  log.SetPath(path);
  log.Printf("tunnel start requested: %s", "user connect");
  // A message that already ends in '\n' does not get a second one.
  log.Print("already ends\n");
  // Formatted values are scrubbed too.
  log.Printf("render: %v", errors::New("line 2: PrivateKey = secret"));
  EXPECT_EQ(read(path), kPrefix + "tunnel start requested: user connect\n" + kPrefix + "already ends\n" + kPrefix +
                            "render: line 2: PrivateKey=(redacted)\n");
}

TEST_F(FileLogTest, RotatesOnlyWhenTheLineWouldPassTheLimit) {
  // The file may end exactly at the limit. With existing = limit - lineLen, appending reaches the
  // limit and does not rotate. One byte more rotates: the old content replaces "older copy" in .1
  // and the line starts a new file.
  const size_t lineLen = kPrefix.size() + 10 + 1;  // prefix, ten letters, line feed
  struct Case {
    const char* name;
    size_t existing;
    bool rotates;
  } cases[] = {
      {"exactly at the limit", kServiceLogLimit - lineLen, false},
      {"one byte over", kServiceLogLimit - lineLen + 1, true},
      {"small file", 100, false},
  };
  for (const Case& c : cases) {
    const std::string old(c.existing, 'o');
    ASSERT_FALSE(base::WriteFileAtomic(path, old));
    ASSERT_FALSE(base::WriteFileAtomic(rotated, "older copy\n"));
    log.SetPath(path);
    log.Print("0123456789");
    if (c.rotates) {
      EXPECT_EQ(read(rotated), old) << c.name;
      EXPECT_EQ(read(path), kPrefix + "0123456789\n") << c.name;
    } else {
      EXPECT_EQ(read(rotated), "older copy\n") << c.name;
      EXPECT_EQ(fs::file_size(path), c.existing + lineLen) << c.name;
    }
  }
}

TEST_F(FileLogTest, FailuresDropTheLineQuietly) {
  // The rotated name is taken by a directory that cannot be removed: the rename fails.
  fs::create_directories(rotated / "busy");
  // 60 bytes plus a line would pass 64 and force a rotation. The rename fails, so the line is
  // dropped and the current file is kept as it was.
  fileLog small{64, [] { return kAt; }};
  small.SetPath(path);
  ASSERT_FALSE(base::WriteFileAtomic(path, std::string(60, 'x')));
  small.Print("dropped");
  EXPECT_EQ(read(path), std::string(60, 'x'));
  // A log in a folder that does not exist writes nothing anywhere.
  fileLog nowhere{0, [] { return kAt; }};
  nowhere.SetPath(dir / "missing" / "service.log");
  nowhere.Print("dropped");
  // Failing to open the log does not create its folder.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(Logf, PreparesTheDataDirectoryOnce) {
  testing::TempDir dir;
  // Clears the process-wide log so the ensure hook is consulted anew.
  ResetProcessLog();  // whatever other tests logged before
  std::atomic<int> calls{0};
  SetEnsureDataDir([&]() -> Result<std::string> {
    ++calls;
    return dir.path().string();
  });
  Logf("first %d", 1);
  Logf("second %s", "line");
  // Two Logf calls lead to a single call to prepare the directory.
  EXPECT_EQ(calls.load(), 1);
  std::string text = *base::ReadFile(dir / kServiceLogFile);
  EXPECT_NE(text.find(" first 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" second line\n"), std::string::npos) << text;
  // Restores the global hook and log for the tests that follow.
  SetEnsureDataDir({});
  ResetProcessLog();
}

class TailLinesTest : public FileLogTest {
protected:
  // A null content leaves the file absent.
  void put(const fs::path& p, const char* content) {
    if (content) {
      ASSERT_FALSE(base::WriteFileAtomic(p, content));
    }
  }
};

TEST_F(TailLinesTest, Cases) {
  struct Case {
    const char* name;
    const char* rotatedText;  // null: no file
    const char* currentText;  // null: no file
    int count;
    const char* want;  // null: the missing-file error
  } cases[] = {
      {"only the rotated copy", "r1\nr2\nr3\n", nullptr, 2, "r2\nr3\n"},
      {"neither file", nullptr, nullptr, 5, nullptr},
      {"empty rotated copy, no current file", "", nullptr, 5, nullptr},
      {"count 0 is one line", nullptr, "a\nb\nc\n", 0, "c\n"},
      {"negative count is one line", nullptr, "a\nb\n", -3, "b\n"},
      {"CR LF in both files", "r1\r\nr2\r\n", "c1\r\nc2\r\n", 3, "r2\nc1\nc2\n"},
      {"rotated copy without a final line feed", "r1\nr2", "c1\n", 2, "r2\nc1\n"},
      {"current without a final line feed", nullptr, "a\nb", 5, "a\nb\n"},
      {"more asked than there are", "r1\n", "c1\n", 10, "r1\nc1\n"},
      {"empty current file", nullptr, "", 3, ""},
      {"blank lines kept", nullptr, "a\n\nb\n", 3, "a\n\nb\n"},
      {"lone CR stays", nullptr, "a\rb\n", 1, "a\rb\n"},
  };
  for (const Case& c : cases) {
    fs::remove(path);
    fs::remove(rotated);
    put(rotated, c.rotatedText);
    put(path, c.currentText);
    // Rotated lines come before current ones, and CR LF becomes LF while a lone CR stays. A count
    // of zero or less returns one line. With no current file and an empty rotated copy the result
    // is ErrNotExist, while an empty current file gives "".
    Result<std::string> got = TailLines(path, c.count);
    if (!c.want) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_TRUE(errors::Is(got.error(), errors::ErrNotExist)) << c.name << ": " << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(StdLog, RedactedToTheSinkOrStandardError) {
  std::vector<std::string> got;
  // The sink receives the scrubbed message without a prefix or line feed.
  SetStdLogSink([&](std::string_view m) { got.emplace_back(m); });
  StdLogf("uapi set: %v", errors::New("private_key=abc"));
  StdLog("plain");
  SetStdLogSink({});
  EXPECT_EQ(got, (std::vector<std::string>{"uapi set: PrivateKey=(redacted)", "plain"}));

  ::testing::internal::CaptureStderr();
  StdLog("to stderr");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_GT(err.size(), 20u);
  // Past the first 19 characters, the stderr line is a space, the message and a line feed.
  EXPECT_EQ(err.substr(19), " to stderr\n");
}

}  // namespace
}  // namespace veltrin::service
