// The sysop's terminal: shows video memory as the PC's monitor would, in the
// 16 PC colours with code page 437 glyphs written as UTF-8, redrawn by
// differences. Only sequences made here reach the terminal: a byte of the
// program's text is always drawn as its glyph, never sent as a control byte.
//
// The terminal is never waited for: a sysop's ssh session that hangs, or a
// Ctrl-S with IXON on, must not hold the caller, the key FIFO or the end
// signals. What a drawing makes goes to a backlog that the terminal is handed
// as it takes it; while the backlog still holds a drawing no new one is made
// (what changes meanwhile goes with the next), so it holds about one screen.
// Anything more is dropped and the whole view drawn again once it drains.
#include "platform/terminal_view.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/bus.h"
#include "platform/cp437.h"
#include "platform/video.h"

// ---- state: owned by this module ------------------------------------------------

static bool Active = false;
// Nothing is drawn until the program first waits for the local keyboard or
// ends: a board that hands its caller over on the standard streams has the
// port opened (and the terminal given up) before that, so not one byte of the
// sysop's view reaches the caller.
static bool Drawing = false;
static int InFd = -1, OutFd = -1;
static bool SavedTermiosValid = false;
static termios SavedTermios;
static uint8_t Shown[kScreenBytes];  // what the terminal shows now
static bool ShownValid = false;
static int Columns = kScreenColumns, Rows = kScreenRows;  // the terminal's size, clipped to the screen
static int ShownCursorX = -1, ShownCursorY = -1;
static int ShownCursorVisible = -1;
static double LastFlushMs = 0;
static long BellsRung = 0;  // the console's bell count last rung here
// Signals noted by their handlers, acted on in the program's own flow.
static volatile sig_atomic_t RedrawSignal = 0;  // SIGWINCH: the terminal's size changed
static volatile sig_atomic_t ResumeSignal = 0;  // SIGCONT: back from a stop
// The watcher's view shows another machine's video file (its cells and the
// adapter's state after them) instead of this machine's video memory.
static const uint8_t* WatchedFile = nullptr;
// A program the door runs has the terminal: nothing is drawn and no key read.
static bool HandedOver = false;
// The terminal is the local keyboard only from the program's first look at
// the keyboard on: a port wired to the same terminal, opened before that, takes
// it for the caller, and every byte on it, typed ahead or not, is the caller's.
static bool IsKeyboard = false;
// The standard streams are named as a caller's line (`stdio`): what is drawn
// before the program first looks at the keyboard (a start-up error) is the
// caller's to read, in the line's code page and with the colours a caller's
// terminal takes; UTF-8 only on a utf8 line.
static bool ForCaller = false;
static bool CallerUtf8 = false;

// Writes go through a descriptor of the terminal's own, opened again without
// blocking, so the standard streams' description, which the board and the
// sysop's shell share, keeps its modes; -1 where the terminal cannot be
// opened again (O_NONBLOCK is then set for each write alone).
static int WriteFd = -1;
static std::string Backlog;        // made for the terminal, not yet taken by it
static bool BacklogBegun = false;  // the terminal has part of what the backlog still holds
static bool RedrawOwed = false;    // something was dropped: the whole view is drawn again
static bool CancelOwed = false;    // dropped in the middle: the terminal may stand inside a sequence

constexpr double kFlushIntervalMs = 15;
constexpr int kShortGap = 8;
// A whole screen in colours, with room for the cursor and a bell; a drawing
// that does not fit beside what waits is dropped.
constexpr size_t kBacklogBytes = 64 * 1024;
// Before the terminal goes back to the sysop's shell or to a program the door
// runs, it is given this long to take the last drawing, which leaves it in
// its own colours with the cursor where the screen has it.
constexpr double kSettleMs = 500;
// CAN: a terminal left in the middle of a sequence drops it, so a redraw after
// a drop starts clean.
constexpr char kCancelSequence = '\x18';

// Put back on every end, also from a signal handler: only async-signal-safe calls.
static const char kRestoreSequence[] = "\x1b[0m\x1b[?25h\x1b[25;1H\r\n";

// ---- taking and giving back the terminal ---------------------------------------

// One write that never waits; async-signal-safe. -1 with EAGAIN when the
// terminal takes nothing now.
static ssize_t WriteNow(const char* data, size_t size) {
  if (WriteFd >= 0) return write(WriteFd, data, size);
  int flags = fcntl(OutFd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(OutFd, F_SETFL, flags | O_NONBLOCK);
  ssize_t n = write(OutFd, data, size);
  int error = errno;
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(OutFd, F_SETFL, flags);
  errno = error;
  return n;
}

static void DropBacklog() {
  if (BacklogBegun) CancelOwed = true;
  Backlog.clear();
  BacklogBegun = false;
}

// Hands the terminal what it takes now.
static void Drain() {
  while (!Backlog.empty()) {
    ssize_t n = WriteNow(Backlog.data(), Backlog.size());
    if (n > 0) {
      Backlog.erase(0, static_cast<size_t>(n));
      BacklogBegun = !Backlog.empty();
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
      return;
    } else {
      Backlog.clear();
      BacklogBegun = false;
      TermLost();  // the terminal went away; nothing more to show on it
      return;
    }
  }
}

static void Emit(const std::string& out) {
  if (Backlog.size() + out.size() > kBacklogBytes) {
    DropBacklog();
    RedrawOwed = true;
    return;
  }
  Backlog += out;
  Drain();
}

// The terminal's own description, opened again, when it is the same device.
static int OpenWriteFd(int fd) {
  struct stat st, again;
  const char* name = ttyname(fd);
  if (!name || fstat(fd, &st) != 0) return -1;
  int own = open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return -1;
  if (fstat(own, &again) != 0 || !S_ISCHR(again.st_mode) || again.st_rdev != st.st_rdev) {
    close(own);
    return -1;
  }
  return own;
}

static void ReadSize() {
  winsize size;
  Columns = kScreenColumns;
  Rows = kScreenRows;
  if (ioctl(OutFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    if (size.ws_col < Columns) Columns = size.ws_col;
    if (size.ws_row < Rows) Rows = size.ws_row;
  }
}

void TermResumeRaw() {
  if (!SavedTermiosValid) return;  // also for a caller on the standard streams
  termios raw = SavedTermios;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(InFd, TCSANOW, &raw);
}

static void TakeStandardStreams() {
  InFd = STDIN_FILENO;
  OutFd = STDOUT_FILENO;
  if (WriteFd < 0) WriteFd = OpenWriteFd(OutFd);
  Active = true;
  if (isatty(InFd) && tcgetattr(InFd, &SavedTermios) == 0) {
    SavedTermiosValid = true;
    TermResumeRaw();
  }
  ReadSize();
}

static void FlushSoon() { TermFlush(false); }
static void FlushNow() { TermFlush(true); }

// A backlog waits for the terminal to take it: its room is news.
static int TerminalWaitFds(pollfd* fds, int room) {
  if (!Active || Backlog.empty() || room < 1) return 0;
  fds[0] = {WriteFd >= 0 ? WriteFd : OutFd, POLLOUT, 0};
  return 1;
}

void TermStart() {
  static bool attached = false;
  if (!attached) {
    attached = true;
    // Drawn every few ms while the program runs and at once before the
    // machine sleeps; a bad setting gives the terminal back before its message.
    PcAttachDevice({.name = "terminal",
                    .service = FlushSoon,
                    .wait_fds = TerminalWaitFds,
                    .sleep = FlushNow,
                    .abort = TermRestore});
  }
  std::string setting = PcSetting("CONSOLE", "auto");
  if (setting != "auto" && setting != "terminal" && setting != "none")
    PcSettingError("CONSOLE", setting, "auto, terminal or none");
  if (setting == "none") return;
  bool is_terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (!is_terminal && setting == "auto") return;
  TakeStandardStreams();
}

bool TermWatch(const uint8_t* video_file) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
  WatchedFile = video_file;
  TakeStandardStreams();
  return true;
}

void TermWriteNow(const std::string& bytes) {
  if (OutFd < 0) return;
  ssize_t n;
  do n = WriteNow(bytes.data(), bytes.size());
  while (n < 0 && errno == EINTR);
}

void TermBegin() {
  if (!Active || Drawing) return;
  Drawing = true;
  TermRedrawAll();
}

bool TermActive() { return Active; }
int TermInputFd() { return Active && IsKeyboard && !HandedOver ? InFd : -1; }

static bool InCallersCodePage() { return ForCaller && !CallerUtf8 && !IsKeyboard; }

void TermClaimKeyboard() {
  if (IsKeyboard == Active) return;
  bool callers = InCallersCodePage();
  IsKeyboard = Active;
  if (callers) TermRedrawAll();  // the sysop's from here on: in the sysop's own glyphs
}

void TermForCaller(bool utf8) {
  ForCaller = true;
  CallerUtf8 = utf8;
}

// Async-signal-safe: a stop signal gives the terminal back for a while. The
// restore sequence is offered once; a terminal that takes nothing now misses it.
void TermSuspend() {
  if (Active && Drawing && !HandedOver) {
    if (BacklogBegun || CancelOwed) WriteNow(&kCancelSequence, 1);
    WriteNow(kRestoreSequence, sizeof kRestoreSequence - 1);
  }
  if (SavedTermiosValid) tcsetattr(InFd, TCSANOW, &SavedTermios);
}

// Async-signal-safe, for a crash.
static void GiveBack() {
  TermSuspend();
  SavedTermiosValid = false;
  Active = false;
}

// The last drawing, given a moment to reach a terminal that is slow to take it.
static void Settle() {
  double deadline = PcRealNowMs() + kSettleMs;
  for (;;) {
    TermFlush(true);
    double left = deadline - PcRealNowMs();
    if (!Active || Backlog.empty() || left <= 0) break;
    pollfd p = {WriteFd >= 0 ? WriteFd : OutFd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left) + 1);
  }
  if (!Backlog.empty()) DropBacklog();
}

void TermRestore() {
  if (Active && Drawing && !HandedOver) Settle();
  GiveBack();
}

void TermLost() {
  if (!Active) return;
  Active = false;
  PcRequestEnd();
}

void TermGiveUp() {
  // The caller's bytes must reach the caller untouched: nothing more is drawn
  // and no key is read here. A terminal on the standard streams is raw for
  // the line and still given back as it was found on every end.
  Active = false;
  Backlog.clear();
  BacklogBegun = false;
  if (WriteFd >= 0) close(WriteFd);
  WriteFd = -1;
  if (!SavedTermiosValid && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &SavedTermios) == 0) {
    InFd = STDIN_FILENO;
    SavedTermiosValid = true;
  }
  TermResumeRaw();
}

void TermRedrawAll() {
  if (!Active || !Drawing || HandedOver) return;
  ReadSize();
  DropBacklog();  // superseded
  RedrawOwed = true;
  TermFlush(true);
}

// ---- signals that concern the terminal ------------------------------------------------

static void OnWinch(int) {
  RedrawSignal = 1;
  PcRaiseAttention();
}

static void OnCont(int) {
  ResumeSignal = 1;
  PcRaiseAttention();
}

// Stopped from outside (the terminal sends no Ctrl-Z in raw mode): the shell
// gets its terminal back while the program is stopped, and SIGCONT retakes it.
static void OnStop(int) {
  TermSuspend();
  signal(SIGTSTP, SIG_DFL);
  // Unblocked, so that the stop happens now: raised while blocked in its own
  // handler, it would come back to this handler after the return, for ever.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  signal(SIGTSTP, OnStop);
}

// A crash still gives the sysop's terminal back before the default action.
static void OnFatalSignal(int sig) {
  GiveBack();
  signal(sig, SIG_DFL);
  raise(sig);
}

void TermInstallSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnWinch;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = OnCont;
  sigaction(SIGCONT, &action, nullptr);
  action.sa_handler = OnStop;
  sigaction(SIGTSTP, &action, nullptr);
  action.sa_handler = OnFatalSignal;
  action.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &action, nullptr);
}

bool TermServiceSignals() {
  bool redrawn = ResumeSignal || RedrawSignal;
  if (ResumeSignal) {
    ResumeSignal = 0;
    TermResumeRaw();
  }
  if (redrawn) {
    RedrawSignal = 0;
    TermRedrawAll();
  }
  return redrawn;
}

// ---- drawing ----------------------------------------------------------------------

// SGR for a PC attribute: PC colour numbers run blue-green-red, ANSI ones red-green-blue.
// A caller's terminal (ANSI.SYS and its heirs) knows bold for the bright
// colours, not the 90s.
static void AppendColor(std::string& out, uint8_t attr) {
  static const char kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int fg = kAnsiOrder[attr & 7], bg = kAnsiOrder[(attr >> 4) & 7];
  out += "\x1b[0;";
  if (InCallersCodePage() && (attr & 8)) out += "1;";
  out += std::to_string((attr & 8 && !InCallersCodePage() ? 90 : 30) + fg);
  out += ';';
  out += std::to_string(40 + bg);
  if (attr & 0x80) out += ";5";
  out += 'm';
}

// The screen shows NUL blank. In the caller's code page a cell below 20h or
// 7Fh would be a control byte there, and goes out as "?".
static void AppendGlyph(std::string& out, uint8_t c) {
  if (c == 0)
    out += ' ';
  else if (!InCallersCodePage())
    AppendUtf8(out, Cp437ToUnicode(c));
  else
    out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
}

static void AppendMove(std::string& out, int x, int y) {
  out += "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H";
}

void TermFlush(bool force) {
  if (!Active || !Drawing || HandedOver) return;
  double now = PcRealNowMs();
  if (!force && now - LastFlushMs < kFlushIntervalMs) return;
  LastFlushMs = now;
  Drain();
  // A terminal that has not taken the last drawing gets the changes since
  // with the next one.
  if (!Active || !Backlog.empty()) return;

  std::string out;
  if (CancelOwed) out += kCancelSequence;
  CancelOwed = false;
  if (RedrawOwed) {
    RedrawOwed = false;
    ShownValid = false;
    ShownCursorX = ShownCursorY = ShownCursorVisible = -1;
    out += "\x1b[0m\x1b[2J";
  }
  const uint8_t* cells = WatchedFile ? WatchedFile : VideoCells();
  int at_x = -1, at_y = -1, attr = -1;
  bool hidden = false;  // the cursor, while cells are written
  for (int y = 0; y < Rows; ++y) {
    for (int x = 0; x < Columns; ++x) {
      int i = (y * kScreenColumns + x) * 2;
      if (ShownValid && Shown[i] == cells[i] && Shown[i + 1] == cells[i + 1]) continue;
      if (!hidden) out += "\x1b[?25l";
      hidden = true;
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
      AppendGlyph(out, cells[i]);
      Shown[i] = cells[i];
      Shown[i + 1] = cells[i + 1];
      at_x = x + 1;
      at_y = y;
      if (at_x >= Columns) at_x = -1;  // where the terminal puts it now is its own business
    }
  }
  ShownValid = true;

  int cx, cy, visible;
  VideoFileState watched;
  if (WatchedFile && VideoReadFileState(WatchedFile, watched)) {
    cx = watched.cursor_column;
    cy = watched.cursor_row;
    visible = watched.cursor_visible ? 1 : 0;
  } else {
    VideoCursor(cx, cy);
    visible = VideoCursorVisible() ? 1 : 0;
  }
  bool cursor_moved = cx != ShownCursorX || cy != ShownCursorY;
  if (hidden || cursor_moved || visible != ShownCursorVisible) {
    if (cx < Columns && cy < Rows) AppendMove(out, cx, cy);
    out += visible ? "\x1b[?25h" : "\x1b[?25l";
    ShownCursorX = cx;
    ShownCursorY = cy;
    ShownCursorVisible = visible;
  }
  if (ConBellCount() != BellsRung) {
    out += '\a';
    BellsRung = ConBellCount();
  }
  if (!out.empty()) Emit(out);
}

// ---- a program's turn ---------------------------------------------------------------

// The program starts where the local cursor stands, in the terminal's own
// colours and with its cursor shown, as a DOS program finds the screen.
bool TermHandOver() {
  if (!Active || HandedOver) return false;
  TermBegin();
  Settle();
  int cx, cy;
  VideoCursor(cx, cy);
  std::string out = "\x1b[0m";
  AppendMove(out, cx, cy);
  out += "\x1b[?25h";
  Emit(out);
  // The program writes to the terminal itself: what it has not taken of the
  // view is dropped (a sequence cut short is cancelled, so the program's first
  // bytes are not taken into it), and the whole view is drawn again when the
  // door has it back.
  DropBacklog();
  if (CancelOwed) WriteNow(&kCancelSequence, 1);
  if (SavedTermiosValid) tcsetattr(InFd, TCSANOW, &SavedTermios);
  HandedOver = Active;  // a terminal lost on the way stays lost
  return HandedOver;
}

void TermSay(const std::string& text) {
  if (!Active || !HandedOver) return;
  std::string out = "\r\n";
  for (unsigned char c : text) {
    if (c == '\a')
      out += '\a';
    else
      AppendUtf8(out, Cp437ToUnicode(c));
  }
  out += "\r\n";
  WriteNow(out.data(), out.size());
}

void TermTakeBack() {
  if (!HandedOver) return;
  HandedOver = false;
  TermResumeRaw();
  TermRedrawAll();
}
