// A program run as DOS's child: on the sysop's terminal, or on a
// pseudo-terminal drawn on the local screen when the node is headless.
#include "platform/program_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/bus.h"
#include "platform/cp437.h"
#include "platform/cursor_keys.h"
#include "platform/keyboard.h"
#include "platform/terminal_view.h"
#include "platform/uart.h"
#include "platform/video.h"

extern char** environ;

// ---- state: owned by this module, for the length of one program -----------------

static pid_t Child = -1;
static bool ChildOwnGroup = false;  // its own process group (or session), hung up as one
static bool ChildOnTerminal = false;
static int ChildEndFd = -1;  // a pidfd, readable once the child has ended; -1 where the kernel has none
static int PtyMaster = -1;
static int PtySlave = -1;  // held open by the door, so the master never reads as hung up between programs
static bool DeviceAttached = false;

constexpr unsigned short kPtyColumns = 80;
constexpr unsigned short kPtyRows = 23;  // the door's text window
constexpr int kLookIntervalMs = 100;     // without a pidfd, how often the child is looked at
constexpr int kHangUpGraceMs = 200;      // after SIGHUP, before SIGKILL
constexpr int kTabWidth = 8;
constexpr int kPtyReadsPerPass = 4;  // of 1 KB: a few milliseconds of drawing at most
constexpr int kPtyReadsAtEnd = 64;   // what a pseudo-terminal holds, once the program has gone
constexpr int kSignalsIgnoredWhileWaiting[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

// What the pseudo-terminal's output is in the middle of: an escape sequence,
// a control string (OSC and the like, up to BEL or ST), a UTF-8 character.
enum class Escape { kNone, kEsc, kCsi, kString };
static Escape EscapeState = Escape::kNone;
static std::string EscapeParams;
static std::string Utf8Pending;
static bool ExtendedKeyPending = false;  // NUL seen, its scan code not yet

// ---- ending the child -------------------------------------------------------------

static void GiveForegroundBack() {
  if (ChildOnTerminal && ChildOwnGroup) tcsetpgrp(STDIN_FILENO, getpgrp());  // SIGTTOU is ignored meanwhile
}

// What /proc says of a process: its parent and session, and whether it has
// ended (gone, or a zombie nobody has reaped yet).
struct ProcessInfo {
  pid_t pid = 0, parent = 0, session = 0;
  bool ended = true;
};

static ProcessInfo LookAtProcess(pid_t pid) {
  ProcessInfo info;
  info.pid = pid;
  char path[32], text[512];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return info;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return info;
  text[n] = '\0';
  const char* after_name = std::strrchr(text, ')');  // the name may hold blanks and parentheses
  char state = 0;
  int parent = 0, group = 0, session = 0;
  if (!after_name || std::sscanf(after_name + 1, " %c %d %d %d", &state, &parent, &group, &session) != 4)
    return info;
  info.parent = parent;
  info.session = session;
  info.ended = state == 'Z' || state == 'X';
  return info;
}

// Every process of the program: its descendants, and on the pseudo-terminal,
// where it leads a session of its own, every member of that session. A job
// of an interactive shell runs in a group of its own, and one that ignores
// the hang-up outlives the shell: the list is taken while the shell still
// runs, when they are still its children.
static std::vector<pid_t> ProgramProcesses() {
  std::vector<ProcessInfo> all;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid > 0 && pid != getpid()) all.push_back(LookAtProcess(pid));
    }
    closedir(proc);
  }
  std::vector<pid_t> found = {Child};
  for (size_t i = 0; i < found.size(); ++i)  // parents before children: each pass takes the next generation
    for (const ProcessInfo& p : all)
      if (p.parent == found[i] && std::find(found.begin(), found.end(), p.pid) == found.end())
        found.push_back(p.pid);
  if (!ChildOnTerminal)
    for (const ProcessInfo& p : all)
      if (p.session == Child && std::find(found.begin(), found.end(), p.pid) == found.end())
        found.push_back(p.pid);
  return found;
}

static void SignalAll(const std::vector<pid_t>& processes, int sig) {
  if (ChildOwnGroup) kill(-Child, sig);
  for (pid_t pid : processes) kill(pid, sig);
}

static bool AllEnded(const std::vector<pid_t>& processes) {
  if (waitpid(Child, nullptr, WNOHANG) == 0) return false;
  for (pid_t pid : processes)
    if (pid != Child && !LookAtProcess(pid).ended) return false;
  return true;
}

// The door ends while the program runs: the program and every process it
// started are hung up as a terminal's hang-up would do it, and what has not
// gone within a moment is killed.
static void EndChild() {
  if (Child <= 0) return;
  std::vector<pid_t> processes = ProgramProcesses();
  SignalAll(processes, SIGHUP);
  SignalAll(processes, SIGCONT);
  bool ended = false;
  for (int waited = 0; waited < kHangUpGraceMs && !ended; waited += 5) {
    ended = AllEnded(processes);
    if (!ended) {
      timespec pause = {0, 5 * 1000000L};
      nanosleep(&pause, nullptr);
    }
  }
  if (!ended) {
    SignalAll(processes, SIGKILL);
    waitpid(Child, nullptr, 0);
  }
  GiveForegroundBack();
  Child = -1;
}

static void AttachOnce() {
  if (DeviceAttached) return;
  DeviceAttached = true;
  PcAttachDevice({.name = "program", .hangup = EndChild, .shutdown = EndChild});
}

// ---- the pseudo-terminal's output on the local screen ----------------------------

static int Parameter(const std::string& params, int index, int fallback) {
  size_t at = 0;
  for (int i = 0; i < index; ++i) {
    at = params.find(';', at);
    if (at == std::string::npos) return fallback;
    ++at;
  }
  int value = std::atoi(params.c_str() + at);
  return value > 0 ? value : fallback;
}

static void MoveCursor(int x, int y) {
  int x1, y1, x2, y2;
  ConGetWindow(x1, y1, x2, y2);
  int width = x2 - x1 + 1, height = y2 - y1 + 1;
  ConGotoXY(x < 1 ? 1 : x > width ? width : x, y < 1 ? 1 : y > height ? height : y);
}

// The few sequences a line-by-line program sends; colours and modes are passed over.
static void ActOnCsi(char final) {
  int n = Parameter(EscapeParams, 0, 1);
  switch (final) {
    case 'K':
      if (Parameter(EscapeParams, 0, 0) == 0) ConClrEol();
      break;
    case 'J':
      if (Parameter(EscapeParams, 0, 0) == 2) ConClrScr();
      break;
    case 'H':
    case 'f':
      MoveCursor(Parameter(EscapeParams, 1, 1), n);
      break;
    case 'A':
      MoveCursor(ConWhereX(), ConWhereY() - n);
      break;
    case 'B':
      MoveCursor(ConWhereX(), ConWhereY() + n);
      break;
    case 'C':
      MoveCursor(ConWhereX() + n, ConWhereY());
      break;
    case 'D':
      MoveCursor(ConWhereX() - n, ConWhereY());
      break;
    default:
      break;
  }
}

static void DrawUtf8(uint8_t c) {
  if (c < 0xC0 && Utf8Pending.empty()) return;  // a stray continuation byte
  if (c >= 0xC0) Utf8Pending.clear();
  Utf8Pending += static_cast<char>(c);
  unsigned char lead = static_cast<unsigned char>(Utf8Pending[0]);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (Utf8Pending.size() < length) return;
  uint32_t cp = lead & (0x3F >> (length - 1));
  for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(Utf8Pending[k]) & 0x3F);
  Utf8Pending.clear();
  int glyph = UnicodeToCp437(cp);
  ConWriteChar(glyph > 0 ? static_cast<uint8_t>(glyph) : '?');
}

static void DrawByte(uint8_t c) {
  switch (EscapeState) {
    case Escape::kEsc:
      if (c == '[') {
        EscapeState = Escape::kCsi;
        EscapeParams.clear();
      } else if (c == ']' || c == 'P' || c == '_' || c == '^') {
        EscapeState = Escape::kString;
      } else {
        EscapeState = Escape::kNone;  // a two-byte sequence: nothing the screen shows
      }
      return;
    case Escape::kCsi:
      if (c >= 0x40 && c <= 0x7E) {
        ActOnCsi(static_cast<char>(c));
        EscapeState = Escape::kNone;
      } else if (EscapeParams.size() < 32) {
        EscapeParams += static_cast<char>(c);
      }
      return;
    case Escape::kString:
      if (c == 7)
        EscapeState = Escape::kNone;
      else if (c == 0x1B)
        EscapeState = Escape::kEsc;  // ST is ESC backslash
      return;
    case Escape::kNone:
      break;
  }
  if (c == 0x1B) {
    EscapeState = Escape::kEsc;
  } else if (c >= 0x80) {
    DrawUtf8(c);
  } else if (c == '\t') {
    do ConWriteChar(' ');
    while ((ConWhereX() - 1) % kTabWidth != 0);
  } else if (c == 7 || c == 8 || c == 10 || c == 13 || (c >= 32 && c < 127)) {
    ConWriteChar(c);
  }
}

// A program that writes without end (`yes`) fills the pseudo-terminal as fast
// as it is drawn: one pass draws a bounded amount, so that the wait between
// passes serves the keys (a Ctrl-C for the program) and the end signals.
static void DrainPty(int most_reads = kPtyReadsPerPass) {
  uint8_t chunk[1024];
  for (int reads = 0; reads < most_reads; ++reads) {
    ssize_t n = read(PtyMaster, chunk, sizeof chunk);
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) DrawByte(chunk[i]);
  }
}

// ---- the PC keyboard's keys to the pseudo-terminal -------------------------------

static void ForwardKeys() {
  std::string out;
  for (unsigned char c : KbdTakeAll()) {
    if (ExtendedKeyPending) {
      ExtendedKeyPending = false;
      out += CursorKeySequence(static_cast<uint8_t>(c));
    } else if (c == 0) {
      ExtendedKeyPending = true;
    } else {
      out += c == 8 ? '\x7f' : static_cast<char>(c);  // the terminal's erase character is DEL
    }
  }
  size_t at = 0;
  while (at < out.size()) {
    ssize_t n = write(PtyMaster, out.data() + at, out.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p = {PtyMaster, POLLOUT, 0};
      if (poll(&p, 1, 100) <= 0) return;  // the program reads no keys: the rest is typed ahead in vain
    } else if (n < 0 && errno != EINTR) {
      return;
    }
  }
}

// ---- starting the child -------------------------------------------------------------

static bool OpenPty(char* slave_name, size_t room) {
  PtyMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (PtyMaster < 0) return false;
  if (grantpt(PtyMaster) != 0 || unlockpt(PtyMaster) != 0 || ptsname_r(PtyMaster, slave_name, room) != 0) {
    close(PtyMaster);
    PtyMaster = -1;
    return false;
  }
  fcntl(PtyMaster, F_SETFL, fcntl(PtyMaster, F_GETFL) | O_NONBLOCK);
  winsize size = {kPtyRows, kPtyColumns, 0, 0};
  ioctl(PtyMaster, TIOCSWINSZ, &size);
  PtySlave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  EscapeState = Escape::kNone;
  Utf8Pending.clear();
  ExtendedKeyPending = false;
  return true;
}

static void ClosePty() {
  if (PtySlave >= 0) close(PtySlave);
  if (PtyMaster >= 0) close(PtyMaster);
  PtySlave = PtyMaster = -1;
}

static void CloseFrom(int first, int keep) {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, first, keep - 1, 0) == 0 && syscall(SYS_close_range, keep + 1, ~0U, 0) == 0)
    return;
#endif
  for (int fd = first; fd < 4096; ++fd)
    if (fd != keep) close(fd);
}

// In the child, between fork and exec: only async-signal-safe calls. A failed
// exec reports its errno on `report`.
[[noreturn]] static void ChildStart(const char* path, char* const* argv, char* const* envp,
                                    const char* slave_name, bool foreground, int report) {
  if (slave_name) {
    setsid();
    int slave = open(slave_name, O_RDWR);  // a session leader's first terminal becomes its own
    if (slave >= 0) {
      ioctl(slave, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
      if (slave > 2) close(slave);
    }
  } else if (foreground) {
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());  // SIGTTOU is still ignored here
  }
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  PcRestoreHostTimerSlack();
  CloseFrom(3, report);  // the caller's line and the door's files are not the program's
  execve(path, argv, envp);
  int error = errno;
  ssize_t ignored = write(report, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// The environment the program gets: the door's, and on the pseudo-terminal
// TERM=dumb, which is what that screen understands.
static std::vector<std::string> ProgramEnvironment(bool on_pty) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!on_pty || std::strncmp(*e, "TERM=", 5) != 0) env.push_back(*e);
  if (on_pty) env.push_back("TERM=dumb");
  return env;
}

static std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(&word[0]);
  pointers.push_back(nullptr);
  return pointers;
}

static int OpenChildEndFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// ---- waiting --------------------------------------------------------------------------

// The caller's line ended while the program runs (a board's socket closed):
// the sysop, who may sit in a shell for long, is told at once, with the bell,
// on the program's own screen. The door ends when the program does.
static const char kCallerGone[] =
    "\a\xFE The caller has hung up: the door ends when this program ends (EXIT).";

static void SayCallerGone() {
  if (ChildOnTerminal) {
    TermSay(kCallerGone);
    return;
  }
  if (ConWhereX() != 1) ConWrite("\r\n");
  ConWrite(kCallerGone);
  ConWrite("\r\n");
}

static int WaitForChild() {
  int status = 0;
  bool caller_gone_said = false;
  for (;;) {
    KbdServiceNow();
    if (PtyMaster >= 0) {
      ForwardKeys();  // keys typed ahead are the program's too, as DOS's buffer would give them
      DrainPty();
    }
    pid_t done = waitpid(Child, &status, WNOHANG);
    if (done == Child) break;
    if (done < 0 && errno != EINTR) return 0;  // reaped elsewhere: nothing to report
    if (!caller_gone_said && UartCallerGone()) {
      caller_gone_said = true;
      SayCallerGone();
    }
    PcAttend();       // an end signal ends the door here, the program hung up first
    PcShowPending();  // a watcher of the video file sees the cursor where the program left it
    pollfd fds[16];
    int count = 0;
    if (PcWakeFd() >= 0) fds[count++] = {PcWakeFd(), POLLIN, 0};
    if (ChildEndFd >= 0) fds[count++] = {ChildEndFd, POLLIN, 0};
    if (PtyMaster >= 0) fds[count++] = {PtyMaster, POLLIN, 0};
    count += KbdWaitFds(fds + count, 16 - count);
    if (!caller_gone_said) count += UartHangUpFds(fds + count, 16 - count);  // a hang-up stays reported
    double wait_ms = ChildEndFd >= 0 ? 1000 : kLookIntervalMs;
    double key_deadline = KbdRealMsToDeadline();  // a lone ESC is a key of its own once this has passed
    if (key_deadline >= 0 && key_deadline < wait_ms) wait_ms = key_deadline;
    poll(fds, static_cast<nfds_t>(count), static_cast<int>(wait_ms) + 1);
  }
  if (PtyMaster >= 0) DrainPty(kPtyReadsAtEnd);
  // DOS knows no signals: a program killed by one ends with 128 + its number, as shells report it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool RunProgram(const std::string& host_path, const std::vector<std::string>& argv, int& exit_code) {
  exit_code = 0;
  AttachOnce();
  PcHandOutGathered();  // what the door said before the program runs reaches its caller first
  bool on_terminal = TermActive();
  char slave_name[128] = "";
  if (!on_terminal && !OpenPty(slave_name, sizeof slave_name)) return false;
  std::vector<std::string> words = argv;
  std::vector<std::string> env = ProgramEnvironment(!on_terminal);
  std::vector<char*> argv_pointers = Pointers(words), env_pointers = Pointers(env);

  // As a command processor's parent does: the keyboard's signals are the program's.
  struct sigaction ignore, saved[sizeof kSignalsIgnoredWhileWaiting / sizeof(int)];
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  int i = 0;
  for (int sig : kSignalsIgnoredWhileWaiting) sigaction(sig, &ignore, &saved[i++]);

  bool foreground = on_terminal && tcgetpgrp(STDIN_FILENO) == getpgrp();
  if (on_terminal) TermHandOver();
  int report[2] = {-1, -1};
  pid_t pid = pipe2(report, O_CLOEXEC) == 0 ? fork() : -1;
  if (pid == 0)
    ChildStart(host_path.c_str(), argv_pointers.data(), env_pointers.data(),
               on_terminal ? nullptr : slave_name, foreground, report[1]);
  if (report[1] >= 0) close(report[1]);
  int exec_error = 0;
  if (pid > 0) {
    if (foreground) setpgid(pid, pid);
    ssize_t n;
    do n = read(report[0], &exec_error, sizeof exec_error);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof exec_error)) exec_error = 0;
  }
  if (report[0] >= 0) close(report[0]);

  bool started = pid > 0 && exec_error == 0;
  if (!started) {
    if (pid > 0) waitpid(pid, nullptr, 0);
  } else {
    Child = pid;
    ChildOwnGroup = !on_terminal || foreground;
    ChildOnTerminal = on_terminal;
    ChildEndFd = OpenChildEndFd(pid);
    exit_code = WaitForChild();
    GiveForegroundBack();
    Child = -1;
    if (ChildEndFd >= 0) close(ChildEndFd);
    ChildEndFd = -1;
  }
  ClosePty();
  if (on_terminal) TermTakeBack();
  i = 0;
  for (int sig : kSignalsIgnoredWhileWaiting) sigaction(sig, &saved[i++], nullptr);
  return started;
}
