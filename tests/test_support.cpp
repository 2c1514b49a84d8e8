// Helpers shared by the in-process and the end-to-end tests.
#include "tests/test_support.h"

#include <cstdlib>

#include "platform/clock.h"

void SetMachineClock(const std::string& setting) {
  setenv("DOORPC_CLOCK", setting.c_str(), 1);
  ClockStart();
  unsetenv("DOORPC_CLOCK");
}
