// How every test program runs its cases, also those with a main of their own.
#pragma once

namespace veltrin::testing {

// Initialises GoogleTest and GoogleMock from the command line and runs every registered case.
// As GoogleTest's own run, except:
//  - a run in which a case was skipped (and none failed) returns kTestSkipped, which ctest
//    reports as "Skipped" rather than counting it as passed;
//  - with --gtest_output=json:FILE, each skipped case and its reason are written to FILE.skips
//    (the JSON report has no room for the reason), one "Suite.Name: reason" line each.
int RunTests(int* argc, char** argv);

inline constexpr int kTestSkipped = 77;  // the SKIP_RETURN_CODE the test registration sets

}  // namespace veltrin::testing
