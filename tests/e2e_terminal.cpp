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
#include <string>

#include "tests/e2e_support.h"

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

TerminalDoor StartOnTerminal(const std::string& dir) {
  TerminalDoor t;
  winsize size = {30, 100, 0, 0};
  EXPECT_EQ(openpty(&t.master, &t.slave, nullptr, nullptr, &size), 0);
  // Saved before the fork, while the door cannot have changed them yet.
  tcgetattr(t.slave, &t.before);
  t.pid = fork();
  if (t.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setsid();
    dup2(t.slave, 0);
    dup2(t.slave, 1);
    dup2(t.slave, 2);
    // A copy of the master left open in the child would keep the terminal alive after the test
    // closes its own, and no hang-up would come.
    close(t.master);
    unsetenv("DOORPC_CONSOLE");
    unsetenv("DOORPC_VIDEO");
    unsetenv("DOORPC_KEYBOARD");
    execl(VEVIRERI_BIN, VEVIRERI_BIN, "door.cfg", "/L", nullptr);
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
