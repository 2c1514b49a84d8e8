// A test during which the program ends (a PcExit the test did not mean to
// reach) must fail, not pass as a test that ran to its end: the process's
// exit code would be 0 and the test's assertions never run. Death tests are
// not affected: their child is another process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

pid_t RunningTestPid = 0;  // the process a test runs in; 0 between tests

void FailAnExitInsideATest() {
  if (RunningTestPid == 0 || RunningTestPid != getpid()) return;
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::fprintf(stderr, "the program ended inside %s.%s\n", test ? test->test_suite_name() : "?",
               test ? test->name() : "?");
  std::fflush(stderr);
  _exit(1);
}

class ExitGuard : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { RunningTestPid = getpid(); }
  void OnTestEnd(const testing::TestInfo&) override { RunningTestPid = 0; }
};

const bool kGuardInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ExitGuard);
  std::atexit(FailAnExitInsideATest);
  return true;
}();

}  // namespace
