// The four 8250/16550A UARTs: COM1 3F8h, COM2 2F8h, COM3 3E8h, COM4 2E8h.
// Within the PC layer only.
#pragma once

constexpr int kComPorts = 4;

// Attaches the UARTs (once), puts them in their reset state and wires each to
// the line its DOORPC_COMn setting names.
void UartStart();

struct pollfd;
// A program the door runs has the machine: whether the caller of a port in
// use has gone for good meanwhile, and the descriptors to poll for it.
bool UartCallerGone();
int UartHangUpFds(pollfd* fds, int room);

struct stat;
// True when a COM port's line is the open file `st` describes.
bool UartLinesUse(const struct stat& st);
