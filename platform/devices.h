// The device models on the bus that the serial driver talks to: the two
// cascaded 8259 interrupt controllers and the four 8250/16550A UARTs.
#pragma once

#include <cstdint>

#include "platform/lines.h"

// ---- 8259 pair (pic.cpp): master at 20h/21h, slave at A0h/A1h on the master's IRQ 2

// Attaches the controllers (once) and puts them in the state the BIOS leaves:
// vectors 08h-0Fh and 70h-77h, nothing pending or in service.
void PicStart();

// The level of interrupt request line `irq` (0-15). A rising edge latches the
// request, also while it is masked.
void PicSetIrq(int irq, bool level);

// ---- UARTs (uart.cpp): COM1 3F8h, COM2 2F8h, COM3 3E8h, COM4 2E8h

// Attaches the UARTs (once), puts them in their reset state and wires each to
// the line its DOORPC_COMn setting names.
void UartStart();

constexpr int kComPorts = 4;

// The line behind COMn (1-4), for tests that look at what it holds.
Line& UartLine(int com);
