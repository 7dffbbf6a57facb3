// The main of every test program. As GoogleTest's own, except:
//  - a run in which a case was skipped (and none failed) exits with kTestSkipped, which ctest
//    reports as "Skipped" rather than counting it as passed;
//  - with --gtest_output=json:FILE, each skipped case and its reason are written to FILE.skips
//    (the JSON report has no room for the reason), one "Suite.Name: reason" line each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

constexpr int kTestSkipped = 77;  // the SKIP_RETURN_CODE the test registration sets

class SkipRecorder : public ::testing::EmptyTestEventListener {
public:
  explicit SkipRecorder(std::string path) : path_(std::move(path)) {}
  void OnTestProgramStart(const ::testing::UnitTest&) override { std::ofstream(path_, std::ios::trunc); }
  // GoogleTest holds its own lock while it reports a result: the running test is noted here, not
  // asked for there.
  void OnTestStart(const ::testing::TestInfo& t) override {
    current_ = std::string(t.test_suite_name()) + "." + t.name();
  }
  void OnTestEnd(const ::testing::TestInfo&) override { current_ = "(suite set-up or tear-down)"; }
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (!r.skipped()) return;
    std::ofstream out(path_, std::ios::app);
    std::string message = r.message();
    for (char& c : message) {
      if (c == '\n') c = ' ';
    }
    out << current_ << ": " << message << "\n";
  }

private:
  std::string path_;
  std::string current_ = "(suite set-up or tear-down)";
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  std::string output = GTEST_FLAG_GET(output);
  if (output.rfind("json:", 0) == 0 && output.back() != '/') {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder(output.substr(5) + ".skips"));
  }
  int rc = RUN_ALL_TESTS();
  if (rc == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return kTestSkipped;
  return rc;
}
