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
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (!r.skipped()) return;
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::ofstream out(path_, std::ios::app);
    out << (t ? std::string(t->test_suite_name()) + "." + t->name() : std::string("(set-up)")) << ": "
        << r.message() << "\n";
  }

private:
  std::string path_;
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
