/*
 * Runs every GoogleTest case after GoogleMock has read the command line, and reports a clean run
 * that skipped cases as kTestSkipped rather than success. When the output flag names a JSON file,
 * a listener appends one line per skipped result to a companion ".skips" file. The listener
 * records the running test's name at start and end events, so each skip line can name its test.
 */
#include "run_tests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace veltrin::testing {
namespace {

class SkipRecorder : public ::testing::EmptyTestEventListener {
public:
  explicit SkipRecorder(std::string path) : path_(std::move(path)) {}
  // Truncating once at program start means only this run's skips are listed; each later write
  // appends.
  void OnTestProgramStart(const ::testing::UnitTest&) override { std::ofstream(path_, std::ios::trunc); }
  // GoogleTest holds its own lock while it reports a result: the running test is noted here, not
  // asked for there.
  void OnTestStart(const ::testing::TestInfo& t) override {
    current_ = std::string(t.test_suite_name()) + "." + t.name();
  }
  // Skips reported outside a test, during suite set-up or tear-down, carry this label instead of a
  // stale name.
  void OnTestEnd(const ::testing::TestInfo&) override { current_ = "(suite set-up or tear-down)"; }
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (!r.skipped()) return;
    std::ofstream out(path_, std::ios::app);
    std::string message = r.message();
    // Line feeds become spaces so each skip stays one line.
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

int RunTests(int* argc, char** argv) {
  ::testing::InitGoogleMock(argc, argv);
  std::string output = GTEST_FLAG_GET(output);
  // rfind(..., 0) == 0 tests for the "json:" prefix. A trailing '/' is GoogleTest's directory
  // form, which has no single file name to add ".skips" to.
  if (output.rfind("json:", 0) == 0 && output.back() != '/') {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder(output.substr(5) + ".skips"));
  }
  int rc = RUN_ALL_TESTS();
  // Failures win: a nonzero rc is returned as is, even if cases were also skipped.
  if (rc == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return kTestSkipped;
  return rc;
}

}  // namespace veltrin::testing
