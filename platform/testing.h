// What tests, benchmarks and fuzz targets reach inside the PC layer for:
// keys put straight into the BIOS buffer, the lines behind the UARTs, the
// host setting read again, the drives forgotten, the retraces counted. (The
// terminal decoder is in keyboard.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Line;  // lines.h

// keyboard.cpp
void KbdPush(const std::string& bytes);  // raw BIOS-buffer bytes (NUL + scan for extended keys)

// lines.cpp: the caller's bytes of one read through the line's input chain
// (telnet, the Enter and DEL rules, the cursor keys, UTF-8) into `in`; the
// telnet answers into `out`.
void LineCookForTest(Line& line, const uint8_t* bytes, size_t count);

// uart.cpp: the line behind COMn (1-4), to look at what it holds.
Line& UartLine(int com);

// pc_start.cpp: DOORPC_HOST, what the multitasker probes answer; PcStart reads it.
void PcReadHostSetting();

// dos.cpp: closes every handle and forgets the drives, so that the next call
// reads DOORPC_DRIVES and the working directory again.
void DosResetForTest();

// video.cpp: status reads that found the retrace.
long VideoRetraceWaits();
