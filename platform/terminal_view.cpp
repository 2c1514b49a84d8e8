// The sysop's terminal: shows video memory as the PC's monitor would, in the
// 16 PC colours with code page 437 glyphs written as UTF-8, redrawn by
// differences. Only sequences made here reach the terminal: a byte of the
// program's text is always drawn as its glyph, never sent as a control byte.
#include "platform/terminal_view.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/bus.h"
#include "platform/cp437.h"
#include "platform/video.h"

// ---- state: owned by this module ------------------------------------------------

static bool g_active = false;
// Nothing is drawn until the program first waits for the local keyboard or
// ends: a board that hands its caller over on the standard streams has the
// port opened (and the terminal given up) before that, so not one byte of the
// sysop's view reaches the caller.
static bool g_drawing = false;
static int g_in = -1, g_out = -1;
static bool g_saved_termios_valid = false;
static termios g_saved_termios;
static uint8_t g_shown[kScreenBytes];  // what the terminal shows now
static bool g_shown_valid = false;
static int g_columns = kScreenColumns, g_rows = kScreenRows;  // the terminal's size, clipped to the screen
static int g_shown_cursor_x = -1, g_shown_cursor_y = -1;
static int g_shown_cursor_visible = -1;
static double g_last_flush_ms = 0;
static long g_bells_rung = 0;  // the console's bell count last rung here

constexpr double kFlushIntervalMs = 15;
constexpr int kShortGap = 8;

// Put back on every end, also from a signal handler: only async-signal-safe calls.
static const char kRestoreSequence[] = "\x1b[0m\x1b[?25h\x1b[25;1H\r\n";

// ---- taking and giving back the terminal ---------------------------------------

static void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(g_out, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p = {g_out, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      TermLost();  // the terminal went away; nothing more to show on it
      return;
    }
  }
}

static void ReadSize() {
  winsize size;
  g_columns = kScreenColumns;
  g_rows = kScreenRows;
  if (ioctl(g_out, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    if (size.ws_col < g_columns) g_columns = size.ws_col;
    if (size.ws_row < g_rows) g_rows = size.ws_row;
  }
}

void TermResumeRaw() {
  if (!g_saved_termios_valid) return;  // also for a caller on the standard streams
  termios raw = g_saved_termios;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(g_in, TCSANOW, &raw);
}

static void FlushSoon() { TermFlush(false); }
static void FlushNow() { TermFlush(true); }

void TermStart() {
  static bool attached = false;
  if (!attached) {
    attached = true;
    // Drawn every few ms while the program runs and at once before the
    // machine sleeps; a bad setting gives the terminal back before its message.
    PcAttachDevice({.name = "terminal", .service = FlushSoon, .sleep = FlushNow, .abort = TermRestore});
  }
  std::string setting = PcSetting("CONSOLE", "auto");
  if (setting != "auto" && setting != "terminal" && setting != "none")
    PcSettingError("CONSOLE", setting, "auto, terminal or none");
  if (setting == "none") return;
  bool is_terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (!is_terminal && setting == "auto") return;
  g_in = STDIN_FILENO;
  g_out = STDOUT_FILENO;
  g_active = true;
  if (isatty(g_in) && tcgetattr(g_in, &g_saved_termios) == 0) {
    g_saved_termios_valid = true;
    TermResumeRaw();
  }
  ReadSize();
}

void TermBegin() {
  if (!g_active || g_drawing) return;
  g_drawing = true;
  TermRedrawAll();
}

bool TermActive() { return g_active; }
int TermInputFd() { return g_active ? g_in : -1; }

// Async-signal-safe: a stop signal gives the terminal back for a while.
void TermSuspend() {
  if (g_active && g_drawing) WriteAll(kRestoreSequence, sizeof kRestoreSequence - 1);
  if (g_saved_termios_valid) tcsetattr(g_in, TCSANOW, &g_saved_termios);
}

void TermRestore() {
  TermSuspend();
  g_saved_termios_valid = false;
  g_active = false;
}

void TermLost() {
  if (!g_active) return;
  g_active = false;
  PcRequestEnd();
}

void TermGiveUp() {
  // The caller's bytes must reach the caller untouched: nothing more is drawn
  // and no key is read here. A terminal on the standard streams is raw for
  // the line and still given back as it was found on every end.
  g_active = false;
  if (!g_saved_termios_valid && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_saved_termios) == 0) {
    g_in = STDIN_FILENO;
    g_saved_termios_valid = true;
  }
  TermResumeRaw();
}

void TermRedrawAll() {
  if (!g_active || !g_drawing) return;
  ReadSize();
  g_shown_valid = false;
  g_shown_cursor_x = g_shown_cursor_y = g_shown_cursor_visible = -1;
  WriteAll("\x1b[0m\x1b[2J", 8);
  TermFlush(true);
}

// ---- drawing ----------------------------------------------------------------------

// SGR for a PC attribute: PC colour numbers run blue-green-red, ANSI ones red-green-blue.
static void AppendColor(std::string& out, uint8_t attr) {
  static const char kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int fg = kAnsiOrder[attr & 7], bg = kAnsiOrder[(attr >> 4) & 7];
  out += "\x1b[0;";
  out += std::to_string((attr & 8 ? 90 : 30) + fg);
  out += ';';
  out += std::to_string(40 + bg);
  if (attr & 0x80) out += ";5";
  out += 'm';
}

static void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

static void AppendMove(std::string& out, int x, int y) {
  out += "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H";
}

void TermFlush(bool force) {
  if (!g_active || !g_drawing) return;
  double now = PcRealNowMs();
  if (!force && now - g_last_flush_ms < kFlushIntervalMs) return;
  g_last_flush_ms = now;

  const uint8_t* cells = VideoCells();
  std::string out;
  int at_x = -1, at_y = -1, attr = -1;
  for (int y = 0; y < g_rows; ++y) {
    for (int x = 0; x < g_columns; ++x) {
      int i = (y * kScreenColumns + x) * 2;
      if (g_shown_valid && g_shown[i] == cells[i] && g_shown[i + 1] == cells[i + 1]) continue;
      if (out.empty()) out += "\x1b[?25l";
      if (at_y == y && at_x >= 0 && at_x < x && x - at_x <= kShortGap) {
        x = at_x;  // a few unchanged cells cost less to write again than a move
        i = (y * kScreenColumns + x) * 2;
      } else if (at_x != x || at_y != y) {
        AppendMove(out, x, y);
      }
      if (attr != cells[i + 1]) {
        attr = cells[i + 1];
        AppendColor(out, static_cast<uint8_t>(attr));
      }
      AppendUtf8(out, cells[i] == 0 ? ' ' : Cp437ToUnicode(cells[i]));  // the screen shows NUL blank
      g_shown[i] = cells[i];
      g_shown[i + 1] = cells[i + 1];
      at_x = x + 1;
      at_y = y;
      if (at_x >= g_columns) at_x = -1;  // where the terminal puts it now is its own business
    }
  }
  g_shown_valid = true;

  int cx, cy;
  VideoCursor(cx, cy);
  int visible = VideoCursorVisible() ? 1 : 0;
  bool cursor_moved = cx != g_shown_cursor_x || cy != g_shown_cursor_y;
  if (!out.empty() || cursor_moved || visible != g_shown_cursor_visible) {
    if (cx < g_columns && cy < g_rows) AppendMove(out, cx, cy);
    out += visible ? "\x1b[?25h" : "\x1b[?25l";
    g_shown_cursor_x = cx;
    g_shown_cursor_y = cy;
    g_shown_cursor_visible = visible;
  }
  if (ConBellCount() != g_bells_rung) {
    out += '\a';
    g_bells_rung = ConBellCount();
  }
  if (!out.empty()) WriteAll(out.data(), out.size());
}
