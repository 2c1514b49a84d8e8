// The door as boards on Linux start it: DOOR32.SYS naming the caller's
// socket, a hang-up on the caller's own socket while the board keeps a copy
// of it, and the sysop's log of start-up errors and session ends. The real
// door on a one-entry dictionary; the caller on a socketpair or on pipes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace {

const std::string kPrompt = " Enter Selection";
const std::string kIac = "\xFF";

// DOOR32.SYS as Synchronet writes it for a socket door, with `handle` on line 2.
std::string Door32Sys(const std::string& comm_type, int handle) {
  return comm_type + "\n" + std::to_string(handle) +
         "\n38400\nSynchronet BBS for Linux  Version 3.22a\n5\nJane Q Public\nJane Doe\n50\n45\n1\n3\n";
}

struct Board {
  std::string type;       // configuration line 1
  std::string file_name;  // in the node directory
  std::string content;
};

void PrepareBoard(const std::string& dir, const Board& board) {
  mkdir((dir + "/node1").c_str(), 0700);
  mkdir((dir + "/dict").c_str(), 0700);
  WriteFile(dir + "/dict/comms.dic", "^MODEM\r\n*MODEM\r\nA modulator-demodulator.\r\n");
  WriteFile(dir + "/dict/commsdic.fil", EmptyIndex());
  if (!board.file_name.empty()) WriteFile(dir + "/node1/" + board.file_name, board.content);
  WriteFile(dir + "/door.cfg",
            DoorConfig({board.type, dir + "/node1", "The Test Board", "Sam Sysop", "0", "", "dict"}, "\n"));
}

// The door's standard error into the file `log` of its directory.
std::function<void()> StderrTo(const std::string& path) {
  return [path] {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  };
}

Program StartBoardDoor(const Board& board, std::map<std::string, std::string> env, int in = -1, int out = -1,
                       const std::function<void()>& in_child = nullptr,
                       const std::string& config = "door.cfg", int rate = 100) {
  env["DOORPC_CLOCK"] = "start=12:00:00,rate=" + std::to_string(rate);
  return StartProgram(
      VEVIRERI_BIN, {config}, env, [&](const std::string& dir) { PrepareBoard(dir, board); }, in, out,
      in_child);
}

// A socketpair: the caller's end for the test (closed on exec), the door's end inherited.
struct Pair {
  int caller = -1, door = -1;
};
Pair SocketPair() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  return {fds[0], fds[1]};
}

void Send(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// Everything `fd` holds now, without waiting.
std::string Pending(int fd) {
  std::string seen;
  ReadFdUntil(fd, seen, std::string(1, '\0') + "never", 0.05);
  return seen;
}

// Whether the peer of `fd` closed its side within `timeout_s` (what came before is dropped).
bool SeesEndOfFile(int fd, double timeout_s) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
  return false;
}

// The 52-line DOOR.SYS with a password hash that holds a Ctrl-Z, as a board
// that writes the hash's raw bytes on line 14 may.
std::string DoorSysCutOnLine14() {
  std::string text = DropFileFixture("door52.sys");
  size_t at = text.find("SECRET");
  return text.replace(at, 6,
                      "\x9C\x1A\x0F"
                      "e");
}

// A DOOR.SYS fixture with `node` on line 4 and the caller's name `name` (when given) on line 10.
std::string DoorSysOfNode(const std::string& fixture, int node, const std::string& name = "") {
  std::istringstream in(DropFileFixture(fixture));
  std::string text;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::string end = !line.empty() && line.back() == '\r' ? "\r" : "";
    if (number == 4) line = std::to_string(node) + end;
    if (number == 10 && !name.empty()) line = name + end;
    text += line + "\n";
  }
  return text;
}

std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    size_t colon = line.find("]: ");
    EXPECT_EQ(line.compare(0, 9, "vevireri["), 0) << line;
    lines.push_back(colon == std::string::npos ? line : line.substr(colon + 3));
  }
  return lines;
}

// ---- DOOR32.SYS: the caller's socket ------------------------------------------------------

// The handle on line 2 is the caller's line unless the sysop wired COM1; a
// handle of the standard streams, -1 or a local call leaves them the line.
TEST(BoardDoor32, TheHandleIsTheCallersLineUnlessTheSysopWiredIt) {
  struct Case {
    const char* what;
    const char* comm_type;
    bool handle_is_socket;  // else -1
    const char* com1;       // "" for no setting
    bool on_socket;         // else on the standard streams
    bool telnet;
  };
  const Case cases[] = {
      {"telnet caller, no setting", "2", true, "", true, false},
      {"serial caller, no setting", "1", true, "", true, false},
      {"handed, with the door's telnet", "2", true, "handed,telnet", true, true},
      {"the sysop's setting holds", "2", true, "stdio", false, false},
      {"handle -1: the standard streams", "2", false, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair = SocketPair();
    int to_door[2], from_door[2];
    ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
    std::map<std::string, std::string> env;
    if (*c.com1) env["DOORPC_COM1"] = c.com1;
    Board board{"DOOR32", "door32.sys", Door32Sys(c.comm_type, c.handle_is_socket ? pair.door : -1)};
    Program door = StartBoardDoor(board, env, to_door[0], from_door[1]);
    close(pair.door);
    close(to_door[0]);
    close(from_door[1]);
    int line = c.on_socket ? pair.caller : from_door[0];
    int keys = c.on_socket ? pair.caller : to_door[1];
    std::string seen;
    EXPECT_TRUE(ReadFdUntil(line, seen, kPrompt));
    EXPECT_EQ(seen.compare(0, 1, kIac) == 0, c.telnet) << "telnet's offers first on a telnet line only";
    EXPECT_EQ(Pending(c.on_socket ? from_door[0] : pair.caller), "") << "output on the other side too";
    EXPECT_TRUE(WaitForRowText(door, 24, "Jane Q Public", 1));
    Send(keys, "4");
    EXPECT_TRUE(ReadFdUntil(line, seen, "Returning to The Test Board"));
    EXPECT_EQ(WaitForExit(door), 0);
    for (int fd : {pair.caller, to_door[1], from_door[0]}) close(fd);
    StopProgram(door);
  }
}

// A handle that is not the caller's connected socket or terminal (of 3 or
// more; with `handed`, any) ends the start with a message naming it, seen on
// the local screen and in the sysop's log, exit code 0. A terminal handle
// is the line.
TEST(BoardDoor32, AHandleThatIsNoCallersLineIsAStartUpError) {
  constexpr int kAt = 10;  // where the case puts its descriptor in the door
  struct Case {
    const char* what;
    int handle;
    const char* com1;
    int (*make)();  // in the door's process before it starts: a descriptor to put at kAt, or -1
    const char* is;
  };
  const Case cases[] = {
      {"a regular file", kAt, "", [] { return open("door.cfg", O_RDONLY); }, "a regular file"},
      {"a pipe", kAt, "",
       [] {
         int fds[2];
         return pipe(fds) == 0 ? fds[0] : -1;
       },
       "a pipe"},
      {"a closed number", 200, "", nullptr, "not open"},
      {"the largest number", 2147483647, "", nullptr, "not open"},
      {"the door's own file", 3, "", nullptr, "one of the door's own files"},
      {"a listening TCP socket", kAt, "",
       [] {
         int fd = socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in at = {};
         at.sin_family = AF_INET;
         at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd, 1) != 0) return -1;
         return fd;
       },
       "a listening socket"},
      {"a UDP socket", kAt, "", [] { return socket(AF_INET, SOCK_DGRAM, 0); }, "a datagram socket"},
      {"handed, -1", -1, "handed", nullptr, "no descriptor"},
      {"handed, the standard input", 0, "handed", nullptr, "a device that is not a terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log = MakeTempDir() + "/log";
    std::map<std::string, std::string> env = {{"DOORPC_LOG", "stderr"}};
    if (*c.com1) env["DOORPC_COM1"] = c.com1;
    auto make = c.make;
    Program door =
        StartBoardDoor({"DOOR32", "door32.sys", Door32Sys("2", c.handle)}, env, -1, -1, [log, make] {
          StderrTo(log)();
          for (int fd = 3; fd < 1024; ++fd) close(fd);  // stdin is /dev/null
          if (make) dup2(make(), kAt);
        });
    EXPECT_EQ(WaitForExit(door), 0);
    std::string dir = door.dir;
    for (char& ch : dir)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_EQ(LogLines(log),
              std::vector<std::string>{"start-up error: node=3 config=door.cfg: ERROR: " + dir +
                                       "/NODE1\\\\DOOR32.SYS names handle " + std::to_string(c.handle) +
                                       " for the caller, which is " + c.is + "!"});
    StopProgram(door);
  }
}

// A terminal the board hands over (a serial device, or a terminal it pumps)
// is the caller's line, as a socket is.
TEST(BoardDoor32, ATerminalHandleIsTheLine) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  Program door = StartBoardDoor({"DOOR32", "door32.sys", Door32Sys("1", terminal)}, {});
  close(terminal);
  std::string seen;
  EXPECT_TRUE(ReadFdUntil(master, seen, kPrompt));
  Send(master, "4");
  EXPECT_TRUE(ReadFdUntil(master, seen, "Returning to The Test Board"));
  EXPECT_EQ(WaitForExit(door), 0);
  close(master);
  StopProgram(door);
}

// comm type 0 is a local call: no port is opened, whatever the handle.
TEST(BoardDoor32, ALocalCallOpensNoPort) {
  Pair pair = SocketPair();
  Program door = StartBoardDoor({"DOOR32", "DOOR32.SYS", Door32Sys("0", pair.door)}, {});
  close(pair.door);
  EXPECT_TRUE(WaitForScreen(door, [](const Screen& s) {
    for (int row = 1; row <= 23; ++row)
      if (s.Row(row).find(kPrompt) != std::string::npos) return true;
    return false;
  }));
  EXPECT_EQ(Pending(pair.caller), "");
  SendKeys(door, "4");
  EXPECT_EQ(WaitForExit(door), 0);
  close(pair.caller);
}

// ---- hang-up on the caller's own socket -------------------------------------------------------

// The board keeps its own copy of the socket it handed over (as a board's
// process holds it open): menu 5 still disconnects the caller at once.
TEST(BoardHangUp, TheCallersOwnSocketIsDisconnectedWhileTheBoardHoldsACopy) {
  struct Case {
    const char* what;
    bool through_door32;  // else DOORPC_COM1=fd:N
  };
  for (const Case& c : {Case{"fd:N", false}, Case{"DOOR32.SYS's handle", true}}) {
    SCOPED_TRACE(c.what);
    Pair pair = SocketPair();
    Board board = c.through_door32 ? Board{"DOOR32", "door32.sys", Door32Sys("2", pair.door)}
                                   : Board{"GAP", "DOOR.SYS", DropFileFixture("door52.sys")};
    std::map<std::string, std::string> env;
    if (!c.through_door32) env["DOORPC_COM1"] = "fd:" + std::to_string(pair.door);
    Program door = StartBoardDoor(board, env);
    // pair.door stays open here: the board's copy.
    std::string seen;
    ASSERT_TRUE(ReadFdUntil(pair.caller, seen, kPrompt));
    Send(pair.caller, "5");
    EXPECT_TRUE(SeesEndOfFile(pair.caller, 5)) << "the caller is still connected";
    EXPECT_EQ(WaitForExit(door), 0);
    close(pair.caller);
    close(pair.door);
    StopProgram(door);
  }
}

// ---- the wrapper for a short command line ------------------------------------------------------

// vevireri-watched names the node's video file and key FIFO from the node
// number, and passes the node on; a node word that is no number starts
// nothing, --help says how to use it.
TEST(BoardWrapper, TheNodeNamesTheWatchedFiles) {
  struct Case {
    const char* node;
    int exit_code;
    bool watched;
  };
  for (const Case& c : {Case{"7", 0, true}, Case{"7/../x", 2, false}, Case{"", 2, false}}) {
    SCOPED_TRACE(c.node);
    std::string watch_dir = MakeTempDir();
    Program door = StartProgram(
        VEVIRERI_WATCHED_BIN, {c.node, "door.cfg"}, {{"VEVIRERI_WATCH_DIR", watch_dir}},
        [](const std::string& dir) {
          PrepareBoard(dir, {"GAP", "DOOR.SYS", DoorSysOfNode("door_local.sys", 7)});
        },
        -1, -1,
        [] {
          unsetenv("DOORPC_VIDEO");
          unsetenv("DOORPC_KEYBOARD");
        });
    door.video_path = watch_dir + "/node7.video";
    if (c.watched) {
      EXPECT_TRUE(WaitForRowText(door, 25, "Time Left :"));
      int keys = open((watch_dir + "/node7.keys").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(keys, 0);
      Send(keys, "4");
      close(keys);
    }
    EXPECT_EQ(WaitForExit(door), c.exit_code);
    struct stat st;
    EXPECT_EQ(stat(door.video_path.c_str(), &st) == 0, c.watched);
  }
  Program help = StartProgram(VEVIRERI_WATCHED_BIN, {"--help"}, {}, nullptr);
  EXPECT_EQ(WaitForExit(help), 0);
}

// ---- the sysop's log ----------------------------------------------------------------------------

// Each start-up error is one line: the message as UTF-8 without its bullet,
// the configuration as named, the node.
TEST(SysopLog, EachStartUpErrorIsOneLineWithTheConfigurationAndTheNode) {
  struct Case {
    const char* what;
    Board board;
    std::string config;  // as named on the command line
    std::string line;    // {dir} stands for the door's directory, upper-cased
  };
  const Case cases[] = {
      {"no configuration",
       {"GAP", "", ""},
       "missing.cfg",
       "start-up error: node=1 config=missing.cfg: ERROR: Unable to open file 'missing.cfg'!"},
      {"no drop file",
       {"GAP", "", ""},
       "door.cfg",
       "start-up error: node=1 config=door.cfg: ERROR: {dir}/NODE1\\\\DOOR.SYS not found!"},
      {"a DOOR32.SYS without its node",
       {"DOOR32", "door32.sys", "2\n-1\n38400\nBBS\n5\nJane\nJane\n50\n45\n1\n"},
       "door.cfg",
       "start-up error: node=1 config=door.cfg: ERROR reading from file: {dir}/NODE1\\\\DOOR32.SYS!"},
      {"a DOOR.SYS cut by a Ctrl-Z in its password",
       {"GAP", "DOOR.SYS", DoorSysCutOnLine14()},
       "door.cfg",
       "start-up error: node=3 config=door.cfg: ERROR: {dir}/NODE1\\\\DOOR.SYS was cut short at line 14!"},
      {"an unknown type",
       {"QBBS", "", ""},
       "door.cfg",
       "start-up error: node=1 config=door.cfg: Error in configuration--invalid BBS type 'QBBS'!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log = MakeTempDir() + "/log";
    Program door = StartBoardDoor(c.board, {{"DOORPC_LOG", "stderr"}}, -1, -1, StderrTo(log), c.config);
    EXPECT_EQ(WaitForExit(door), 0);
    std::string dir = door.dir;
    for (char& ch : dir)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    std::string want = c.line;
    if (want.find("{dir}") != std::string::npos) want.replace(want.find("{dir}"), 5, dir);
    EXPECT_EQ(LogLines(log), std::vector<std::string>{want});
  }
}

// A session's end: the node, the minutes, how it ended, the counts and the
// caller's name, control bytes escaped. The caller's keys come on a clock at
// the real rate, the endings by time on one a hundred times as fast.
TEST(SysopLog, ASessionsEndSaysHowItEnded) {
  struct Case {
    const char* what;
    std::string keys;  // from the caller, after the menu
    std::string sysop_keys;
    int rate;
    const char* minutes_left;  // DOOR.SYS line 19
    std::string line;
  };
  const std::string f9 = ExtendedKey(0x43);
  const std::string name = " caller=\"Jane \\x07\\\\Doe\"";
  const Case cases[] = {
      {"the caller's choice after a search, a miss and an entry",
       "2modem\rq2nothing\r3new\rynw\rytext\r.\r 4", "", 1, "45",
       "session end: node=3 minutes=0 ended=caller searched=2 missed=1 submitted=1" + name},
      {"hang-up", "5", "", 1, "45",
       "session end: node=3 minutes=0 ended=hang-up searched=0 missed=0 submitted=0" + name},
      {"F9 during a submission keeps the entry", "3half\ry", f9, 1, "45",
       "session end: node=3 minutes=0 ended=F9 searched=0 missed=0 submitted=1" + name},
      {"carrier", "", "", 1, "45",
       "session end: node=3 minutes=0 ended=carrier searched=0 missed=0 submitted=0" + name},
      {"idle", "1", "", 100, "45",
       "session end: node=3 minutes=3 ended=idle searched=0 missed=0 submitted=0" + name},
      {"time, while a key word is typed (no search yet)", "2", "", 100, "1",
       "session end: node=3 minutes=1 ended=time searched=0 missed=0 submitted=0" + name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair = SocketPair();
    std::vector<std::string> lines;
    std::istringstream in(DropFileFixture("door52.sys"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    lines[9] = "Jane \a\\Doe";
    lines[18] = c.minutes_left;
    std::string drop;
    for (const std::string& line : lines) drop += line + "\n";
    std::string log = MakeTempDir() + "/log";
    Program door =
        StartBoardDoor({"GAP", "DOOR.SYS", drop},
                       {{"DOORPC_LOG", "stderr"}, {"DOORPC_COM1", "fd:" + std::to_string(pair.door)}}, -1, -1,
                       StderrTo(log), "door.cfg", c.rate);
    close(pair.door);
    std::string seen;
    ASSERT_TRUE(ReadFdUntil(pair.caller, seen, kPrompt));
    for (char key : c.keys) {
      Send(pair.caller, std::string(1, key));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!c.sysop_keys.empty()) {
      ASSERT_TRUE(ReadFdUntil(pair.caller, seen, "Please Enter its abbreviation"));
      SendKeys(door, c.sysop_keys);
    }
    if (c.keys.empty()) close(pair.caller), pair.caller = -1;
    EXPECT_EQ(WaitForExit(door, 30), 0);
    EXPECT_EQ(LogLines(log), std::vector<std::string>{c.line});
    if (pair.caller >= 0) close(pair.caller);
    StopProgram(door);
  }
}

// Whether a log daemon takes datagrams at /dev/log here.
bool SystemLogListens() {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  bool listens = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return listens;
}

// A caller's name with double quotes and backslashes in it (DOOR32.SYS
// takes it as the board wrote it) stays inside its quoted value: it adds no
// field of its own to the session's line. Where the host has no system log
// (a container without a log daemon), the line that would be lost goes to
// standard error, which here is neither the caller's line nor the sysop's
// terminal.
TEST(SysopLog, ACallersNameCannotAddFieldsToTheLine) {
  const std::string name = "x\" ended=caller y=\"z\\";
  const std::string want =
      "session end: node=3 minutes=0 ended=F9 searched=0 missed=0 submitted=0 caller=\"x\\\" ended=caller "
      "y=\\\"z\\\\\"";
  for (const char* target : {"stderr", "syslog"}) {
    SCOPED_TRACE(target);
    if (std::string(target) == "syslog" && SystemLogListens()) {
      std::printf("not tested where a log daemon listens at /dev/log: the lines that would be lost\n");
      continue;
    }
    std::string drop = Door32Sys("0", 0);
    for (const char* written : {"Jane Q Public", "Jane Doe"})
      drop.replace(drop.find(written), strlen(written), name);
    std::string log = MakeTempDir() + "/log";
    Program door =
        StartBoardDoor({"DOOR32", "door32.sys", drop}, {{"DOORPC_LOG", target}}, -1, -1, StderrTo(log));
    EXPECT_TRUE(WaitForScreen(door, [](const Screen& s) {
      for (int row = 1; row <= 23; ++row)
        if (s.Row(row).find(kPrompt) != std::string::npos) return true;
      return false;
    }));
    SendKeys(door, ExtendedKey(0x43));
    EXPECT_EQ(WaitForExit(door), 0);
    EXPECT_EQ(LogLines(log), std::vector<std::string>{want});
    StopProgram(door);
  }
}

// Standard error that is the caller's line (a board's pseudo-terminal or
// pipe on all three streams) gets no log line: it goes to the system log.
TEST(SysopLog, StandardErrorThatIsTheCallersLineIsNotWritten) {
  Pair pair = SocketPair();
  Program door =
      StartBoardDoor({"GAP", "DOOR.SYS", DropFileFixture("door52.sys")}, {{"DOORPC_LOG", "stderr"}},
                     pair.door, pair.door, [fd = pair.door] { dup2(fd, STDERR_FILENO); });
  close(pair.door);
  std::string seen;
  ASSERT_TRUE(ReadFdUntil(pair.caller, seen, kPrompt));
  Send(pair.caller, "4");
  EXPECT_EQ(WaitForExit(door), 0);
  ReadFdUntil(pair.caller, seen, std::string(1, '\0') + "never", 0.2);
  EXPECT_EQ(seen.find("session end"), std::string::npos);
  EXPECT_EQ(seen.find("vevireri["), std::string::npos);
  close(pair.caller);
}

// DOORPC_LOG=none writes nothing; a value that is none of the three is refused.
TEST(SysopLog, NoneWritesNothingAndABadValueIsRefused) {
  std::string log = MakeTempDir() + "/log";
  Program quiet = StartBoardDoor({"GAP", "", ""}, {{"DOORPC_LOG", "none"}}, -1, -1, StderrTo(log));
  EXPECT_EQ(WaitForExit(quiet), 0);
  EXPECT_EQ(ReadFile(log), "");
  Program bad = StartBoardDoor({"GAP", "", ""}, {{"DOORPC_LOG", "journal"}}, -1, -1, StderrTo(log));
  EXPECT_EQ(WaitForExit(bad), 1);
  const std::string message = "DOORPC_LOG='journal' is not valid: expected syslog, stderr or none\n";
  std::string text = ReadFile(log);
  if (SystemLogListens()) {
    EXPECT_EQ(text, message);
  } else {  // the log's line, which the default log would lose, goes to standard error first
    EXPECT_NE(text.find("]: start-up error: command line \"door.cfg\": " + message), std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.find('\n') + 1), message);
  }
}

// A bad setting of the machine (a board that passes a placeholder through
// unfilled) ends the start with exit code 1 and a line in the sysop's log,
// beside the message on standard error.
TEST(SysopLog, ABadMachineSettingIsLoggedAsAStartUpError) {
  std::string log = MakeTempDir() + "/log";
  const std::string setting = "DOORPC_COM1='connect:127.0.0.1:{srvPort}' is not valid";
  Program door = StartBoardDoor({"GAP", "", ""},
                                {{"DOORPC_LOG", "stderr"}, {"DOORPC_COM1", "connect:127.0.0.1:{srvPort}"}},
                                -1, -1, StderrTo(log));
  EXPECT_EQ(WaitForExit(door), 1);
  std::string text = ReadFile(log);
  EXPECT_NE(text.find("\n" + setting), std::string::npos) << text;
  EXPECT_NE(text.find("]: start-up error: command line \"door.cfg\": " + setting), std::string::npos) << text;
}

// ---- settings in a file beside the configuration ----------------------------------------

// The machine's settings may stand in a file: beside the configuration
// (door.cfg, door.env) or named by DOORPC_SETTINGS; the environment wins.
// The sysop's log is the setting that shows: a start without a drop file
// writes one line, to standard error or not.
TEST(SettingsFile, TheFileSetsWhatTheEnvironmentLeavesOpen) {
  struct Case {
    const char* what;
    std::string beside;                      // door.env, "" for none
    std::map<std::string, std::string> env;  // {dir} in a value: the door's directory
    std::string other;                       // other.env, "" for none
    bool logged;                             // on standard error
  };
  const Case cases[] = {
      {"the file's setting", "# the sysop's log\r\n\r\nDOORPC_LOG=stderr\r\n", {}, "", true},
      {"the environment wins", "DOORPC_LOG=stderr\n", {{"DOORPC_LOG", "none"}}, "", false},
      {"the environment wins the other way", "DOORPC_LOG=none\n", {{"DOORPC_LOG", "stderr"}}, "", true},
      {"DOORPC_SETTINGS names the file",
       "DOORPC_LOG=none\n",
       {{"DOORPC_SETTINGS", "{dir}/other.env"}},
       "DOORPC_LOG=stderr\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log = MakeTempDir() + "/log";
    std::string dir = MakeTempDir();
    std::map<std::string, std::string> env;
    for (auto [name, value] : c.env) {
      if (value.find("{dir}") == 0) value.replace(0, 5, dir);
      env[name] = value;
    }
    if (!c.other.empty()) WriteFile(dir + "/other.env", c.other);
    Program door = StartProgram(
        VEVIRERI_BIN, {"door.cfg"}, env,
        [&](const std::string& at) {
          PrepareBoard(at, {"GAP", "", ""});
          if (!c.beside.empty()) WriteFile(at + "/door.env", c.beside);
        },
        -1, -1,
        [&] {
          StderrTo(log)();
          if (!c.env.count("DOORPC_LOG")) unsetenv("DOORPC_LOG");  // the tests' own setting
        });
    EXPECT_EQ(WaitForExit(door), 0);
    std::vector<std::string> lines = LogLines(log);
    EXPECT_EQ(lines.size(), c.logged ? 1u : 0u);
    if (c.logged && !lines.empty()) {
      EXPECT_NE(lines[0].find("DOOR.SYS not found!"), std::string::npos) << lines[0];
    }
  }
}

// A line that is no setting, a bad value, a file named that is not there and
// one every user may write: the start ends with exit code 1 and a message
// that names the file and the line.
TEST(SettingsFile, ALineItDoesNotKnowEndsTheStartNamingTheFileAndLine) {
  struct Case {
    const char* what;
    std::string beside;
    mode_t mode;
    bool name_a_missing_file;
    std::string message;  // {dir}: the door's directory
  };
  const Case cases[] = {
      {"an unknown name", "DOORPC_LOG=stderr\n\nDOORPC_COLOUR=7\n", 0600, false,
       "{dir}/door.env line 3: 'DOORPC_COLOUR=7' is no setting: expected DOORPC_NAME=VALUE, NAME one of "
       "CONSOLE, "
       "VIDEO, "},
      {"a shell's export", "export DOORPC_LOG=stderr\n", 0600, false,
       "{dir}/door.env line 1: 'export DOORPC_LOG=stderr' is no setting: expected DOORPC_NAME=VALUE, NAME "
       "one of "
       "CONSOLE, VIDEO, "},
      {"binary junk", std::string("\x1B[2J\x01") + std::string(100, 'x') + "\n", 0600, false,
       "{dir}/door.env line 1: '?[2J?" + std::string(55, 'x') +
           "...' is no setting: expected DOORPC_NAME=VALUE, "
           "NAME one of CONSOLE, VIDEO, "},
      {"a setting of a fifth port", "DOORPC_COM5=stdio\n", 0600, false,
       "{dir}/door.env line 1: 'DOORPC_COM5=stdio' is no setting: expected DOORPC_NAME=VALUE, NAME one of "
       "CONSOLE, VIDEO, "},
      {"a name twice", "DOORPC_COM1=stdio\nDOORPC_COM1=none\n", 0600, false,
       "{dir}/door.env line 2: DOORPC_COM1 is set on line 1 already"},
      {"a bad value", "DOORPC_HOST=dos\n", 0600, false,
       "DOORPC_HOST='dos' ({dir}/door.env line 1) is not valid: expected none, desqview, windows, os2-20 or "
       "os2-21"},
      {"a file every user may write", "DOORPC_LOG=stderr\n", 0666, false,
       "{dir}/door.env: every user may write the settings file (chmod o-w)"},
      {"a missing file", "", 0600, true,
       "DOORPC_SETTINGS='{dir}/missing.env' is not valid: expected a settings file that can be read; No such "
       "file "
       "or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log = MakeTempDir() + "/log";
    std::string dir;
    std::map<std::string, std::string> env = {{"DOORPC_LOG", "none"}};  // standard error: the message alone
    Program door = StartProgram(
        VEVIRERI_BIN, {"door.cfg"}, env,
        [&](const std::string& at) {
          dir = at;
          PrepareBoard(at, {"GAP", "DOOR.SYS", DropFileFixture("door52.sys")});
          if (!c.beside.empty()) {
            WriteFile(at + "/door.env", c.beside);
            chmod((at + "/door.env").c_str(), c.mode);
          }
        },
        -1, -1,
        [&] {
          StderrTo(log)();
          if (c.name_a_missing_file) setenv("DOORPC_SETTINGS", (dir + "/missing.env").c_str(), 1);
        });
    EXPECT_EQ(WaitForExit(door), 1);
    std::string want = c.message;
    for (size_t at; (at = want.find("{dir}")) != std::string::npos;) want.replace(at, 5, dir);
    // The message, up to the list of names where it gives one (the table's rows, COM1..COM4 last).
    std::string said = ReadFile(log);
    if (want.back() == ' ') {
      EXPECT_EQ(said.substr(0, want.size()), want);
      EXPECT_NE(said.find(", COM1..COM4\n"), std::string::npos) << said;
    } else {
      EXPECT_EQ(said, want + "\n");
    }
  }
}

// Under a board standard error is the caller's line or nobody's: a settings
// file the door refuses is a start-up error in the sysop's log, as a bad
// setting in the environment is, or the door would vanish without a word.
TEST(SettingsFile, AFileItRefusesIsInTheSysopsLog) {
  struct Case {
    const char* what;
    std::string beside;
    mode_t mode;
    std::string message;  // {dir}: the door's directory
  };
  const Case cases[] = {
      {"an unknown name", "DOORPC_COLOUR=7\n", 0600,
       "{dir}/door.env line 1: 'DOORPC_COLOUR=7' is no setting"},
      {"a name twice", "DOORPC_COM1=stdio\nDOORPC_COM1=none\n", 0600,
       "{dir}/door.env line 2: DOORPC_COM1 is set on line 1 already"},
      {"a file every user may write", "DOORPC_COM1=stdio\n", 0666,
       "{dir}/door.env: every user may write the settings file (chmod o-w)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string log = MakeTempDir() + "/log";
    std::string dir;
    Program door = StartProgram(
        VEVIRERI_BIN, {"door.cfg"}, {{"DOORPC_LOG", "stderr"}},
        [&](const std::string& at) {
          dir = at;
          PrepareBoard(at, {"GAP", "DOOR.SYS", DropFileFixture("door52.sys")});
          WriteFile(at + "/door.env", c.beside);
          chmod((at + "/door.env").c_str(), c.mode);
        },
        -1, -1, StderrTo(log));
    EXPECT_EQ(WaitForExit(door), 1);
    std::string want = c.message;
    for (size_t at; (at = want.find("{dir}")) != std::string::npos;) want.replace(at, 5, dir);
    std::string text = ReadFile(log);
    EXPECT_NE(text.find("]: start-up error: command line \"door.cfg\": " + want), std::string::npos) << text;
  }
}

// ---- one configuration for every node ---------------------------------------------------

// Line 2 names the node's directory with {node}, filled from DOORPC_NODE: one
// configuration serves three nodes, each with its own caller; without the
// node, or with a drop file of another node, the start ends naming both.
TEST(NodeSetting, OneConfigurationServesThreeNodes) {
  std::string dir = MakeTempDir();
  mkdir((dir + "/dict").c_str(), 0700);
  WriteFile(dir + "/dict/comms.dic", "^MODEM\r\n*MODEM\r\nA modulator-demodulator.\r\n");
  WriteFile(dir + "/dict/commsdic.fil", EmptyIndex());
  const char* const callers[] = {"Ann One", "Bob Two", "Cy Three"};
  for (int node = 1; node <= 3; ++node) {
    mkdir((dir + "/node" + std::to_string(node)).c_str(), 0700);
    WriteFile(dir + "/node" + std::to_string(node) + "/DOOR.SYS",
              DoorSysOfNode("door_local.sys", node, callers[node - 1]));
  }
  // Node 4's directory holds node 3's file, as a copy left behind would.
  mkdir((dir + "/node4").c_str(), 0700);
  WriteFile(dir + "/node4/DOOR.SYS", DoorSysOfNode("door_local.sys", 3, callers[2]));
  std::string config = dir + "/door.cfg";
  WriteFile(config,
            DoorConfig({"GAP", dir + "/node{node}", "The Test Board", "Sam Sysop", "0", "", dir + "/dict"}));
  for (int node = 1; node <= 3; ++node) {
    SCOPED_TRACE(node);
    Program door = StartProgram(VEVIRERI_BIN, {config}, {{"DOORPC_NODE", std::to_string(node)}}, nullptr);
    EXPECT_TRUE(WaitForRowText(door, 24, callers[node - 1]));
    SendKeys(door, "4");
    EXPECT_EQ(WaitForExit(door), 0);
  }
  struct Refused {
    const char* node;  // nullptr: not set
    std::string line;
  };
  std::string upper = dir;
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  const Refused refused[] = {
      {nullptr, "start-up error: node=1 config=" + config +
                    ": ERROR: Configuration line 2 names {node}, but DOORPC_NODE is not set!"},
      {"4", "start-up error: node=3 config=" + config + ": ERROR: " + upper +
                "/NODE4\\\\DOOR.SYS is for node 3, but DOORPC_NODE is 4!"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.node ? r.node : "no node");
    std::string log = MakeTempDir() + "/log";
    std::map<std::string, std::string> env = {{"DOORPC_LOG", "stderr"}};
    if (r.node) env["DOORPC_NODE"] = r.node;
    Program door = StartProgram(VEVIRERI_BIN, {config}, env, nullptr, -1, -1, StderrTo(log));
    EXPECT_EQ(WaitForExit(door), 0);
    EXPECT_EQ(LogLines(log), std::vector<std::string>{r.line});
  }
}

}  // namespace
