// What tests, benchmarks and fuzz targets reach inside the PC layer for:
// keys put straight into the BIOS buffer, the terminal decoder, the lines
// behind the UARTs, the host setting read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/lines.h"

// keyboard.cpp
void KbdPush(const std::string& bytes);  // raw BIOS-buffer bytes (NUL + scan for extended keys)
void KbdDecodeTerminal(const uint8_t* bytes, size_t count, double now_ms);

// uart.cpp: the line behind COMn (1-4), to look at what it holds.
Line& UartLine(int com);

// pc_start.cpp: DOORPC_HOST, what the multitasker probes answer; PcStart reads it.
void PcReadHostSetting();
