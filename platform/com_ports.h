// What the machine says about a COM port's line beyond what its UART shows.
#pragma once

#include <cstdint>

// True when the UART at I/O address `base` is wired to a socket, a pipe or a
// terminal, or to a serial device that the kernel hung up: once its carrier
// has dropped, the caller is gone for good. A serial device whose modem's
// carrier can blink and come back, and a port wired to nothing, answer false.
bool PcCarrierLossIsFinal(uint16_t base);
