// The lines behind the virtual UARTs: what a COM port's wires are on Linux.
//
// DOORPC_COMn=BACKEND[,OPTION...]. Backends: stdio (the door's standard
// streams, the default), fd:N (an inherited socket or terminal), listen:PORT
// or listen:ADDRESS:PORT (one caller, accepted before the program starts),
// connect:HOST:PORT, a serial device path (/dev/...), none. Options: telnet
// (a raw telnet socket: commands out of the input, answers, FFh doubled on
// output), raw (every byte untouched), pace (bytes leave at the line's bit
// rate), irq=N (the UART's interrupt line, for a port jumpered to a
// nonstandard IRQ).
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "platform/telnet.h"

struct pollfd;

enum class LineKind { kNone, kStdio, kFd, kListen, kConnect, kDevice };

struct LineSettings {
  LineKind kind = LineKind::kStdio;
  int fd = -1;           // fd:N
  std::string host;      // listen (address to bind), connect
  int port = 0;          // listen, connect
  std::string path;      // a serial device
  bool telnet = false;
  bool raw = false;
  bool pace = false;     // bytes leave at the rate the divisor and line control set
  int irq = -1;          // -1: the port's standard IRQ
};

// Reads a DOORPC_COMn value; false with `error` saying what is expected.
bool ParseLineSetting(const std::string& text, LineSettings& settings, std::string& error);

struct Line {
  LineSettings settings;
  int in_fd = -1, out_fd = -1;
  bool is_socket = false;
  bool is_terminal = false;  // in_fd is a terminal (put in raw mode, given back)
  bool owns_fds = false;     // opened by the line itself (device, listen, connect)
  bool terminal_saved = false;
  termios saved_termios;
  bool opened = false;       // the program has begun using the port
  bool connected = false;    // the carrier: the line is open and has not ended
  bool modem_lines = false;  // a serial device that reports its modem lines
  // Input: a CR was the last byte; an LF or NUL right after it belongs to it.
  bool after_cr = false;
  Telnet telnet;             // on a telnet line: the parser and the options
  std::string out;           // bytes waiting for the line, in order
  double out_since_ms = 0;   // host time at which the oldest byte of a batch in `out` came
  double last_service_ms = -1e9;
};

// Connects what can be connected before the program runs (listen, connect)
// and checks fd:N; a line that cannot be had ends the program with a clear message.
void LinePrepare(Line& line, const LineSettings& settings, const char* setting_name);

// The program has begun to use the port: the standard streams are taken from
// the sysop's terminal, a terminal is put in raw mode, telnet offers are made.
void LineOpen(Line& line);

// Takes up to `room` bytes of input as the program should see them; 0 when
// nothing is there now. End of file, EIO, a reset: the carrier is gone.
size_t LineRead(Line& line, uint8_t* bytes, size_t room);

void LineQueue(Line& line, uint8_t byte);  // into `out`, FFh doubled on a telnet line
void LineFlush(Line& line);                // writes what the line takes now
bool LineWantsOutput(const Line& line);    // `out` holds bytes

// A byte the program sent, gathered so that the bytes leave in few system
// calls: at once when a batch is full, else when the program goes idle or
// sleeps, or (LineFlushHeld) a few milliseconds after the first of them came.
void LineSend(Line& line, uint8_t byte);
bool LineBatchFull(const Line& line);           // a full batch waits: the line takes no more now
void LineFlushHeld(Line& line, double now_ms);  // writes a batch that has waited long enough

// A busy program's line is looked at (read, flushed) every millisecond, not at
// every port access: true when that time has come, and the time is noted.
bool LineServiceDue(Line& line, double now_ms);

void LineSetDtr(Line& line, bool on);  // off on anything but a serial device: hang up
void LineSetRts(Line& line, bool on);
void LineSetFormat(Line& line, uint16_t divisor, uint8_t line_control);

// Modem status inputs in the MSR's high nibble: CTS 10h, DSR 20h, RI 40h, DCD 80h.
uint8_t LineModemInputs(Line& line);

// fds whose readiness is news: input only when `want_input`, output while bytes wait.
int LineWaitFds(const Line& line, bool want_input, pollfd* fds, int room);

// The caller is gone (hang-up, end signal): output is dropped, the carrier falls.
void LineHangUp(Line& line);

// The program ends: the last bytes out, a terminal given back, own fds closed.
void LineShutdown(Line& line);
