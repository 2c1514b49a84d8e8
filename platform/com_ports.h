// What the machine says about a COM port's line beyond what its UART shows.
#pragma once

#include <cstdint>
#include <string>

// True when the UART at I/O address `base` is wired to a socket, a pipe or a
// terminal, or to a serial device that the kernel hung up: once its carrier
// has dropped, the caller is gone for good. A serial device whose modem's
// carrier can blink and come back, and a port wired to nothing, answer false.
bool PcCarrierLossIsFinal(uint16_t base);

// A descriptor that the program learnt of once it ran (a board names the
// caller's socket in the file it leaves): COM `com` (1-4) is wired to it as
// fd:N, with the options of its setting, when its setting is `handed` or
// absent and the port is not in use yet. A descriptor below 3 leaves the
// standard streams the line. Returns "" then, or when the setting wires the
// port otherwise; a descriptor that is no connected stream socket or
// terminal the program inherited (of 3 or more, or any with `handed`) is
// refused, the line left as it was: the result says what it is.
std::string PcHandOverLine(int com, int fd);
