// The PC layer's machine, for a program's main(): the bus (ports, vectors,
// the interrupt flag, settings) and the start and end of the program. A
// module that needs only one of them includes that one.
#pragma once

#include "platform/bus.h"
#include "platform/pc_start.h"
