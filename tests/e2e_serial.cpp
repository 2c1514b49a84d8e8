// A remote caller: the real door started from a DOOR.SYS that names COM1: at
// 38400, the caller on a socketpair (fd:N, raw and telnet), on pipes and on a
// cooked pseudo-terminal (stdio), and on a pseudo-terminal standing in for a
// serial line; assertions on the line's exact bytes and on the exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e_support.h"

namespace {

// DOOR.SYS as boards on Linux write it for a telnet caller: COM1: and 38400.
std::string DoorSys() { return DropFileFixture("door52.sys"); }

void PrepareBoard(const std::string& dir) {
  mkdir((dir + "/node1").c_str(), 0700);
  mkdir((dir + "/dict").c_str(), 0700);
  std::string big = "^BIG\r\n*BIG\r\n";  // found through its abbreviation: the index is empty
  for (int i = 0; i < 300; ++i) big += "Row " + std::to_string(i) + " of a long entry\r\n";
  WriteFile(dir + "/dict/comms.dic", "^MODEM\r\n*MODEM\r\nA modulator-demodulator.\r\n" + big);
  WriteFile(dir + "/dict/commsdic.fil", EmptyIndex());
  WriteFile(dir + "/node1/DOOR.SYS", DoorSys());
  WriteFile(dir + "/door.cfg",
            DoorConfig({"GAP", dir + "/node1", "The Test Board", "Sam Sysop", "0", "", "dict"}));
}

// The door with its standard streams on `in` and `out` (the caller's side of a
// board's pipes or terminal), or on /dev/null when they are -1.
Program StartOnStreams(int in, int out, std::map<std::string, std::string> env) {
  env.emplace("DOORPC_CLOCK", "start=12:00:00,rate=100");
  return StartProgram(VEVIRERI_BIN, {"door.cfg"}, env, PrepareBoard, in, out);
}

// Reads the line until `text` has come (or the line ends, or 10 s pass); returns all read so far.
std::string ReadUntil(int fd, std::string& seen, const std::string& text) {
  ReadFdUntil(fd, seen, text);
  return seen;
}

void Send(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// The main menu as the door's output produces it: each line framed by the colour sequences.
const std::string kMenu =
    "\x1b[0;1;37;40mMain Menu\x1b[0;37;40m\r\n\x1b[0;1;37;40m \x1b[0;37;40m\r\n"
    "\x1b[0;1;37;40m1...List Available keywords\x1b[0;37;40m\r\n"
    "\x1b[0;1;37;40m2...Search for a definition\x1b[0;37;40m\r\n";
const std::string kPrompt = "\x1b[0;1;35;40m Enter Selection";
const std::string kGoodbye = "Returning to The Test Board";

struct SocketCase {
  const char* options;
  std::string first_bytes;  // what the caller receives before the door's own output
  std::string answer;       // what the caller sends first
};

TEST(RemoteCaller, OnASocketpairSeesTheMenuAndLeavesWithFour) {
  const SocketCase cases[] = {
      {"", "\x1b[2J", ""},
      {",telnet", "\xff\xfb\x01\xff\xfb\x03\x1b[2J", "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x1f"},
  };
  for (const SocketCase& c : cases) {
    SCOPED_TRACE(std::string("fd:N") + c.options);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    Program door = StartOnStreams(-1, -1, {{"DOORPC_COM1", "fd:" + std::to_string(fds[1]) + c.options}});
    close(fds[1]);
    std::string line;
    ReadUntil(fds[0], line, kPrompt);
    EXPECT_EQ(line.compare(0, c.first_bytes.size(), c.first_bytes), 0);
    EXPECT_NE(line.find(kMenu), std::string::npos);
    if (!c.answer.empty()) Send(fds[0], c.answer);
    Send(fds[0], "4");
    ReadUntil(fds[0], line, "\x01\x02 never");  // to the end of the line
    EXPECT_NE(line.find(kGoodbye + "\x1b[0;37;40m\r\n"), std::string::npos);
    if (*c.options) {
      EXPECT_NE(line.find("\xff\xfe\x1f"), std::string::npos) << "DONT NAWS";
    }
    EXPECT_EQ(WaitForExit(door), 0);
    EXPECT_TRUE(WaitForRowText(door, 1, "Ridirizoro")) << "the local screen shows what the caller saw";
    close(fds[0]);
    StopProgram(door);
  }
}

TEST(RemoteCaller, HangUpEndsTheDoorWithExitCodeZero) {
  // SIGHUP and SIGTERM at once; a closed line at the next wait (here the
  // idle limit of the menu's wait, three minutes on a clock 100 times as fast).
  for (int how : {SIGHUP, SIGTERM, 0}) {
    SCOPED_TRACE(how);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    Program door = StartOnStreams(-1, -1, {{"DOORPC_COM1", "fd:" + std::to_string(fds[1])}});
    close(fds[1]);
    std::string line;
    ReadUntil(fds[0], line, kPrompt);
    close(fds[0]);
    if (how) kill(door.pid, how);
    EXPECT_EQ(WaitForExit(door, 30), 0);
    StopProgram(door);
  }
}

TEST(RemoteCaller, MenuChoiceFiveHangsUpTheSocket) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  Program door = StartOnStreams(-1, -1, {{"DOORPC_COM1", "fd:" + std::to_string(fds[1])}});
  close(fds[1]);
  std::string line;
  ReadUntil(fds[0], line, kPrompt);
  Send(fds[0], "5");
  ReadUntil(fds[0], line, "\x01\x02 never");
  EXPECT_EQ(line.find("ATH0"), std::string::npos);
  EXPECT_EQ(line.find("+++"), std::string::npos);
  EXPECT_EQ(WaitForExit(door), 0);
  close(fds[0]);
  StopProgram(door);
}

TEST(RemoteCaller, OnPipesAsStandardStreams) {
  int to_door[2], from_door[2];
  ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
  Program door = StartOnStreams(to_door[0], from_door[1], {});
  close(to_door[0]);
  close(from_door[1]);
  std::string line;
  ReadUntil(from_door[0], line, kPrompt);
  EXPECT_EQ(line.compare(0, 4, "\x1b[2J"), 0);
  EXPECT_NE(line.find(kMenu), std::string::npos);
  Send(to_door[1], "4");
  ReadUntil(from_door[0], line, "\x01\x02 never");
  EXPECT_NE(line.find(kGoodbye), std::string::npos);
  EXPECT_EQ(WaitForExit(door), 0);
  close(to_door[1]);
  close(from_door[0]);
  StopProgram(door);
}

// A board's pseudo-terminal, handed over cooked; the sysop's terminal view is
// allowed to take it (DOORPC_CONSOLE=auto) and must give it up once the port opens.
TEST(RemoteCaller, OnACookedPseudoTerminalTheDoorMakesItRawAndGivesItBack) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  termios cooked;
  ASSERT_EQ(tcgetattr(slave, &cooked), 0);
  ASSERT_TRUE(cooked.c_lflag & ICANON);
  Program door = StartOnStreams(slave, slave, {{"DOORPC_CONSOLE", "auto"}});
  std::string line;
  ReadUntil(master, line, kPrompt);
  termios during;
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(line.compare(0, 14, "\x1b[2J\x1b[H\x1b[2J\x1b[H"), 0)
      << "the first bytes on the line are the door's own clear screens, nothing of the sysop's view";
  size_t door_start = line.find("\x1b[2J\x1b[H\x1b[0;5;1;31;40mRidirizoro");
  ASSERT_NE(door_start, std::string::npos);
  std::string after = line.substr(door_start);
  EXPECT_EQ(after.find("\x1b[?25"), std::string::npos) << "the terminal view drew on the caller's line";
  EXPECT_NE(after.find(kMenu), std::string::npos);
  Send(master, "4");  // no Enter: the line is raw
  ReadUntil(master, line, kGoodbye);
  EXPECT_EQ(WaitForExit(door), 0);
  termios after_exit;
  ASSERT_EQ(tcgetattr(slave, &after_exit), 0);
  EXPECT_EQ(after_exit.c_lflag, cooked.c_lflag);
  EXPECT_EQ(after_exit.c_iflag, cooked.c_iflag);
  EXPECT_EQ(after_exit.c_oflag, cooked.c_oflag);
  close(master);
  close(slave);
  StopProgram(door);
}

// A pseudo-terminal standing in for a serial line: the door opens the device
// path itself and sets its speed from the divisor (38400).
TEST(RemoteCaller, OnASerialDevice) {
  int master, slave;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  Program door = StartOnStreams(-1, -1, {{"DOORPC_COM1", name}});
  std::string line;
  ReadUntil(master, line, kPrompt);
  EXPECT_NE(line.find(kMenu), std::string::npos);
  termios t;
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B38400);
  EXPECT_EQ(t.c_cflag & CSIZE, CS8);
  Send(master, "4");
  ReadUntil(master, line, kGoodbye);
  EXPECT_EQ(WaitForExit(door), 0);
  close(master);
  close(slave);
  StopProgram(door);
}

// ---- faults ---------------------------------------------------------------------------------

// CPU time the process has had, from the scheduler's account.
double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  in >> ns;
  return ns / 1e6;
}

// Reads what comes for `ms` milliseconds.
std::string ReadFor(int fd, int ms) {
  std::string seen;
  ReadFdUntil(fd, seen, std::string(1, '\0') + "never sent", ms / 1000.0);
  return seen;
}

struct Door {
  Program program;
  int caller = -1;
};

Door StartOnSocket(const std::string& options = "") {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  Door door{StartOnStreams(-1, -1, {{"DOORPC_COM1", "fd:" + std::to_string(fds[1]) + options}}), fds[0]};
  close(fds[1]);
  return door;
}

enum class HangUp { kClose, kSighup, kSigterm };

// Where the caller is when the line goes: what it sends to get there, and what
// it waits for once there.
struct FaultCase {
  const char* where;
  std::string keys;
  std::string reached;
  HangUp how;
};

TEST(RemoteFaults, HangUpAnywhereEndsTheDoorWithExitCodeZeroAndKeepsAddDic) {
  const std::string kSubmission = "3ABC\rYA\rYline one\rha";
  const FaultCase cases[] = {
      // typed ahead: every pause of the long entry is answered, so the output runs on
      {"during output", "2BIG\r" + std::string(40, ' '), "Row 20 of", HangUp::kClose},
      {"during output", "2BIG\r" + std::string(40, ' '), "Row 20 of", HangUp::kSighup},
      {"in a submission", kSubmission, "line one\x1b[0;37;40m\r\n\x1b[0;1;33;40mha", HangUp::kClose},
      {"in a submission", kSubmission, "line one\x1b[0;37;40m\r\n\x1b[0;1;33;40mha", HangUp::kSigterm},
      // XOFF comes with the choice: the list's first byte waits for XON
      {"in an XOFF wait", "1\x13", "", HangUp::kClose},
      {"in an XOFF wait", "1\x13", "", HangUp::kSighup},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(std::string(c.where) + (c.how == HangUp::kClose ? ", line closed" : ", signal"));
    Door door = StartOnSocket();
    std::string line;
    ReadUntil(door.caller, line, kPrompt);
    size_t at_menu = line.size();
    Send(door.caller, c.keys);
    if (!c.reached.empty()) {
      ReadUntil(door.caller, line, c.reached);
      ASSERT_NE(line.find(c.reached, at_menu), std::string::npos);
    } else {
      std::string more = ReadFor(door.caller, 300);
      EXPECT_LT(more.size(), 4u) << "output held by XOFF";  // at most the menu's last colour change
      double cpu = CpuMs(door.program.pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_LT(CpuMs(door.program.pid) - cpu, 100) << "the XOFF wait sleeps";
    }
    if (c.how == HangUp::kClose)
      close(door.caller);
    else
      kill(door.program.pid, c.how == HangUp::kSighup ? SIGHUP : SIGTERM);
    double cpu = CpuMs(door.program.pid);
    EXPECT_EQ(WaitForExit(door.program, 10), 0);
    EXPECT_LT(CpuMs(door.program.pid) - cpu, 2000) << "the end does not spin";
    if (c.keys == kSubmission) {
      EXPECT_EQ(ReadFile(door.program.dir + "/dict/add.dic"), "^ABC\r\n*A\r\nline one\r\n");
    }
    if (c.how != HangUp::kClose) close(door.caller);
    StopProgram(door.program);
  }
}

// A megabyte typed into the submission's description, as fast as the line
// takes it, while the caller reads the echo: every line reaches add.dic whole.
TEST(RemoteFaults, AFloodOfAMegabyteLosesNoByteOfWhatTheDoorReads) {
  Door door = StartOnSocket();
  std::string line;
  ReadUntil(door.caller, line, kPrompt);
  Send(door.caller, "3KEY\rYK\rY");
  ReadUntil(door.caller, line, "Type \".\" alone to end");
  std::string flood, expected = "^KEY\r\n*K\r\n";
  for (int i = 0; flood.size() < (1 << 20); ++i) {
    std::string text = "line " + std::to_string(i) + " " + std::string(50, static_cast<char>('a' + i % 26));
    flood += text + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\r");
    expected += text + "\r\n";
  }
  flood += ".\r";
  expected += ".\r\n";
  std::thread reader([&] { ReadUntil(door.caller, line, "Press any key to continue"); });
  size_t sent = 0;
  while (sent < flood.size()) {
    ssize_t n = write(door.caller, flood.data() + sent, std::min<size_t>(65536, flood.size() - sent));
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
  reader.join();
  EXPECT_NE(line.find("Press any key to continue"), std::string::npos);
  EXPECT_EQ(ReadFile(door.program.dir + "/dict/add.dic"), expected);
  Send(door.caller, " 4");
  EXPECT_EQ(WaitForExit(door.program), 0);
  close(door.caller);
  StopProgram(door.program);
}

// Negotiation a door never asked for, a subnegotiation, commands, and an IAC
// cut off at the end of a packet: none of it reaches the door as keys.
TEST(RemoteFaults, OddTelnetNegotiationAndHalfAnIacAtThePacketEnd) {
  Door door = StartOnSocket(",telnet");
  std::string line;
  ReadUntil(door.caller, line, kPrompt);
  const char negotiation[] =
      "\xff\xfb\x18\xff\xfd\x27\xff\xfb\x01\xff\xfa\x18\x00xterm\xff\xff\xff\xf0\xff\xf1\xff";
  Send(door.caller, std::string(negotiation, sizeof negotiation - 1));
  line += ReadFor(door.caller, 100);
  Send(door.caller,
       "\xfd\x01"
       "2");  // the rest of the IAC, then a key
  ReadUntil(door.caller, line, "Please Enter Key Word ");
  Send(door.caller, "MO\xff");
  line += ReadFor(door.caller, 100);
  Send(door.caller,
       "\xf9"
       "DEM\r\n");
  ReadUntil(door.caller, line, "Press \"Q\" to continue");
  EXPECT_NE(line.find("\xff\xfe\x18"), std::string::npos) << "DONT TTYPE";
  EXPECT_NE(line.find("\xff\xfc\x27"), std::string::npos) << "WONT NEW-ENVIRON";
  EXPECT_NE(line.find("\xff\xfe\x01"), std::string::npos) << "DONT ECHO: the door echoes, not the client";
  EXPECT_NE(line.find("MODEM"), std::string::npos);
  EXPECT_NE(line.find("A modulator-demodulator."), std::string::npos) << "the key word arrived whole";
  Send(door.caller, "Q4");
  EXPECT_EQ(WaitForExit(door.program), 0);
  close(door.caller);
  StopProgram(door.program);
}

// ---- a real telnet client ---------------------------------------------------------------

bool HaveTelnetClient() { return std::system("command -v telnet > /dev/null 2>&1") == 0; }

// A port on 127.0.0.1 that nothing listens on just now.
int FreePort() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  close(probe);
  return ntohs(address.sin_port);
}

// The kernel's table says the port is listening (without a connection that the door would take as its
// caller).
bool Listening(int port) {
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, ":%04X 00000000:0000 0A", port);
  std::ifstream table("/proc/net/tcp");
  for (std::string row; std::getline(table, row);)
    if (row.find(wanted) != std::string::npos) return true;
  return false;
}

// Debian's telnet client against listen:PORT, on a pseudo-terminal so that it
// believes it has a user at a terminal: it negotiates character mode with the
// door, and the keys typed reach the door as the door expects them.
TEST(RemoteCaller, DebiansTelnetClientAgainstListen) {
  if (!HaveTelnetClient()) GTEST_SKIP() << "no telnet client installed (Debian package telnet); not tested";
  int port = FreePort();
  Program door = StartOnStreams(-1, -1, {{"DOORPC_COM1", "listen:" + std::to_string(port) + ",telnet"}});
  for (int i = 0; i < 500 && !Listening(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(Listening(port));
  int terminal = -1;
  pid_t client = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(client, 0);
  if (client == 0) {
    setenv("TERM", "vt100", 1);
    execlp("telnet", "telnet", "127.0.0.1", std::to_string(port).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  KillAtEnd(client);
  std::string screen;
  ReadUntil(terminal, screen, kPrompt);
  EXPECT_NE(screen.find("Connected to"), std::string::npos);
  EXPECT_NE(screen.find("\x1b[0;1;37;40m2...Search for a definition"), std::string::npos);
  EXPECT_EQ(screen.find("\xff"), std::string::npos) << "telnet commands reached the client's screen";
  Send(terminal, "2");
  ReadUntil(terminal, screen, "Please Enter Key Word ");
  Send(terminal, "modem\r");  // the client sends Enter as CR NUL or CR LF
  ReadUntil(terminal, screen, "Press \"Q\" to continue");
  EXPECT_NE(screen.find("Searching definition of word MODEM"), std::string::npos);
  EXPECT_NE(screen.find("A modulator-demodulator."), std::string::npos);
  Send(terminal, "q4");
  EXPECT_EQ(WaitForExit(door), 0);
  ReadUntil(terminal, screen, "Connection closed by foreign host");
  EXPECT_NE(screen.find("Returning to The Test Board"), std::string::npos);
  int status = -1;
  for (int i = 0; i < 500 && waitpid(client, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(WIFEXITED(status)) << "the client ends with the connection";
  close(terminal);
  StopProgram(door);
}

}  // namespace
