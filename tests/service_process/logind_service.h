// The real service for tests that need logind's state (logind_sandbox.h): the state is stood up
// once per test suite, while the test program still has a single thread, and removed after it.
#pragma once

#include <string>

#include "logind_sandbox.h"
#include "service_process_fixture.h"

namespace veltrin::testing {

class LogindServiceProcess : public ServiceProcess {
protected:
  static void SetUpTestSuite() { setupError_ = logind::StandUp(); }
  static void TearDownTestSuite() { logind::TearDown(); }

  // Without logind's state no test of the suite means anything: each fails with what went wrong.
  void SetUp() override {
    ASSERT_TRUE(setupError_.empty()) << setupError_;
    ServiceProcess::SetUp();
  }

private:
  static inline std::string setupError_;
};

}  // namespace veltrin::testing
