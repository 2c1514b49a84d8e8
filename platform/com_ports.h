// What the machine says about a COM port's line beyond what its UART shows.
#pragma once

#include <cstdint>

// True when the UART at I/O address `base` is wired to a socket, a pipe or a
// terminal, or to a serial device that the kernel hung up: once its carrier
// has dropped, the caller is gone for good. A serial device whose modem's
// carrier can blink and come back, and a port wired to nothing, answer false.
bool PcCarrierLossIsFinal(uint16_t base);

// A descriptor that the program learnt of once it ran (a board names the
// caller's socket in the file it leaves): COM `com` (1-4) is wired to it as
// fd:N, with the options of its setting, when its setting is `handed` or
// absent, the port is not in use yet, and `fd` is 3 or more and an open socket
// or terminal. True when the line is now that descriptor.
bool PcHandOverLine(int com, int fd);
