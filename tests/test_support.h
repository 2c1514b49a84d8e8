// Helpers shared by the in-process tests (test_support.cpp).
#pragma once

#include <string>

// The machine's clock started again as DOORPC_CLOCK=`setting` says, for the
// rest of a test; the variable is unset again, so nothing else reads it.
void SetMachineClock(const std::string& setting);
