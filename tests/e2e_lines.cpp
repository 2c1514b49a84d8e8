// The caller's line end to end: what a line does for the caller's terminal
// (DEL, UTF-8, cursor keys), a caller gone for good, a caller who floods
// telnet negotiation or holds the door with XOFF. The real door on the sample
// dictionary, the caller on a socketpair, a TCP socket, pipes or a
// pseudo-terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/cp437.h"
#include "tests/e2e_support.h"

namespace {

const std::string kPrompt = " Enter Selection";
const std::string kKeyWordPrompt = "Please Enter Key Word ";
const std::string kCarrierLost = "Loss of Carrier Detected!  Returning to BBS!";

void PrepareBoard(const std::string& dir) {
  PrepareCallerBoard(dir, "dict");
  mkdir((dir + "/dict").c_str(), 0700);
  for (const char* name : {"comms.dic", "commsdic.fil"})
    WriteFile(dir + "/dict/" + name, ReadFile(std::string(SOURCE_DIR) + "/sample/dict/" + name));
}

// The door on the sample board; the clock runs as fast as `rate` times the real one.
Program StartDoor(const std::string& com1, int rate, int in = -1, int out = -1) {
  std::map<std::string, std::string> env = {{"DOORPC_CLOCK", "start=12:00:00,rate=" + std::to_string(rate)}};
  if (!com1.empty()) env["DOORPC_COM1"] = com1;
  return StartProgram(VEVIRERI_BIN, {"door.cfg"}, env, PrepareBoard, in, out);
}

Caller CallOnSocketpair(const std::string& options, int rate = 100) {
  return ::CallOnSocketpair(options, {{"DOORPC_CLOCK", "start=12:00:00,rate=" + std::to_string(rate)}},
                            PrepareBoard);
}

void Send(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

bool ReadUntil(Caller& caller, const std::string& text) { return ReadFdUntil(caller.fd, caller.seen, text); }

// Waits for the main menu's prompt to come again after `from`, then leaves with 4.
void LeaveFromMenu(Caller& caller, size_t from) {
  for (size_t at = 0; at < 200 && caller.seen.find(kPrompt, from) == std::string::npos; ++at) {
    std::string more;
    ReadFdUntil(caller.fd, more, kPrompt, 0.05);
    caller.seen += more;
  }
  EXPECT_NE(caller.seen.find(kPrompt, from), std::string::npos);
  Send(caller.fd, "4");
}

// At the search's prompt: the search for MODEM goes through, then the caller leaves and the door ends with 0.
void SearchModemThenLeave(Caller& caller) {
  Send(caller.fd, "modem\r");
  ASSERT_TRUE(ReadUntil(caller, "Press \"Q\" to continue"));
  Send(caller.fd, "q");
  LeaveFromMenu(caller, caller.seen.size());
  EXPECT_EQ(WaitForExit(caller.door), 0);
  Hangup(caller);
}

// What the caller sees from `from` on.
std::string After(const Caller& caller, size_t from) { return caller.seen.substr(from); }

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string row; std::getline(in, row);)
    if (row.compare(0, 6, "VmRSS:") == 0) return std::atol(row.c_str() + 6);
  return -1;
}

// ---- DEL and the end of the line --------------------------------------------------------

// Terminals send DEL for Backspace; on every line but a raw one it is backspace.
TEST(CallerLine, DelIsBackspaceUnlessRaw) {
  struct Case {
    const char* options;
    std::string add_dic;  // the miss line the typed key word leaves
  };
  const Case cases[] = {
      {"", ""},  // MODEX, DEL, M: MODEM, found
      {",telnet", ""},
      {",raw", "&Jane DoeMODEX\x7FM\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Caller caller = CallOnSocketpair(c.options);
    ASSERT_TRUE(ReadUntil(caller, kPrompt));
    Send(caller.fd, "2");
    ASSERT_TRUE(ReadUntil(caller, kKeyWordPrompt));
    size_t typed = caller.seen.size();
    Send(caller.fd, "MODEX\x7FM\r");
    ASSERT_TRUE(ReadUntil(caller, c.add_dic.empty() ? "Press \"Q\" to continue" : "was not found"));
    size_t shown = c.add_dic.empty() ? caller.seen.size() : caller.seen.find("was not found");
    if (c.add_dic.empty()) {
      EXPECT_NE(After(caller, typed).find("MODEX\b \bM"), std::string::npos)
          << "the echo erases on the caller's side";
      EXPECT_NE(After(caller, typed).find("modulator"), std::string::npos);
      Send(caller.fd, "q");
    }
    LeaveFromMenu(caller, shown);
    EXPECT_EQ(WaitForExit(caller.door), 0);
    EXPECT_EQ(ReadFile(caller.door.dir + "/dict/add.dic"), c.add_dic);
    Hangup(caller);
  }
}

// A socket, pipe or terminal at its end cannot come back: the wait ends at
// once with the carrier ending, not after the three idle minutes (the clock
// runs at its real rate here).
TEST(CallerLine, ACallerGoneForGoodEndsTheWaitAtOnce) {
  for (const char* options : {"", ",telnet", ",utf8"}) {
    SCOPED_TRACE(options);
    Caller caller = CallOnSocketpair(options, 1);
    ASSERT_TRUE(ReadUntil(caller, kPrompt));
    close(caller.fd);
    caller.fd = -1;
    EXPECT_EQ(WaitForExit(caller.door, 5), 0);
    EXPECT_TRUE(WaitForRowText(caller.door, 22, kCarrierLost, 1));
    Hangup(caller);
  }
  // The standard streams on pipes, as a board hands them over.
  int to_door[2], from_door[2];
  ASSERT_EQ(pipe2(to_door, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(from_door, O_CLOEXEC), 0);
  Caller caller{StartDoor("", 1, to_door[0], from_door[1]), from_door[0], ""};
  close(to_door[0]);
  close(from_door[1]);
  ASSERT_TRUE(ReadUntil(caller, kPrompt));
  close(to_door[1]);
  EXPECT_EQ(WaitForExit(caller.door, 5), 0);
  EXPECT_TRUE(WaitForRowText(caller.door, 22, kCarrierLost, 1));
  Hangup(caller);
}

// A serial device whose other end is gone for good (a pseudo-terminal whose
// master closed: EIO and POLLHUP) has been hung up by the kernel: the wait
// ends at once with the carrier ending, not after the three idle minutes (the
// clock runs at its real rate here). A modem's DCD alone keeps the modem's rule.
TEST(CallerLine, ASerialDeviceTheKernelHungUpEndsTheWaitAtOnce) {
  int master, slave;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  Caller caller{StartDoor(name, 1), master, ""};
  ASSERT_TRUE(ReadUntil(caller, kPrompt));
  close(slave);
  close(master);
  caller.fd = -1;
  EXPECT_EQ(WaitForExit(caller.door, 3), 0);
  EXPECT_TRUE(WaitForRowText(caller.door, 22, kCarrierLost, 1));
  Hangup(caller);
}

// A TCP connection the caller closed (or reset) before the door started: the
// first wait sees it. Looking does not take a byte: a key typed ahead by a
// caller who is still there is read, and the end that follows is seen at once.
TEST(CallerLine, ACallerGoneBeforeTheDoorStartsIsSeenAtTheFirstWait) {
  struct Case {
    const char* what;
    std::string typed_ahead;
    bool reset;
    bool stays;  // until the door shows the key word prompt
  };
  const Case cases[] = {
      {"closed", "", false, false},
      {"reset", "", true, false},
      {"typed ahead, still there", "2", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), size), 0);
    int line = accept(listener, nullptr, nullptr);  // inherited by the door
    ASSERT_GE(line, 0);
    close(listener);
    if (!c.typed_ahead.empty()) Send(client, c.typed_ahead);
    if (c.reset) {
      linger abort_it = {1, 0};
      setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_it, sizeof abort_it);
    }
    if (!c.stays) close(client);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Caller caller{StartDoor("fd:" + std::to_string(line), 1), client, ""};
    close(line);
    if (c.stays) {
      EXPECT_TRUE(ReadUntil(caller, kKeyWordPrompt));
      close(client);
    }
    caller.fd = -1;
    EXPECT_EQ(WaitForExit(caller.door, 5), 0);
    EXPECT_TRUE(WaitForRowText(caller.door, 22, kCarrierLost, 1));
    Hangup(caller);
  }
}

// ---- the console's own terminal as the caller's line ------------------------------------------

// The door on a pseudo-terminal that is both its standard streams (as boards
// hand a caller over) and the console's terminal, the sysop's shell /bin/sh;
// `com1` empty for the default wiring. `typed_ahead` is written before the
// door starts. `in_child` gives the door more descriptors of the terminal.
struct TerminalCaller {
  Caller caller;
  int slave = -1;
};

TerminalCaller CallOnTheConsolesTerminal(
    const std::string& com1, const std::string& typed_ahead,
    const std::function<void(int slave, const char* name)>& in_child = nullptr) {
  TerminalCaller t;
  int master;
  char name[128];
  EXPECT_EQ(openpty(&master, &t.slave, name, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(t.slave, F_SETFD, FD_CLOEXEC);
  EXPECT_EQ(write(master, typed_ahead.data(), typed_ahead.size()), ssize_t(typed_ahead.size()));
  std::map<std::string, std::string> env = {
      {"DOORPC_CLOCK", "start=12:00:00,rate=1"}, {"DOORPC_CONSOLE", "auto"}, {"COMSPEC", "/bin/sh"}};
  if (!com1.empty()) env["DOORPC_COM1"] = com1;
  int slave = t.slave;
  std::string path = name;
  t.caller.door = StartProgram(VEVIRERI_BIN, {"door.cfg"}, env, PrepareBoard, slave, slave, [=] {
    if (in_child) in_child(slave, path.c_str());
  });
  t.caller.fd = master;
  return t;
}

// The caller at the main menu sends `keys` (among them Alt-D as a terminal
// sends it, and a command for a shell), and then 2 for the search: the search
// asks for its key word, Enter and Q return to the menu, 4 leaves. Nothing reached
// a shell, and nothing of the sysop's status line reached the caller.
void ExpectTheCallersKeysOnly(TerminalCaller& t, const std::string& keys) {
  Caller& caller = t.caller;
  if (!keys.empty()) Send(caller.fd, keys);
  ASSERT_TRUE(ReadUntil(caller, kKeyWordPrompt));
  size_t asked = caller.seen.size();
  Send(caller.fd, "\rq");  // Q for the entry an empty key word shows; the menu takes no Q
  LeaveFromMenu(caller, asked);
  EXPECT_EQ(WaitForExit(caller.door), 0);
  struct stat st;
  EXPECT_NE(stat((caller.door.dir + "/FILE").c_str(), &st), 0) << "a shell ran the caller's command";
  EXPECT_EQ(caller.seen.find("Security Level"), std::string::npos)
      << "the sysop's status line reached the caller";
  close(t.slave);
  Hangup(caller);
}

const std::string kAltDAndACommand =
    "\x1b"
    "dtouch FILE; exit\r";

// What the caller typed before the door started is the caller's: Alt-D and a
// shell's command, or F9, as a terminal sends them, reach the menu (which
// takes the 2 after them for the search; the caller's F9 is a key the door has
// no use for), never the sysop's keyboard.
TEST(ConsolesTerminal, TypeAheadOnTheStandardStreamsIsTheCallers) {
  for (const std::string& typed_ahead : {kAltDAndACommand + "2", std::string("\x1b[20~2")}) {
    SCOPED_TRACE(typed_ahead);
    TerminalCaller t = CallOnTheConsolesTerminal("", typed_ahead);
    ExpectTheCallersKeysOnly(t, "");
  }
}

// A line whose descriptor is the console's terminal (a copy of standard input,
// output or error, or the terminal opened again) takes the terminal from the
// console as the standard streams do: the caller's Alt-D is the caller's.
TEST(ConsolesTerminal, ALineOnTheConsolesTerminalTakesItForTheCaller) {
  struct Case {
    const char* com1;
    std::function<void(int slave, const char* name)> in_child;
  };
  const Case cases[] = {
      {"fd:0", nullptr},
      {"fd:1", nullptr},
      {"fd:2", [](int slave, const char*) { dup2(slave, 2); }},
      {"fd:9", [](int, const char* name) { dup2(open(name, O_RDWR | O_NOCTTY), 9); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.com1);
    TerminalCaller t = CallOnTheConsolesTerminal(c.com1, "", c.in_child);
    ASSERT_TRUE(ReadUntil(t.caller, kPrompt));
    ExpectTheCallersKeysOnly(t, kAltDAndACommand + "2");
  }
}

// ---- telnet: a flood of negotiation -------------------------------------------------------

// Each change of an option is answered once, an answer never; a request for
// the state the option already has gets nothing.
TEST(CallerLine, TelnetAnswersEachChangeOnceAndNeverAnAnswer) {
  Caller caller = CallOnSocketpair(",telnet");
  ASSERT_TRUE(ReadUntil(caller, kPrompt));
  EXPECT_EQ(caller.seen.compare(0, 6, "\xff\xfb\x01\xff\xfb\x03"), 0) << "the door offers ECHO and SGA";
  size_t from = caller.seen.size();
  // DO ECHO and DO SGA answer the offers; the rest asks for ECHO off, off, on, on.
  Send(caller.fd,
       "\xff\xfd\x01\xff\xfd\x03\xff\xfe\x01\xff\xfe\x01\xff\xfd\x01\xff\xfd\x01"
       "2");
  ASSERT_TRUE(ReadUntil(caller, kKeyWordPrompt));
  std::string answers;
  for (size_t at = caller.seen.find('\xff', from); at != std::string::npos;
       at = caller.seen.find('\xff', at + 3))
    answers += caller.seen.substr(at, 3);
  EXPECT_EQ(answers, "\xff\xfc\x01\xff\xfb\x01") << "WONT ECHO once, WILL ECHO once";
  SearchModemThenLeave(caller);
}

// A caller who sends DO ECHO / DONT ECHO for ever and never reads: the door
// stops taking the caller's bytes once its answers wait, instead of queueing
// them without end, and sleeps meanwhile. Once the caller reads, it goes on.
TEST(CallerLine, TelnetFloodFromACallerWhoNeverReadsIsHeldBack) {
  Caller caller = CallOnSocketpair(",telnet");
  ASSERT_TRUE(ReadUntil(caller, kPrompt));
  long rss_before = RssKb(caller.door.pid);
  fcntl(caller.fd, F_SETFL, O_NONBLOCK);
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += "\xff\xfd\x01\xff\xfe\x01";
  size_t taken = 0;
  auto last_taken = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - last_taken < std::chrono::milliseconds(500) &&
         taken < (64u << 20)) {
    ssize_t n = write(caller.fd, flood.data(), flood.size());
    if (n > 0) {
      taken += static_cast<size_t>(n);
      last_taken = std::chrono::steady_clock::now();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  EXPECT_LT(taken, 4u << 20) << "the door went on reading a caller who does not read its answers";
  EXPECT_LT(RssKb(caller.door.pid) - rss_before, 4096) << "kB";
  fcntl(caller.fd, F_SETFL, 0);
  // The caller reads again: every answer comes, then the door takes keys as before.
  std::thread reader([&] { ReadUntil(caller, kKeyWordPrompt); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Send(caller.fd, "2");
  reader.join();
  EXPECT_NE(caller.seen.find(kKeyWordPrompt), std::string::npos);
  SearchModemThenLeave(caller);
}

// ---- a door held by its caller ---------------------------------------------------------------

// A door that its caller holds busy goes on for a moment; then the sysop's
// `keys` from the key FIFO or `signal` end it with exit code 0 within
// `timeout_s` (a second, given more here for a loaded machine), `row22` the
// ending's message on the local screen, or nullptr.
void ExpectTheEnd(Caller& caller, const std::string& keys, int signal, const char* row22, double timeout_s) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_FALSE(HasEnded(caller.door));
  if (!keys.empty()) SendKeys(caller.door, keys);
  if (signal) kill(caller.door.pid, signal);
  EXPECT_EQ(WaitForExit(caller.door, timeout_s), 0);
  if (row22) {
    EXPECT_TRUE(WaitForRowText(caller.door, 22, row22, 1));
  }
}

// ---- a flood that decodes to nothing ----------------------------------------------------------

// A caller floods bytes that the line takes out of the input (4-byte UTF-8
// characters without a code page 437 form, surrogates, telnet NOPs), faster
// than the door reads. The door still acts on an end signal and the sysop's
// F9 at once, and its clock goes on: the idle limit ends the call (three
// minutes, 1.8 s on a clock a hundred times as fast).
TEST(CallerLine, AFloodThatDecodesToNothingHoldsNoWait) {
  struct Case {
    const char* options;
    std::string unit;  // repeated without end
    int rate;
    std::string keys;
    int signal;
    const char* row22;
  };
  const std::string f9 = ExtendedKey(0x43);
  const Case cases[] = {
      {",utf8", "\xf0\x9f\x98\x80", 1, f9, 0, nullptr},
      {",utf8", "\xed\xa0\x80\xed\xbf\xbf", 1, "", SIGTERM, nullptr},
      {",telnet", "\xff\xf1", 1, f9, 0, nullptr},
      {",telnet", "\xff\xf1", 1, "", SIGTERM, nullptr},
      {",utf8", "\xf0\x9f\x98\x80", 100, "", 0, "Keyboard input time has expired!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.signal ? " SIGTERM" : c.keys.empty() ? " idle" : " F9"));
    Caller caller = CallOnSocketpair(c.options, c.rate);
    ASSERT_TRUE(ReadUntil(caller, kPrompt));
    // Large writes from two writers into a large buffer: the door's reads never find it empty.
    int big = 4 << 20;
    setsockopt(caller.fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    std::string bytes;
    while (bytes.size() < (64u << 10)) bytes += c.unit;
    std::atomic<bool> flooding{true};
    auto writer = [&] {
      while (flooding)
        if (send(caller.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) break;
    };
    std::thread flood(writer), flood2(writer);
    ExpectTheEnd(caller, c.keys, c.signal, c.row22, c.rate == 1 ? 2 : 10);
    flooding = false;
    shutdown(caller.fd, SHUT_RDWR);
    flood.join();
    flood2.join();
    Hangup(caller);
  }
}

// ---- a caller who takes nothing ------------------------------------------------------------

// The caller holds the door's output, by an XOFF never followed by XON or by
// reading nothing while the door's end of the socket holds only a few KB and
// the keyword list is asked for again and again. The wait for the line still
// serves the sysop's keys, the signals and the time limit at once; and one
// budget (2160 ticks, 1.2 s on a clock a hundred times as fast) covers
// the whole wait, after which the call ends as a lost carrier does.
TEST(CallerLine, ACallerWhoTakesNothingHoldsTheDoorNoLonger) {
  struct Case {
    const char* what;
    bool xoff;
    int rate;
    std::string keys;  // the sysop's, once the output waits
    int signal;
    const char* row22;  // the ending's message, or nullptr
  };
  const std::string f6 = ExtendedKey(0x40), f9 = ExtendedKey(0x43), f10 = ExtendedKey(0x44);
  std::string nine_f6;
  for (int i = 0; i < 9; ++i) nine_f6 += f6;
  const Case cases[] = {
      {"XOFF, F9", true, 1, f9, 0, nullptr},
      {"unread, F9 behind typed keys", false, 1, "ab" + f9, 0, nullptr},
      {"unread, SIGTERM", false, 1, "", SIGTERM, nullptr},
      {"unread, F10 then typing then F9", false, 1, f10 + "hello" + f9, 0, nullptr},
      {"unread, F6 until no time is left", false, 1, nine_f6, 0, "Sorry, your time has expired!"},
      {"XOFF, the budget runs out", true, 100, "", 0, kCarrierLost.c_str()},
      {"unread, the budget runs out", false, 100, "", 0, kCarrierLost.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    int small = 4096;
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    Caller caller{StartDoor("fd:" + std::to_string(fds[1]), c.rate), fds[0], ""};
    close(fds[1]);
    ASSERT_TRUE(ReadUntil(caller, kPrompt));
    std::string asks = "1";
    if (c.xoff) asks += "\x13";
    for (int i = 0; i < 40; ++i) asks += "q1";
    Send(caller.fd, asks);
    // The list has begun (its clear screen shows locally first, or its frame
    // when the XOFF came a read after the "1"); then the output waits.
    ASSERT_TRUE(WaitForScreen(caller.door, [](const Screen& s) {
      return s.RowTrimmed(11).empty() || s.Row(4).find("Key Words Available") != std::string::npos;
    }));
    // On the real clock the budget is two minutes away; the time ending pauses a second.
    ExpectTheEnd(caller, c.keys, c.signal, c.row22, c.rate == 1 ? 3 : 10);
    Hangup(caller);
  }
}

// ---- utf8 ------------------------------------------------------------------------------------

// Code page 437 as a UTF-8 terminal shows it: the door's output bytes 7Fh
// and up as their glyphs (the door's sequences are ASCII).
std::string AsUtf8Terminal(const std::string& cp437) {
  std::string out;
  for (unsigned char c : cp437) {
    if (c < 0x7F) {
      out += static_cast<char>(c);
      continue;
    }
    uint32_t cp = Cp437ToUnicode(c);
    if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The framed entry, from the first byte on: a UTF-8 line carries exactly what
// a plain line carries, in UTF-8 (no row of it reaches column 80).
TEST(CallerLineUtf8, OutputIsThePlainLinesInUtf8) {
  std::string plain, utf8;
  for (const char* options : {"", ",utf8", ",telnet,utf8"}) {
    SCOPED_TRACE(options);
    Caller caller = CallOnSocketpair(options, 1);
    ASSERT_TRUE(ReadUntil(caller, kPrompt));
    bool telnet = std::string(options).find("telnet") != std::string::npos;
    Send(caller.fd, std::string(telnet ? "\xff\xfd\x01\xff\xfd\x03" : "") + "2modem\r");
    ASSERT_TRUE(ReadUntil(caller, "Press \"Q\" to continue"));
    std::string seen = caller.seen;
    if (telnet) seen.erase(0, 6);  // the offers of ECHO and SGA
    if (*options == 0)
      plain = seen;
    else
      EXPECT_EQ(seen, AsUtf8Terminal(plain));
    Send(caller.fd, "q4");
    EXPECT_EQ(WaitForExit(caller.door), 0);
    Hangup(caller);
  }
  EXPECT_NE(plain.find("\xD5\xCD"), std::string::npos) << "the frame is there to compare";
}

// The caller's UTF-8 arrives as code page 437: é 82h, ß E1h, also when a
// character is split between reads; a broken or overlong sequence, a
// surrogate and a character without a code page 437 form (an emoji) are dropped.
TEST(CallerLineUtf8, InputArrivesAsCodePage437) {
  struct Case {
    std::vector<std::string> reads;  // each sent on its own, a moment apart
    std::string add_dic;
  };
  const Case cases[] = {
      {{"\xc3\xa9\xc3\x9f\r"}, "&Jane Doe\x82\xE1\r\n"},
      {{"X\xc3", "\xa9", "\xc3", "\x9f\r"}, "&Jane DoeX\x82\xE1\r\n"},
      {{"A\xc3"
        "B\xf0\x9f\x98\x80"
        "C\xe0\x80\xaf"
        "D\xed\xa0\x80"
        "E\xc0\xaf"
        "F\xa9\r"},
       "&Jane DoeABCDEF\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add_dic);
    Caller caller = CallOnSocketpair(",utf8");
    ASSERT_TRUE(ReadUntil(caller, kPrompt));
    Send(caller.fd, "2");
    ASSERT_TRUE(ReadUntil(caller, kKeyWordPrompt));
    for (const std::string& bytes : c.reads) {
      Send(caller.fd, bytes);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    ASSERT_TRUE(ReadUntil(caller, "was not found"));
    if (c.add_dic.find('\x82') != std::string::npos) {
      EXPECT_NE(caller.seen.find("\xc3\xa9\xc3\x9f"), std::string::npos) << "the echo in UTF-8";
    }
    LeaveFromMenu(caller, caller.seen.find("was not found"));
    EXPECT_EQ(WaitForExit(caller.door), 0);
    EXPECT_EQ(ReadFile(caller.door.dir + "/dict/add.dic"), c.add_dic);
    Hangup(caller);
  }
}

// The cursor keys arrive as the keypad's digits with NumLock on: the Down
// arrow scrolls the keyword list as 2 does, Up as 8, Home and End as 7 and 1.
TEST(CallerLineUtf8, CursorKeysScrollTheKeywordList) {
  Caller caller = CallOnSocketpair(",utf8");
  ASSERT_TRUE(ReadUntil(caller, kPrompt));
  Send(caller.fd, "1");
  const std::string first = std::string(9, ' ') +
                            "\xB3"
                            "16550A";
  ASSERT_TRUE(WaitForRowText(caller.door, 7, first));
  auto list = [&] {
    std::string rows;
    Screen screen = ReadScreen(caller.door);
    for (int row = 7; row <= 16; ++row) rows += screen.Row(row);
    return rows;
  };
  std::string top = list();
  // The list once the keys have been acted on: changed, and redrawn to its last row.
  auto after = [&](const std::string& keys) {
    std::string before = list();
    Send(caller.fd, keys);
    WaitForScreen(
        caller.door, [&](const Screen&) { return list() != before; }, 5);
    // Still for a quarter of a second: a loaded machine can pause a redraw.
    std::string now = list();
    for (int same = 0; same < 5; now = list()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      same = list() == now ? same + 1 : 0;
    }
    return now;
  };
  std::string by_two = after("2");
  EXPECT_NE(by_two, top);
  EXPECT_EQ(after("\x1b[A"), top) << "Up as 8";
  EXPECT_EQ(after("\x1b[B"), by_two) << "Down as 2";
  EXPECT_EQ(after("\x1bOA"), top) << "Up in application mode";
  EXPECT_EQ(after("\x1bOB"), by_two) << "Down in application mode";
  std::string end = after("\x1b[F");
  EXPECT_NE(end.find("ZONE MAIL HOUR"), std::string::npos) << "End as 1";
  EXPECT_EQ(after("\x1b[H"), top) << "Home as 7";
  EXPECT_EQ(after("\x1b[4~"), end) << "End as 1";
  EXPECT_EQ(after("\x1b[1~"), top) << "Home as 7";
  Send(caller.fd, "q4");
  EXPECT_EQ(WaitForExit(caller.door), 0);
  Hangup(caller);
}

}  // namespace
