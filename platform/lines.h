// The lines behind the virtual UARTs: what a COM port's wires are on Linux.
//
// DOORPC_COMn=BACKEND[,OPTION...]. Backends: stdio (the door's standard
// streams, the default), handed (the standard streams, unless the program is
// handed a descriptor for the line once it runs), fd:N (an inherited socket or terminal), listen:PORT
// or listen:ADDRESS:PORT (one caller, accepted before the program starts),
// connect:HOST:PORT, a serial device path (/dev/...), none. The options are
// the rows of kLineOptions below.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/caller_screen.h"
#include "platform/telnet.h"
#include "platform/uart_regs.h"
#include "platform/utf8_line.h"

struct pollfd;

enum class LineKind { kNone, kStdio, kFd, kListen, kConnect, kDevice };

struct LineSettings {
  LineKind kind = LineKind::kStdio;
  int fd = -1;       // fd:N
  std::string host;  // listen (address to bind), connect
  int port = 0;      // listen, connect
  std::string path;  // a serial device
  bool telnet = false;
  bool raw = false;
  bool utf8 = false;  // the caller's terminal speaks UTF-8
  bool pace = false;  // bytes leave at the rate the divisor and line control set
  int irq = -1;       // -1: the port's standard IRQ
  // The program may hand the line a descriptor it learnt of (PcHandOverLine):
  // `handed`, or no setting at all.
  bool handover = false;
  bool handed = false;  // `handed` itself: a descriptor must come, and be the caller's
};

// The options after the backend, in the order the help and the docs list
// them: each sets its flag, but irq=N (no flag), which takes an IRQ 1-15.
struct LineOption {
  const char* name;
  bool LineSettings::*flag;
  const char* says;  // one line of what it does
};
inline constexpr LineOption kLineOptions[] = {
    {"telnet", &LineSettings::telnet, "a raw telnet socket: commands out of the input, answers, FFh doubled"},
    {"utf8", &LineSettings::utf8,
     "a UTF-8 terminal of the VT kind: code page 437 out as UTF-8 and back, the wrap at column 80 made "
     "at once"},
    {"raw", &LineSettings::raw,
     "every byte untouched; utf8 off (on every other line the caller's screen is kept in step with the "
     "local one, caller_screen.h, and the cursor keys arrive as keypad digits)"},
    {"pace", &LineSettings::pace, "bytes leave at the line's bit rate"},
    {"irq=N", nullptr, "the UART's interrupt line, for a port jumpered to a nonstandard IRQ"},
};

// "[,telnet][,utf8]...", the options as a setting's syntax shows them.
std::string LineOptionsSyntax();

// The descriptors the program inherited, noted before the machine opens any
// of its own: a descriptor a board names must be one of those.
void LinesNoteInheritedFds();
// "" when `fd` is an inherited connected stream socket or terminal; else what
// it is ("a pipe", "not open", ...).
std::string LineFdUnfit(int fd);

// Reads a DOORPC_COMn value; false with `error` saying what is expected.
bool ParseLineSetting(const std::string& text, LineSettings& settings, std::string& error);

constexpr size_t kLineTxBatch = 4096;  // bytes gathered before the line must take them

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
  Telnet telnet;  // on a telnet line: the parser and the options
  Utf8Line utf8;  // on a utf8 line: the input's decoding
  // A caller's cursor key (every line but raw): the bytes since its ESC, held
  // while they may still become one (cursor_keys.h), and since when.
  std::string key_held;
  double key_held_since_ms = 0;
  CallerScreen screen;        // the output's adaptation to the caller's terminal
  std::string in;             // input taken from the line and cooked, not yet handed on
  bool end_check_due = true;  // the line may have ended since it was last looked at
  std::vector<char> out;      // bytes waiting for the line, in order (a byte's append is inline)
  double out_since_ms = 0;    // host time at which the oldest byte of a batch in `out` came
  double last_service_ms = -1e9;
};

// Connects what can be connected before the program runs (listen, connect)
// and checks fd:N; a line that cannot be had ends the program with a clear message.
void LinePrepare(Line& line, const LineSettings& settings, const char* setting_name);

// The program has begun to use the port: the standard streams are taken from
// the sysop's terminal, a terminal is put in raw mode, telnet offers are made.
void LineOpen(Line& line);

// Takes up to `room` bytes of input as the program should see them; 0 when
// nothing is there now. End of file, EIO, a reset: the carrier is gone. While
// a full batch of output waits (a caller who does not read), nothing more is
// taken from the line, so that the answers to what it sends cannot pile up.
size_t LineRead(Line& line, uint8_t* bytes, size_t room);

// The carrier as it is now: a socket, pipe or terminal whose end (a hang-up,
// end of file, an error) is already pending, with no input before it, has lost
// it. At most once a service interval; a serial device reports its own. The
// UART asks at every MSR read, so the look itself waits until it is due.
void LineLookForEnd(Line& line);
inline void LineCheckEnd(Line& line) {
  if (line.end_check_due) LineLookForEnd(line);
}

// Once the carrier is lost, the caller is gone for good: true for a socket,
// a pipe or a terminal, and for a serial device that the kernel hung up; a
// serial device's modem whose DCD dropped may find its carrier again.
bool LineLossIsFinal(const Line& line);
// Whether the caller of a port in use has gone for good, seen without taking
// a byte of what is still to read (a program the door runs has the machine,
// and the caller's bytes wait for the door): a socket whose peer closed, a
// pipe or terminal hung up, or a line already lost. A modem's carrier is not
// looked at: it can blink.
bool LineCallerGone(const Line& line);
// The descriptor whose hang-up LineCallerGone sees, for a wait's poll (a
// socket's POLLRDHUP; a hang-up is always reported); 0 when there is none.
int LineHangUpFds(const Line& line, pollfd* fds, int room);

void LineQueue(Line& line,
               uint8_t byte);  // into `out`: adapted to the caller's screen, FFh doubled on a telnet line
void LineFlush(Line& line);    // writes what the line takes now
bool LineWantsOutput(const Line& line);  // `out` holds bytes

// A byte the program sent, gathered so that the bytes leave in few system
// calls: at once when a batch is full, else when the program goes idle or
// sleeps, or (LineFlushHeld) a few milliseconds after the first of them came.
void LineSendAny(Line& line, uint8_t byte);
void LineSendHeld(Line& line, uint8_t byte);  // a held sequence that goes out as it came, with its last byte
inline void LineSend(Line& line, uint8_t byte) {
  // The common case, a glyph for a batch already begun, without a call.
  // (A sequence held back leaves with its last byte: room for it is kept.)
  if (!line.settings.telnet && line.connected && !line.out.empty() &&
      line.out.size() + kAnsiMaxSequence < kLineTxBatch) {
    switch (CallerScreenTake(line.screen, byte)) {
      case CallerTake::kAsIs:
        line.out.push_back(static_cast<char>(byte));
        return;
      case CallerTake::kHeld:
        return;
      case CallerTake::kRelease:
        LineSendHeld(line, byte);
        return;
      case CallerTake::kPut:
        break;
    }
  }
  LineSendAny(line, byte);
}
inline bool LineBatchFull(const Line& line) {
  return line.out.size() >= kLineTxBatch;
}  // the line takes no more now
void LineFlushHeld(Line& line, double now_ms);  // writes a batch that has waited long enough

// A busy program's line is looked at (read, flushed) every millisecond, not at
// every port access: true when that time has come, and the time is noted.
bool LineServiceDue(Line& line, double now_ms);

void LineSetDtr(Line& line, bool on);  // off on anything but a serial device: hang up
void LineSetRts(Line& line, bool on);
void LineSetFormat(Line& line, uint16_t divisor, uint8_t line_control);

// Modem status inputs in the MSR's high nibble: CTS 10h, DSR 20h, RI 40h, DCD
// 80h. Only a serial device with modem lines is asked (at every MSR read);
// without them the modem is always ready and the carrier is "the line is open".
uint8_t LineDeviceModemInputs(const Line& line);
inline uint8_t LineModemInputs(const Line& line) {
  if (line.modem_lines && line.connected) return LineDeviceModemInputs(line);
  if (line.settings.kind == LineKind::kNone) return kMsrCts | kMsrDsr;  // a modem that never connects
  return kMsrCts | kMsrDsr | (line.connected || !line.opened ? kMsrDcd : 0);
}

// Host ms until a caller's held ESC is a key of its own, or -1 when none is held.
double LineRealMsToKeyDeadline(const Line& line);

// fds whose readiness is news: input only when `want_input`, output while bytes wait.
int LineWaitFds(const Line& line, bool want_input, pollfd* fds, int room);

// The caller is gone (hang-up, end signal): output is dropped, the carrier falls.
void LineHangUp(Line& line);

// The program ends: the last bytes out, a terminal given back, own fds closed.
void LineShutdown(Line& line);
