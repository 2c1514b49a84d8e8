// The sysop's terminal: the door on a pseudo-terminal as a sysop runs it at
// the console. What reaches the terminal, and that it is given back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_support.h"
#include "tests/e2e_sysop.h"
#include "tests/vt_screen.h"

namespace {

// Runs the real door as a child process on a pseudo-terminal and checks what it draws, how it
// takes keys and how it leaves the terminal. A test makes a board directory, starts the door in
// it, alternates ReadUntil and Type, and reaps the child with Finish; the hang-up test closes the
// master instead and reaps the child itself. The struct carries what these steps share: both ends
// of the terminal, the output read so far and the modes saved before the start. The parent keeps
// the slave end open so that it can still read the modes after the door has ended.
struct TerminalDoor {
  int master = -1, slave = -1;
  pid_t pid = -1;
  std::string output;
  termios before;
};

// The sysop's session (/L) on a terminal, or `args` with the settings `env`.
TerminalDoor StartOnTerminal(const std::string& dir,
                             const std::vector<std::string>& args = {"door.cfg", "/L"},
                             const std::map<std::string, std::string>& env = {}) {
  TerminalDoor t;
  winsize size = {30, 100, 0, 0};
  EXPECT_EQ(openpty(&t.master, &t.slave, nullptr, nullptr, &size), 0);
  tcgetattr(t.slave, &t.before);
  t.pid = fork();
  if (t.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setsid();
    dup2(t.slave, 0);
    dup2(t.slave, 1);
    dup2(t.slave, 2);
    close(t.master);
    unsetenv("DOORPC_CONSOLE");
    unsetenv("DOORPC_VIDEO");
    unsetenv("DOORPC_KEYBOARD");
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(VEVIRERI_BIN)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(VEVIRERI_BIN, argv.data());
    _exit(127);
  }
  KillAtEnd(t.pid);
  return t;
}

// Reads what the door drew until `text` appears or the time is up.
bool ReadUntil(TerminalDoor& t, const std::string& text, double timeout_s = 10) {
  return ReadFdUntil(t.master, t.output, text, timeout_s);
}

void Type(TerminalDoor& t, const std::string& keys) {
  ssize_t n = write(t.master, keys.data(), keys.size());
  (void)n;
}

// Keeps reading while it waits, because a door blocked on a full terminal buffer could not exit.
// The text asked for is one that is not expected to come, so each of the up to 500 reads serves as
// a wait of 10 ms.
int Finish(TerminalDoor& t) {
  int status = 0;
  for (int i = 0; i < 500 && waitpid(t.pid, &status, WNOHANG) == 0; ++i) {
    ReadUntil(t, "\x01never", 0.01);
  }
  // Output written just before the exit may still be in the terminal's buffer.
  ReadUntil(t, "\x01never", 0.05);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every control byte that reaches the terminal is one the view made: ESC
// starting a CSI sequence, CR and LF of the final line end, BEL of the speaker.
void ExpectOnlyTheViewsControls(const std::string& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == 0x1B) {
      // ASSERT leaves the function here, so the look at the next byte stays inside the string.
      ASSERT_LT(i + 1, out.size());
      EXPECT_EQ(out[i + 1], '[') << "at " << i;
    } else if (c < 0x20 || c == 0x7F) {
      EXPECT_TRUE(c == '\r' || c == '\n' || c == '\a') << "control byte " << int(c) << " at " << i;
    }
  }
}

void PrepareBoard(const std::string& dir) {
  WriteFile(dir + "/door.cfg", DoorConfig({"GAP", "drop", "The Test Board", "Sam", "0", "", "dict"}));
  mkdir((dir + "/dict").c_str(), 0700);
  WriteFile(dir + "/dict/comms.dic", "^MODEM\r\n");
  WriteFile(dir + "/dict/commsdic.fil", EmptyIndex());
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag;
}

TEST(SysopTerminal, ShowsGlyphsAndColoursDecodesKeysAndIsGivenBack) {
  std::string dir = MakeTempDir();
  PrepareBoard(dir);
  TerminalDoor t = StartOnTerminal(dir);
  ASSERT_TRUE(ReadUntil(t, "\xE2\x96\xA0 Please enter your name")) << "the bullet as UTF-8";
  termios during;
  tcgetattr(t.slave, &during);
  // The modes belong to the terminal and not to a descriptor, so the parent's slave end shows what
  // the door has set.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw while the door runs";
  Type(t, "Ann\r");
  ASSERT_TRUE(ReadUntil(t, "Enter Selection"));
  EXPECT_NE(t.output.find("\x1b[0;95;40m"), std::string::npos) << "light magenta on black";
  Type(t, "\x1b[17~");  // F6 as the terminal sends it
  ASSERT_TRUE(ReadUntil(t, "55"));
  Type(t, "4");
  EXPECT_EQ(Finish(t), 0);
  EXPECT_NE(t.output.find("Returning to The Test Board"), std::string::npos);
  ExpectOnlyTheViewsControls(t.output);
  termios after;
  tcgetattr(t.slave, &after);
  EXPECT_TRUE(SameModes(after, t.before)) << "the terminal's modes are put back";
  EXPECT_NE(t.output.rfind("\x1b[?25h"), std::string::npos);
}

TEST(SysopTerminal, SigtermAndSighupEndThroughTheExitProcedureAndGiveTheTerminalBack) {
  for (int sig : {SIGTERM, SIGHUP}) {
    std::string dir = MakeTempDir();
    PrepareBoard(dir);
    TerminalDoor t = StartOnTerminal(dir);
    ASSERT_TRUE(ReadUntil(t, "Please enter your name"));
    Type(t, "Ann\r");
    // The status rows must have been drawn before the signal, or finding them blank at the end
    // would prove nothing.
    ASSERT_TRUE(ReadUntil(t, "(LOCAL)"));
    kill(t.pid, sig);
    EXPECT_EQ(Finish(t), 0) << sig;
    termios after;
    tcgetattr(t.slave, &after);
    EXPECT_TRUE(SameModes(after, t.before));
    // The exit procedure cleared the status rows: the last drawing blanks them.
    size_t clear_rows = t.output.rfind("\x1b[24;1H");
    ASSERT_NE(clear_rows, std::string::npos);
    EXPECT_EQ(t.output.find("(LOCAL)", clear_rows), std::string::npos);
    close(t.master);
    close(t.slave);
  }
}

}  // namespace

namespace {

// A board that runs the door on its caller's terminal (`stdio`): a start-up
// error before the line is opened is read by the caller, in the line's code
// page, with the colours a caller's terminal knows. The sysop's own session
// on the same setting is drawn in the sysop's glyphs from the first key wait.
TEST(SysopTerminal, AStartupErrorOnAStdioLineIsInTheCallersCodePage) {
  struct Case {
    const char* com1;
    std::string bullet, other;
  };
  for (const Case& c :
       {Case{"stdio", "\xFE ERROR", "\xE2\x96\xA0"}, Case{"stdio,utf8", "\xE2\x96\xA0 ERROR", "\xFE"}}) {
    SCOPED_TRACE(c.com1);
    std::string dir = MakeTempDir();
    PrepareBoard(dir);  // its drop file is nowhere
    TerminalDoor t = StartOnTerminal(dir, {"door.cfg"}, {{"DOORPC_COM1", c.com1}});
    EXPECT_EQ(Finish(t), 0);
    EXPECT_NE(t.output.find(c.bullet), std::string::npos) << t.output;
    EXPECT_EQ(t.output.find(c.other), std::string::npos);
    EXPECT_EQ(t.output.find("\x1b[0;9"), std::string::npos) << "bright colours as bold, never the 90s";
    close(t.master);
    close(t.slave);
  }
  std::string dir = MakeTempDir();
  PrepareBoard(dir);
  TerminalDoor t = StartOnTerminal(dir, {"door.cfg", "/L"}, {{"DOORPC_COM1", "stdio"}});
  ASSERT_TRUE(ReadUntil(t, "\xE2\x96\xA0 Please enter your name"));
  Type(t, "Ann\r4");
  EXPECT_EQ(Finish(t), 0);
  close(t.master);
  close(t.slave);
}

TEST(SysopTerminal, ATerminalThatHangsUpEndsTheDoor) {
  std::string dir = MakeTempDir();
  PrepareBoard(dir);
  TerminalDoor t = StartOnTerminal(dir);
  ASSERT_TRUE(ReadUntil(t, "Please enter your name"));
  close(t.master);
  int status = 0;
  pid_t ended = 0;
  // Up to 500 looks 10 ms apart, about five seconds. The result is kept so that 0, still running,
  // can be told from the reaped pid.
  for (int i = 0; i < 500 && (ended = waitpid(t.pid, &status, WNOHANG)) == 0; ++i) usleep(10000);
  if (ended == 0) kill(t.pid, SIGKILL);
  ASSERT_EQ(ended, t.pid) << "the door must not go on without its terminal";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(t.slave);
}

}  // namespace

// ---- a terminal that takes nothing -----------------------------------------------------------

namespace {

// The door with a caller on a socketpair, the sysop's terminal a
// pseudo-terminal and the key FIFO beside it.
struct WatchedCall {
  int master = -1, slave = -1;
  sysop::Remote caller;
  std::string drawn;  // what the terminal showed
};

// `shell`, when given, is the script COMSPEC names.
WatchedCall StartWatchedCall(const std::string& shell = "") {
  WatchedCall w;
  winsize size = {30, 100, 0, 0};
  EXPECT_EQ(openpty(&w.master, &w.slave, nullptr, nullptr, &size), 0);
  fcntl(w.master, F_SETFD, FD_CLOEXEC);
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::map<std::string, std::string> env = {{"DOORPC_CONSOLE", "terminal"},
                                            {"DOORPC_COM1", "fd:" + std::to_string(fds[1])},
                                            {"DOORPC_CLOCK", "start=12:00:00,rate=1"}};
  if (!shell.empty()) env["COMSPEC"] = ".\\SHELL.SH";
  w.caller.door = StartProgram(
      VEVIRERI_BIN, {"door.cfg"}, env,
      [&](const std::string& dir) {
        sysop::PrepareBoard(dir, sysop::DoorSysFor(38400, true));
        if (!shell.empty()) sysop::WriteScript(dir + "/shell.sh", shell);
      },
      w.slave, w.slave);
  close(fds[1]);
  w.caller.line = fds[0];
  EXPECT_TRUE(ReadFdUntil(w.caller.line, w.caller.seen, " Enter Selection"));
  EXPECT_TRUE(ReadFdUntil(w.master, w.drawn, "Enter Selection"));
  return w;
}

enum class Stall { kNeverRead, kXoff };

// The terminal takes nothing more: its reader stops (the buffers between are
// filled up to their last byte), or it is sent XOFF with IXON on.
void StallTerminal(WatchedCall& w, Stall stall) {
  if (stall == Stall::kXoff) {
    termios modes;
    tcgetattr(w.slave, &modes);
    modes.c_iflag |= IXON;
    tcsetattr(w.slave, TCSANOW, &modes);
    ASSERT_EQ(write(w.master, "\x13", 1), 1);
  }
  // A description of its own, so the door's stays as the door set it.
  int filler = open(ttyname(w.slave), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  std::string block(4096, '\0');  // nothing on the screen
  size_t filled = 0;
  for (int idle = 0; idle < 20 && filled < (64u << 20);) {
    ssize_t n = write(filler, block.data(), block.size());
    if (n > 0) {
      filled += static_cast<size_t>(n);
      idle = 0;
    } else {
      ++idle;
      usleep(5000);
    }
  }
  close(filler);
  ASSERT_LT(filled, 64u << 20) << "the terminal never filled";
}

void ResumeTerminal(WatchedCall& w, Stall stall) {
  if (stall == Stall::kXoff) {
    ASSERT_EQ(write(w.master, "\x11", 1), 1);
  }
}

// Whether the terminal, read again, comes to show rows 1-23 of the door's screen as they are.
bool TerminalCatchesUp(WatchedCall& w, double timeout_s = 20) {
  for (double waited = 0; waited < timeout_s; waited += 0.2) {
    ReadFdUntil(w.master, w.drawn, "\x01never", 0.2);
    vt::Screen terminal(true);
    for (char c : w.drawn) terminal.Put(static_cast<uint8_t>(c));
    Screen now = ReadScreen(w.caller.door);
    bool same = true;
    for (int row = 0; row < 23 && same; ++row)
      for (int column = 0; column < 80 && same; ++column) {
        uint8_t cell = now.cells[(row * 80 + column) * 2];
        same = terminal.chars[row][column] == (cell == 0 ? ' ' : cell);
      }
    if (same) return true;
  }
  return false;
}

void SearchModem(WatchedCall& w) {
  sysop::Send(w.caller, "2");
  sysop::ReadNew(w.caller, "Please Enter Key Word ");
  sysop::Send(w.caller, "modem\r");
  sysop::ReadNew(w.caller, "Press \"Q\" to continue");
}

// An ssh session that hangs, or Ctrl-S: the door goes on answering its caller;
// once the terminal reads again it catches up with the screen; and while it
// takes nothing, the sysop's F9 from the key FIFO or SIGTERM ends the door.
TEST(SysopTerminal, ATerminalThatTakesNothingHoldsNoWait) {
  struct Case {
    Stall stall;
    bool f9;  // else SIGTERM
  };
  for (const Case& c : {Case{Stall::kNeverRead, true}, Case{Stall::kNeverRead, false},
                        Case{Stall::kXoff, true}, Case{Stall::kXoff, false}}) {
    SCOPED_TRACE(std::string(c.stall == Stall::kXoff ? "XOFF" : "never read") +
                 (c.f9 ? ", F9" : ", SIGTERM"));
    WatchedCall w = StartWatchedCall();
    StallTerminal(w, c.stall);
    SearchModem(w);
    EXPECT_NE(w.caller.seen.find("A modulator-demodulator."), std::string::npos);

    // Read again, the terminal comes to show the screen as it is now, and goes on.
    ResumeTerminal(w, c.stall);
    EXPECT_TRUE(TerminalCatchesUp(w));
    sysop::Send(w.caller, "q");
    sysop::ReadNew(w.caller, " Enter Selection");
    sysop::Send(w.caller, "2");
    sysop::ReadNew(w.caller, "Please Enter Key Word ");
    EXPECT_TRUE(TerminalCatchesUp(w));

    StallTerminal(w, c.stall);
    sysop::Send(w.caller, "modem\r");
    sysop::ReadNew(w.caller, "Press \"Q\" to continue");
    if (c.f9)
      SendKeys(w.caller.door, sysop::kF9);
    else
      kill(w.caller.door.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(w.caller.door, 10), 0);
    close(w.caller.line);
    close(w.master);
    close(w.slave);
  }
}

// The caller hangs up while the sysop's shell has the terminal: the shell's
// screen says so at once; the door ends when the shell returns.
TEST(SysopTerminal, ACallerWhoHangsUpDuringTheShellIsSaidOnIt) {
  WatchedCall w = StartWatchedCall("echo ready\nread answer\n");
  SendKeys(w.caller.door, sysop::kAltD);
  ASSERT_TRUE(ReadFdUntil(w.master, w.drawn, "ready"));
  close(w.caller.line);
  EXPECT_TRUE(ReadFdUntil(w.master, w.drawn,
                          "\xE2\x96\xA0 The caller has hung up: the door ends when this program ends"));
  EXPECT_FALSE(HasEnded(w.caller.door));
  ASSERT_EQ(write(w.master, "\r", 1), 1);
  EXPECT_EQ(WaitForExit(w.caller.door), 0);
  close(w.master);
  close(w.slave);
}

}  // namespace
