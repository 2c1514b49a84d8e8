// The DOS shell (Alt-D), end to end: what the caller and the local screen
// show, the command processor from COMSPEC on a headless node's
// pseudo-terminal and on the sysop's terminal, its failures, end signals.
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "tests/e2e_sysop.h"

namespace {

using namespace sysop;

const std::string kYellow = "\x1b[0;1;33;40m", kGrey = "\x1b[0;37;40m";
const std::string kNotice =
    kYellow + kGrey + "\r\n" + kYellow + "Your sysop has dropped to DOS....." + kGrey + "\r\n" + kYellow;
const std::string kTypeExit = "Type EXIT to return to the door.....";

// COMSPEC as a DOS path from the door's directory: the board's own script.
const std::map<std::string, std::string> kScriptShell = {{"COMSPEC", ".\\SHELL.SH"}};

std::function<void(const std::string&)> Script(const std::string& body) {
  return [body](const std::string& dir) { WriteScript(dir + "/shell.sh", body); };
}

bool FileThere(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool AnyRowIs(Program& door, const std::string& text) {
  return WaitForScreen(door, [&](const Screen& s) {
    for (int row = 1; row <= 23; ++row)
      if (s.RowTrimmed(row) == text) return true;
    return false;
  });
}

TEST(DosShell, CallerSeesTheNoticeThenTheScreenAgainAndWhatItTypedWaits) {
  Remote r =
      StartRemote(38400, true, kScriptShell,
                  Script("echo \"in the shell with $# words\"\npwd > ran.txt\nread answer\ncd /\nexit 5\n"));
  Screen before = ReadScreen(r.door);
  SendKeys(r.door, kAltD);
  EXPECT_EQ(ReadNew(r, kNotice), kNotice);
  EXPECT_TRUE(WaitForRowText(r.door, 1, kTypeExit));
  EXPECT_TRUE(WaitForRowText(r.door, 2, "in the shell with 0 words"))
      << "the program's output, on the local screen";
  EXPECT_EQ(ReadScreen(r.door).Attr(1, 1), 0x07);
  Send(r, "4");  // the caller's choice waits for the door
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  SendKeys(r.door, "\r");  // the script's read: keys reach the program
  std::string after = ReadNew(r, "Returning to The Test Board");
  EXPECT_EQ(after.find(kTypeExit), std::string::npos) << "local only";
  EXPECT_EQ(after.find("in the shell"), std::string::npos) << "nothing of the program reaches the caller";
  EXPECT_EQ(after.find("\x1b[2J\x1b[H" + RepaintBytes(before, true)), after.find("\x1b[2J\x1b[H"))
      << "clear, then rows 1-23";
  EXPECT_NE(after.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(WaitForExit(r.door), 0);
  EXPECT_EQ(ReadFile(r.door.dir + "/ran.txt"), r.door.dir + "\n")
      << "the program starts in the door's directory";
  close(r.line);
}

// The caller's socket closes while the sysop is in the shell: the shell's
// window says so at once, the shell runs on, and the door ends when it returns.
TEST(DosShell, ACallerWhoHangsUpMeanwhileIsSaidAtOnce) {
  const std::string gone = "\xFE The caller has hung up: the door ends when this program ends (EXIT).";
  Remote r =
      StartRemote(38400, true, kScriptShell, Script("echo ready\nread answer\necho after > after.txt\n"));
  SendKeys(r.door, kAltD);
  ASSERT_TRUE(WaitForRowText(r.door, 2, "ready"));
  Send(r, "2");  // typed before the hang-up: still unread when it comes
  close(r.line);
  EXPECT_TRUE(AnyRowIs(r.door, gone));
  EXPECT_FALSE(HasEnded(r.door)) << "the shell is the sysop's until it returns";
  SendKeys(r.door, "\r");
  EXPECT_EQ(WaitForExit(r.door), 0);
  EXPECT_EQ(ReadFile(r.door.dir + "/after.txt"), "after\n");
}

// Both adapters: the copy is taken from B800h, or B000h in mode 7.
TEST(DosShell, LocalScreenComesBackAsItWas) {
  for (const char* mode : {"3", "7"}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    std::map<std::string, std::string> env = kScriptShell;
    env["DOORPC_VIDEOMODE"] = mode;
    Program door = StartLocal(env, Script("touch ran\nexit 0\n"));
    Screen before = ReadScreen(door);
    SendKeys(door, kF6 + kAltD);
    for (int i = 0; i < 500 && !FileThere(door.dir + "/ran"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(WaitForScreen(door, [&](const Screen& s) {
      return Rows1To23(s) == Rows1To23(before) && s.Text(66, 25, 14) == "Time Left : 55";
    })) << "rows 1-23 as before, the status line redrawn";
    SendKeys(door, "4");
    EXPECT_EQ(WaitForExit(door), 0);
  }
}

TEST(DosShell, ComspecThatCannotStartReturnsAtOnce) {
  Remote r = StartRemote(38400, true, {{"COMSPEC", "C:\\NO\\SUCH\\SHELL"}});
  Screen before = ReadScreen(r.door);
  SendKeys(r.door, kAltD);
  std::string after = ReadNew(r, RepaintBytes(before, true));
  EXPECT_EQ(after.find(kNotice), 0u);
  EXPECT_NE(after.find("\x1b[2J\x1b[H" + RepaintBytes(before, true)), std::string::npos);
  EXPECT_TRUE(WaitForScreen(r.door, [&](const Screen& s) { return Rows1To23(s) == Rows1To23(before); }));
  Send(r, "4");
  EXPECT_EQ(WaitForExit(r.door), 0);
  close(r.line);
}

TEST(DosShell, RemovedDirectoryEndsTheDoorWithItsDosError) {
  Program door = StartLocal(kScriptShell, Script("rm -rf \"$PWD\"\n"));
  SendKeys(door, kAltD);
  EXPECT_EQ(WaitForExit(door), 3) << "path not found";
}

// No sysop terminal: the command processor runs on a pseudo-terminal shown
// on the local screen, with keys from the key FIFO.
TEST(DosShell, HeadlessShellOnThePseudoTerminal) {
  for (const std::string leave : {"exit\r", "\x04"}) {
    SCOPED_TRACE(::testing::PrintToString(leave));
    Program door = StartLocal({{"COMSPEC", "/bin/sh"}, {"PS1", "C> "}});
    SendKeys(door, kAltD);
    EXPECT_TRUE(WaitForRowText(door, 1, kTypeExit));
    EXPECT_TRUE(WaitForScreen(door, [](const Screen& s) { return s.RowTrimmed(2) != ""; })) << "a prompt";
    SendKeys(door, "echo $((6 * 7))\r");
    EXPECT_TRUE(AnyRowIs(door, "42"));
    int answer_row = 0;
    for (int row = 1; row <= 23; ++row)
      if (ReadScreen(door).RowTrimmed(row) == "42") answer_row = row;
    // The video file's state after the cells (0-based column and row): the
    // cursor stands after the next prompt, below the answer.
    EXPECT_TRUE(WaitForScreen(door, [&](const Screen&) {
      std::string video = ReadFile(door.video_path);
      return video.size() > 4007 && video[4006] == 3 && video[4007] == answer_row;
    })) << "the cursor as a watcher sees it";
    SendKeys(door, leave);
    EXPECT_TRUE(WaitForRowText(door, 11, " Enter Selection")) << "back in the door";
    SendKeys(door, "4");
    EXPECT_EQ(WaitForExit(door), 0);
  }
}

TEST(DosShell, EndSignalEndsTheDoorAndTheShell) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    Program door = StartLocal(kScriptShell, Script("echo $$ > shell.pid\nexec sleep 30\n"));
    SendKeys(door, kAltD);
    std::string pid_text;
    for (int i = 0; i < 500 && (pid_text = ReadFile(door.dir + "/shell.pid")).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t shell = static_cast<pid_t>(std::atoi(pid_text.c_str()));
    ASSERT_GT(shell, 0);
    auto sent = std::chrono::steady_clock::now();
    kill(door.pid, sig);
    EXPECT_EQ(WaitForExit(door, 5), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 1.5);
    EXPECT_TRUE(kill(shell, 0) != 0 && errno == ESRCH) << "the shell went with the door";
    EXPECT_EQ(ReadScreen(door).RowTrimmed(24), "") << "the exit procedure ran";
  }
}

// The pids a script noted in `file`, one a line, once `count` are there;
// `meanwhile` runs between the looks.
std::vector<pid_t> NotedPids(const std::string& file, size_t count, const std::function<void()>& meanwhile) {
  std::vector<pid_t> pids;
  for (int i = 0; i < 500 && pids.size() < count; ++i) {
    pids.clear();
    std::istringstream in(ReadFile(file));
    for (long pid; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
    if (pids.size() < count) meanwhile();
  }
  return pids;
}

// Gone, or a zombie that nobody has reaped yet.
bool Ended(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t name_end = stat.rfind(')');
  return name_end != std::string::npos && stat.compare(name_end, 3, ") Z") == 0;
}

bool EndsSoon(pid_t pid) {
  for (int i = 0; i < 200 && !Ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Ended(pid);
}

// The shell's background jobs: one in the shell's own group, one in a group of
// its own as an interactive shell makes it, one of those that ignores the
// hang-up (nohup), and one its own job started.
const char kShellWithJobs[] =
    "sleep 300 & echo $! >> jobs.pid\n"
    "set -m\n"
    "sleep 300 & echo $! >> jobs.pid\n"
    "sh -c 'trap \"\" HUP; exec sleep 300' & echo $! >> jobs.pid\n"
    "sh -c 'sleep 300 & echo $! >> jobs.pid; wait' &\n"
    "wait\n";

// A hang-up while the sysop's shell runs ends every process the shell
// started, also the jobs in groups of their own and those that ignore it.
TEST(DosShell, EndSignalEndsEveryProcessTheShellStarted) {
  for (int sig : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    Program door = StartLocal(kScriptShell, Script(kShellWithJobs));
    SendKeys(door, kAltD);
    std::vector<pid_t> jobs = NotedPids(door.dir + "/jobs.pid", 4,
                                        [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    ASSERT_EQ(jobs.size(), 4u);
    for (pid_t job : jobs) KillAtEnd(job);
    kill(door.pid, sig);
    EXPECT_EQ(WaitForExit(door, 5), 0);
    for (pid_t job : jobs) EXPECT_TRUE(EndsSoon(job)) << "job " << job << " still runs";
  }
}

TEST(DosShell, DuringSplitChatTheChatScreenComesBack) {
  Remote r = StartRemote(38400, true, kScriptShell, Script("exit 0\n"));
  SendKeys(r.door, kF10 + "hi");
  ReadNew(r, "hi");
  ASSERT_TRUE(
      WaitForScreen(r.door, [](const Screen& s) { return ShowsChatBanner(s) && s.RowTrimmed(1) == "hi"; }));
  Screen chat = ReadScreen(r.door);
  SendKeys(r.door, kAltD);
  std::string after = ReadNew(r, RepaintBytes(chat, true));
  EXPECT_EQ(after.find(kNotice), 0u);
  EXPECT_NE(after.find("\x1b[2J\x1b[H" + RepaintBytes(chat, true)), std::string::npos);
  SendKeys(r.door, "x");
  EXPECT_TRUE(WaitForScreen(r.door, [](const Screen& s) {
    return ShowsChatBanner(s) && s.RowTrimmed(1) == "hix" && s.Attr(3, 1) == 0x0F;
  })) << "chat goes on where it was";
  SendKeys(r.door, kF9);
  EXPECT_EQ(WaitForExit(r.door), 0);
  close(r.line);
}

// The door on a pseudo-terminal as a sysop runs it at the console, at its
// menu, with COMSPEC the board's script `body`.
struct TerminalDoor {
  std::string dir;
  int master = -1, slave = -1;  // the test keeps the slave open to read the terminal's modes
  pid_t pid = -1;
  std::string out;
  termios before;
};

bool ComesAfter(TerminalDoor& t, size_t from, const std::string& text) {
  for (int i = 0; i < 500 && t.out.find(text, from) == std::string::npos; ++i)
    ReadFdUntil(t.master, t.out, "\x01never", 0.01);
  return t.out.find(text, from) != std::string::npos;
}

void Type(TerminalDoor& t, const std::string& keys) {
  ASSERT_EQ(write(t.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

TerminalDoor StartOnTerminal(const std::string& body) {
  TerminalDoor t;
  t.dir = MakeTempDir();
  PrepareBoard(t.dir, "");
  WriteScript(t.dir + "/shell.sh", body);
  winsize size = {25, 80, 0, 0};
  EXPECT_EQ(openpty(&t.master, &t.slave, nullptr, nullptr, &size), 0);
  tcgetattr(t.slave, &t.before);
  t.pid = fork();
  if (t.pid == 0) {
    if (chdir(t.dir.c_str()) != 0) _exit(127);
    setsid();
    ioctl(t.slave, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(t.slave, fd);
    close(t.master);
    unsetenv("DOORPC_CONSOLE");
    unsetenv("DOORPC_VIDEO");
    unsetenv("DOORPC_KEYBOARD");
    setenv("COMSPEC", ".\\SHELL.SH", 1);
    setenv("DOORPC_CLOCK", "start=12:00:00,rate=1", 1);
    execl(VEVIRERI_BIN, VEVIRERI_BIN, "door.cfg", "/L", nullptr);
    _exit(127);
  }
  KillAtEnd(t.pid);
  EXPECT_TRUE(ComesAfter(t, 0, "name: "));
  Type(t, "Ann\r");
  EXPECT_TRUE(ComesAfter(t, 0, "Selection"));
  return t;
}

// The door's exit status, once it has ended (-1 when it did not within 5 s).
int Finish(TerminalDoor& t) {
  int status = -1;
  for (int i = 0; i < 500 && waitpid(t.pid, &status, WNOHANG) == 0; ++i)
    ReadFdUntil(t.master, t.out, "\x01never", 0.01);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The terminal's modes as the door found them: the door gave it back.
void ExpectModesAsBefore(TerminalDoor& t) {
  termios after;
  ASSERT_EQ(tcgetattr(t.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, t.before.c_lflag);
  EXPECT_EQ(after.c_iflag, t.before.c_iflag);
  EXPECT_EQ(after.c_oflag, t.before.c_oflag);
  close(t.master);
  close(t.slave);
}

// The sysop's terminal: the program gets it in the modes it had before the
// door started, and the door takes it back raw and redraws its view.
TEST(DosShell, OnTheSysopsTerminal) {
  TerminalDoor t = StartOnTerminal("stty -a > modes.txt\nexit 0\n");
  size_t before_shell = t.out.size();
  Type(t,
       "\x1b"
       "d");  // Alt-D as a terminal sends it
  for (int i = 0; i < 500 && ReadFile(t.dir + "/modes.txt").empty(); ++i)
    ReadFdUntil(t.master, t.out, "\x01never", 0.01);
  std::string modes = ReadFile(t.dir + "/modes.txt");
  EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
  EXPECT_NE(modes.find(" echo "), std::string::npos) << modes;
  EXPECT_NE(t.out.find("\x1b[0m\x1b[2;1H\x1b[?25h", before_shell), std::string::npos)
      << "the program starts below the notice, in the terminal's colours";
  size_t handed_back = t.out.find("\x1b[?25h", before_shell);
  ASSERT_TRUE(ComesAfter(t, handed_back, "\x1b[0m\x1b[2J")) << "the view drawn again in full";
  ASSERT_TRUE(ComesAfter(t, t.out.find("\x1b[0m\x1b[2J", handed_back), "Selection"));
  EXPECT_EQ(tcgetpgrp(t.master), t.pid) << "the door's group is the terminal's foreground again";
  Type(t, "4");  // raw again: one key without Enter
  EXPECT_EQ(Finish(t), 0);
  ExpectModesAsBefore(t);
}

// The same on the sysop's terminal, whose session is the sysop's own: the
// shell's jobs go with it.
TEST(DosShell, EndSignalOnTheSysopsTerminalEndsTheShellsJobs) {
  TerminalDoor t = StartOnTerminal(kShellWithJobs);
  Type(t,
       "\x1b"
       "d");
  std::vector<pid_t> jobs =
      NotedPids(t.dir + "/jobs.pid", 4, [&] { ReadFdUntil(t.master, t.out, "\x01never", 0.01); });
  ASSERT_EQ(jobs.size(), 4u);
  for (pid_t job : jobs) KillAtEnd(job);
  kill(t.pid, SIGHUP);
  EXPECT_EQ(Finish(t), 0);
  for (pid_t job : jobs) EXPECT_TRUE(EndsSoon(job)) << "job " << job << " still runs";
  ExpectModesAsBefore(t);
}

// A shell's output without end (`yes`) drawn on the local screen: the door
// still serves the sysop's keys (Ctrl-C reaches the program) and an end
// signal ends it within a second.
TEST(DosShell, AFloodOfTheShellsOutputLeavesTheDoorServed) {
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "Ctrl-C");
    Program door = StartLocal(kScriptShell, Script("exec yes\n"));
    SendKeys(door, kAltD);
    ASSERT_TRUE(WaitForRowText(door, 23, "y"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the flood well under way
    auto sent = std::chrono::steady_clock::now();
    if (by_signal) {
      kill(door.pid, SIGTERM);
      EXPECT_EQ(WaitForExit(door, 15), 0);
    } else {
      SendKeys(door, "\x03");
      EXPECT_TRUE(WaitForRowText(door, 11, " Enter Selection", 15)) << "back in the door";
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 1.5);
    StopProgram(door);
  }
}

// An end signal while the shell has the sysop's terminal: the shell is hung
// up, the door ends through its exit procedure, the terminal is as it was.
TEST(DosShell, EndSignalOnTheSysopsTerminal) {
  TerminalDoor t = StartOnTerminal("echo $$ > shell.pid\nexec sleep 30\n");
  Type(t,
       "\x1b"
       "d");
  std::string pid_text;
  for (int i = 0; i < 500 && (pid_text = ReadFile(t.dir + "/shell.pid")).empty(); ++i)
    ReadFdUntil(t.master, t.out, "\x01never", 0.01);
  pid_t shell = static_cast<pid_t>(std::atoi(pid_text.c_str()));
  ASSERT_GT(shell, 0);
  EXPECT_EQ(tcgetpgrp(t.master), shell) << "the shell's own group has the terminal meanwhile";
  auto sent = std::chrono::steady_clock::now();
  kill(t.pid, SIGTERM);
  EXPECT_EQ(Finish(t), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 1.5);
  EXPECT_TRUE(kill(shell, 0) != 0 && errno == ESRCH) << "the shell went with the door";
  ExpectModesAsBefore(t);
}

}  // namespace
