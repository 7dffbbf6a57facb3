/*
 * Exercises a shared on-disk ring of log entries: RingLog::Open attaches a writer with a tag to
 * the ring file, each Write stores one entry, and DumpRingLog or dumpRingBytes read every valid
 * entry back as text lines, oldest first. Each line carries a timestamp and the writer's tag
 * before the message. Writes are cleaned before storage: whitespace is trimmed, line breaks are
 * flattened, private keys are redacted and the message is cut to kRingLineMax bytes. The tests
 * also cover wrapping, reopening, two processes writing at once, damaged files, and the standard
 * log routed into the ring.
 */
#include "platform/linux/ring_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <regex>
#include <sstream>

#include "base/files.h"
#include "service/stdlog.h"
#include "service/temp_dir.h"

namespace veltrin::platform::linux {
namespace {

namespace fs = std::filesystem;

// Splits on newlines; a trailing newline adds no empty element, and empty text gives an empty
// vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The message part of a dump line: what follows "YYYY-MM-DD hh:mm:ss.ffffff: ".
std::string messageOf(const std::string& line) { return line.size() > 28 ? line.substr(28) : std::string(); }

// Each test gets a fresh temporary directory, so the ring file starts absent; the helpers record
// failures with EXPECT and return empty values so the caller decides whether to stop.
class RingLogTest : public ::testing::Test {
protected:
  // Returns nullptr when opening fails, which is why callers follow it with ASSERT_TRUE before
  // writing.
  std::unique_ptr<RingLog> open(const std::string& tag) {
    Result<std::unique_ptr<RingLog>> r = RingLog::Open(path, tag);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    return r ? std::move(*r) : nullptr;
  }
  // A failed dump yields no lines after recording the failure, so size checks that follow also
  // fail.
  std::vector<std::string> dump() {
    Result<std::string> d = DumpRingLog(path);
    EXPECT_TRUE(d.ok()) << d.error().Text();
    return lines(d.value_or(""));
  }
  testing::TempDir dir;
  fs::path path = dir / kRingLogFile;
};

TEST_F(RingLogTest, DumpLinesOldestFirst) {
  auto ring = open("SVC");
  ASSERT_TRUE(ring);
  ring->Write("  service started \n");
  ring->Write("two\r\nlines");
  ring->Write("bad uapi: private_key=abcd");
  ring->Write("render: PrivateKey = k");
  // The cut counts the "[SVC] " prefix: 6 bytes of tag leave room for kRingLineMax - 6 letters,
  // and "tail" is lost entirely.
  ring->Write(std::string(kRingLineMax, 'a') + "tail");
  std::string accent = std::string(kRingLineMax - 7, 'b') + "é";  // "[SVC] " + 481 + 2 bytes: é straddles the cut
  ring->Write(accent);
  std::vector<std::string> got = dump();
  // Six writes give six lines: the CR LF inside the second message did not split it into two
  // entries.
  ASSERT_EQ(got.size(), 6u);
  const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}: \[SVC\] .*)");
  for (const std::string& l : got) EXPECT_TRUE(std::regex_match(l, shape)) << l;
  EXPECT_EQ(messageOf(got[0]), "[SVC] service started");
  EXPECT_EQ(messageOf(got[1]), "[SVC] two  lines");
  // Both spellings of the key field become "PrivateKey=", and the value after it is replaced, even
  // when spaces surround the equals sign.
  EXPECT_EQ(messageOf(got[2]), "[SVC] bad uapi: PrivateKey=(redacted)");
  EXPECT_EQ(messageOf(got[3]), "[SVC] render: PrivateKey=(redacted)");
  EXPECT_EQ(messageOf(got[4]), "[SVC] " + std::string(kRingLineMax - 6, 'a'));
  EXPECT_EQ(messageOf(got[5]), "[SVC] " + std::string(kRingLineMax - 7, 'b'));
  // The ring file must be readable and writable by its owner only.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(RingLogTest, WrapsAroundKeepingTheNewest) {
  auto ring = open("TUN");
  ASSERT_TRUE(ring);
  const int total = kRingEntries * 2 + 37;
  for (int i = 0; i < total; ++i) ring->Write("line " + std::to_string(i));
  std::vector<std::string> got = dump();
  ASSERT_EQ(got.size(), kRingEntries);
  EXPECT_EQ(messageOf(got.front()), "[TUN] line " + std::to_string(total - kRingEntries));
  EXPECT_EQ(messageOf(got.back()), "[TUN] line " + std::to_string(total - 1));
  // Reopening keeps the ring and continues after its last entry.
  ring.reset();
  // After reopening with another tag, one write replaces the oldest entry: the count stays
  // kRingEntries, the oldest line moves up by one, and each entry keeps the tag of the writer that
  // wrote it.
  auto again = open("SVC");
  again->Write("after reopen");
  got = dump();
  EXPECT_EQ(messageOf(got.back()), "[SVC] after reopen");
  EXPECT_EQ(messageOf(got.front()), "[TUN] line " + std::to_string(total - kRingEntries + 1));
}

// Two forked children write into one ring at the same moment; afterwards every entry must still be
// whole and each child's lines in order.
TEST_F(RingLogTest, TwoProcessesWritingAtOnceKeepEveryLineIntact) {
  constexpr int kPerProcess = 3000;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> kids;
  for (const char* tag : {"SVC", "TUN"}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      Result<std::unique_ptr<RingLog>> ring = RingLog::Open(path, tag);
      // _exit keeps the child from running the parent's exit handlers and test-framework teardown.
      if (!ring) ::_exit(1);
      char go;
      // read returns 0 only at end of file, which comes once the child closed its own write end
      // and the parent closed both of its ends; this makes the pipe a start barrier.
      if (::read(start[0], &go, 1) != 0) ::_exit(1);  // both start writing when the pipe closes
      for (int i = 0; i < kPerProcess; ++i)
        (*ring)->Write(std::string(tag) + " " + std::to_string(i) + " " + std::string(100, tag[0]));
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  // Both children must be reaped and both must have exited with 0; a nonzero status means opening
  // or the barrier failed.
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> got = dump();
  // The ring is expected full after 6000 writes, so this relies on kRingEntries being at most
  // that.
  EXPECT_EQ(got.size(), kRingEntries);
  // Tag, text tag, counter, and 100 copies of the tag's first letter; an entry torn or mixed
  // between writers would fail the match or the tag and letter checks below.
  const std::regex entry(R"(\[(SVC|TUN)\] (SVC|TUN) (\d+) (S{100}|T{100}))");
  std::map<std::string, int> last;
  for (const std::string& l : got) {
    std::smatch m;
    std::string msg = messageOf(l);
    ASSERT_TRUE(std::regex_match(msg, m, entry)) << l;
    ASSERT_EQ(m[1], m[2]);
    ASSERT_EQ(m[4].str()[0], m[1].str()[0]);
    int n = std::stoi(m[3]);
    // Counters of one tag must rise strictly along the dump, so oldest-first order holds across
    // both writers.
    auto it = last.find(m[1]);
    if (it != last.end()) {
      EXPECT_GT(n, it->second) << "lines of one process out of order";
    }
    last[m[1]] = n;
  }
  // The newest entry is the last line of whichever process finished last.
  std::smatch m;
  std::string newest = messageOf(got.back());
  ASSERT_TRUE(std::regex_match(newest, m, entry));
  EXPECT_EQ(std::stoi(m[3]), kPerProcess - 1);
}

TEST_F(RingLogTest, DamagedFiles) {
  // A file that is not a ring is replaced by an empty ring when opened for writing...
  ASSERT_FALSE(base::WriteFileAtomic(path, "not a ring at all"));
  // Reading a file that is not a ring is an error for the dump, while readServiceLog gives empty
  // text instead.
  EXPECT_FALSE(DumpRingLog(path).ok());
  EXPECT_EQ(readServiceLog(dir.path()), "");
  auto ring = open("SVC");
  ASSERT_TRUE(ring);
  EXPECT_TRUE(dump().empty());
  ring->Write("one");
  ring->Write("two");
  ring->Write("three");
  // ...while damage inside a valid ring only loses the entries it touches.
  std::string bytes = *base::ReadFile(path);
  // Entry i starts at 64 + i * kRingEntrySize, so the offsets below reach fields of the first and
  // second entries.
  const size_t headerSize = 64;
  std::string damaged = bytes;
  damaged[headerSize + kRingEntrySize + 3] ^= 0x5a;  // the sequence of the second entry
  std::string hugeLength = bytes;
  std::memset(hugeLength.data() + headerSize + 16, 0xff, 4);  // the first entry's length
  std::string pastEnd = bytes;
  std::memset(pastEnd.data() + 24, 0xff, 8);  // the writers' counter
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> want;
  } cases[] = {
      {"intact", bytes, {"[SVC] one", "[SVC] two", "[SVC] three"}},
      {"bad sequence", damaged, {"[SVC] one", "[SVC] three"}},
      {"huge length", hugeLength, {"[SVC] two", "[SVC] three"}},
      {"counter far ahead", pastEnd, {}},
  };
  // The cases show that damage inside an entry only drops that entry, while a counter far ahead
  // leaves no entry to list; all of them still dump without error.
  for (const Case& c : cases) {
    Result<std::string> d = dumpRingBytes(c.file);
    ASSERT_TRUE(d.ok()) << c.name;
    std::vector<std::string> got;
    for (const std::string& l : lines(*d)) got.push_back(messageOf(l));
    EXPECT_EQ(got, c.want) << c.name;
  }
  // A file one byte short and a wrong first header byte make the whole dump fail, unlike damage to
  // single entries.
  EXPECT_FALSE(dumpRingBytes(bytes.substr(1)).ok());
  std::string badMagic = bytes;
  badMagic[0] = 'X';
  EXPECT_FALSE(dumpRingBytes(badMagic).ok());
}

// The standard-log sink is cleared before the test ends because the lambda holds the local ring by
// reference.
TEST_F(RingLogTest, StandardLogGoesIntoTheRing) {
  auto ring = open("SVC");
  ASSERT_TRUE(ring);
  service::SetStdLogSink([&](std::string_view m) { ring->Write(m); });
  service::StdLogf("listen: %v", errors::New("address in use"));
  service::SetStdLogSink({});
  std::vector<std::string> got = dump();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(messageOf(got[0]), "[SVC] listen: address in use");
  // readServiceLog reads the ring inside the given directory and returns the same lines as the
  // dump, each ending in a newline; a directory without a ring gives empty text.
  EXPECT_EQ(readServiceLog(dir.path()), got[0] + "\n");
  EXPECT_EQ(readServiceLog(dir / "missing"), "");
}

}  // namespace
}  // namespace veltrin::platform::linux
