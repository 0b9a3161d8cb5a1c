// The test programs' entry, in place of GoogleTest's own: CTest runs a suite as
// one test (cmake/test_suites.cmake), and a suite whose every test skipped (the
// server suites without a server) must read as skipped there, not as passed. So
// a run that skipped tests and neither passed nor failed any answers 77.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  if (failed == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0) return 77;
  return failed;
}
