// The PC layer's keyboard decoding and the machine seen from the door's start-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "doorkit/kit.h"
#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/pc_start.h"
#include "platform/testing.h"

namespace {

std::string Drain() {
  std::string keys;
  while (KbdKeyPressed()) keys += static_cast<char>(KbdReadKey());
  return keys;
}

std::string Ext(uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

TEST(TerminalKeys, EscapeSequencesBecomeScanCodes) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x1b[17~", Ext(0x40)},  // F6
      {"\x1b[18~\x1b[20~\x1b[21~", Ext(0x41) + Ext(0x43) + Ext(0x44)},
      {"\x1bOP\x1bOS", Ext(0x3B) + Ext(0x3E)},                     // F1, F4
      {"\x1b[[A\x1b[[E", Ext(0x3B) + Ext(0x3F)},                   // the Linux console's F1, F5
      {"\x1b[H\x1b[1~\x1bOH", Ext(0x47) + Ext(0x47) + Ext(0x47)},  // Home
      {"\x1b[F\x1b[4~", Ext(0x4F) + Ext(0x4F)},                    // End
      {"\x1b[5~\x1b[6~", Ext(0x49) + Ext(0x51)},                   // PgUp, PgDn
      {"\x1b[A\x1b[B\x1b[C\x1b[D", Ext(0x48) + Ext(0x50) + Ext(0x4D) + Ext(0x4B)},
      {"\x1b[1;5A", Ext(0x48)},  // with a modifier
      {"\x1b"
       "d\x1bQ",
       Ext(0x20) + Ext(0x10)},               // Alt-D, Alt-Q
      {"a\x7f\r", "a\b\r"},                  // the terminal's Backspace is the PC's BS
      {"\xC3\xA9\xE2\x96\x88", "\x82\xDB"},  // UTF-8 é and a full block
      {"\x1b[99~x", "x"},                    // an unknown key is dropped
  };
  for (const auto& [typed, keys] : cases) {
    KbdDecodeTerminal(reinterpret_cast<const uint8_t*>(typed.data()), typed.size(), PcRealNowMs());
    EXPECT_EQ(Drain(), keys) << typed.substr(1);
  }
}

TEST(TerminalKeys, SequenceSplitAcrossReadsAndALoneEsc) {
  double now = PcRealNowMs();
  KbdDecodeTerminal(reinterpret_cast<const uint8_t*>("\x1b[1"), 3, now);
  EXPECT_EQ(Drain(), "") << "incomplete: waits";
  KbdDecodeTerminal(reinterpret_cast<const uint8_t*>("7~"), 2, now);
  EXPECT_EQ(Drain(), Ext(0x40));
  KbdDecodeTerminal(reinterpret_cast<const uint8_t*>("\x1b"), 1, PcRealNowMs());
  EXPECT_EQ(Drain(), "");
  usleep(40000);  // nothing follows: it was the Esc key
  EXPECT_EQ(Drain(), "\x1b");
}

// A hot key is taken out wherever it stands; a plain key with the scan code's
// value and the scan code of another extended key are not it, and the rest
// keep their order.
TEST(TerminalKeys, AHotKeyIsTakenFromAmongTheKeys) {
  struct Case {
    std::string keys;
    bool taken;
    std::string left;
  };
  const std::string f9 = Ext(0x43);
  const Case cases[] = {
      {"ab" + f9 + "c", true, "abc"},
      {"C" + Ext(0x40), false, "C" + Ext(0x40)},                // 'C' is 43h, F6's scan code is not F9's
      {Ext(0x40) + "x" + f9 + f9, true, Ext(0x40) + "x" + f9},  // the first of two
      {std::string(1, '\0') + "C", true, ""},                   // NUL and 43h: F9 itself
      {"", false, ""},
  };
  for (const Case& c : cases) {
    KbdPush(c.keys);
    EXPECT_EQ(KbdTakeExtendedKey(0x43), c.taken);
    EXPECT_EQ(Drain(), c.left);
  }
}

// The chat's ESC is taken with the plain keys typed before it; extended keys
// stay in their order, and a scan code of ESC's value is no ESC.
TEST(TerminalKeys, AKeyIsTakenWithThePlainKeysBeforeIt) {
  struct Case {
    std::string keys;
    bool taken;
    std::string left;
  };
  const std::string f6 = Ext(0x40), esc_scan = Ext(0x1B);
  const Case cases[] = {
      {"bye\x1bmore", true, "more"},
      {"a" + f6 +
           "b\x1b"
           "c",
       true, f6 + "c"},
      {esc_scan + "x", false, esc_scan + "x"},  // a scan code of 1Bh, then no ESC
      {"\x1b\x1b", true, "\x1b"},               // the first of two
      {"", false, ""},
  };
  for (const Case& c : cases) {
    KbdPush(c.keys);
    EXPECT_EQ(KbdTakeKeyThrough(0x1B), c.taken);
    EXPECT_EQ(Drain(), c.left);
  }
}

// Runs `body` in a child process after PcStart with `env` set and the command
// line "x.cfg /L" (a local logon on a minimal configuration); returns its exit code.
int InChild(const std::vector<std::pair<const char*, const char*>>& env, int (*body)()) {
  char dir[] = "/tmp/unit-machine-XXXXXX";
  if (!mkdtemp(dir)) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir) != 0) _exit(100);
    FILE* config = fopen("x.cfg", "w");
    fputs("GAP\r\nd\r\nBoard\r\nSysop\r\n0\r\n", config);
    fclose(config);
    for (const auto& [name, value] : env) setenv(name, value, 1);
    setenv("DOORPC_CONSOLE", "none", 1);
    char program[] = "test", file[] = "x.cfg", local[] = "/L";
    char* argv[] = {program, file, local, nullptr};
    PcStart(3, argv);
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  unlink((std::string(dir) + "/x.cfg").c_str());
  rmdir(dir);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Multitasker, EachHostIsFoundByItsProbe) {
  auto found = [] {
    KbdPush("Ann\r");
    DoorStart();
    ReleaseTimeSlice();  // gives up the slice and comes back
    return static_cast<int>(DoorSession.Multitasker);
  };
  const std::pair<const char*, int> cases[] = {
      {"none", 0}, {"desqview", 1}, {"windows", 2}, {"os2-20", 3}, {"os2-21", 4}};
  for (const auto& [host, index] : cases) EXPECT_EQ(InChild({{"DOORPC_HOST", host}}, found), index) << host;
  EXPECT_EQ(InChild({}, found), 2) << "by default a host, so that a waiting door gives its time back";
}

// A stop signal in a session of its own (no job control to stop it, as for a
// door whose board's terminal has gone) is discarded: the program goes on.
TEST(Signals, AStopThatCannotStopReturnsInsteadOfLooping) {
  auto stopped = [] {
    setsid();
    signal(SIGALRM, SIG_DFL);  // the machine takes it as an end request, which a looping handler never sees
    alarm(5);                  // a handler that comes back for ever ends here, killed
    raise(SIGTSTP);
    return 7;
  };
  EXPECT_EQ(InChild({}, stopped), 7);
}

TEST(VideoMode, MonochromeStartGivesSegmentB000) {
  auto segment = [] {
    KbdPush("Ann\r");
    DoorStart();
    return DoorSession.VideoSegment == 0xB000 ? 1 : 0;
  };
  EXPECT_EQ(InChild({{"DOORPC_VIDEOMODE", "7"}}, segment), 1);
  EXPECT_EQ(InChild({{"DOORPC_VIDEOMODE", "3"}}, segment), 0);
}

// INT 21h AH=30h: what the host named by DOORPC_HOST tells a DOS program.
TEST(Multitasker, DosVersionFollowsTheHost) {
  const std::pair<const char*, uint16_t> cases[] = {{nullptr, 0x0005},   {"none", 0x0005},
                                                    {"windows", 0x0005}, {"desqview", 0x0005},
                                                    {"os2-20", 0x0014},  {"os2-21", 0x0A14}};
  for (const auto& [host, version] : cases) {
    if (host)
      setenv("DOORPC_HOST", host, 1);
    else
      unsetenv("DOORPC_HOST");
    PcReadHostSetting();
    EXPECT_EQ(DosVersion(), version) << (host ? host : "unset");
    PcRegs regs;
    regs.ax = 0x3000;
    PcIntr(0x21, regs);
    EXPECT_EQ(regs.ax, version) << "INT 21h AH=30h";
  }
  setenv("DOORPC_HOST", "none", 1);  // as before PcStart: no host, so that other tests never release a slice
  PcReadHostSetting();
  unsetenv("DOORPC_HOST");
}

TEST(Settings, ABadSettingIsRefusedClearly) {
  EXPECT_EQ(InChild({{"DOORPC_CLOCK", "start=25:00:00"}}, [] { return 0; }), 1);
  EXPECT_EQ(InChild({{"DOORPC_CLOCK", "start=23:59:59,rate=60"}}, [] { return 0; }), 0);
  EXPECT_EQ(InChild({{"DOORPC_CONSOLE_X", "x"}, {"DOORPC_VIDEOMODE", "5"}}, [] { return 0; }), 1);
}

// A virtual clock a second before midnight at 100000 times the speed: the
// readings wrap into the new day and keep their fractions of a second.
int ReadAcrossMidnight() {
  bool wrapped = false, fractions = false;
  for (int i = 0; i < 20000 && !(wrapped && fractions); ++i) {
    double seconds = ClockSecondsOfDay();
    if (!(seconds >= 0 && seconds < 86400)) return 2;
    wrapped = wrapped || seconds < 86399;
    fractions = fractions || (wrapped && seconds != static_cast<double>(static_cast<long>(seconds)));
  }
  return wrapped && fractions ? 0 : 3;
}

TEST(Clock, TheTimeOfDayWrapsAtMidnightWithItsFractions) {
  EXPECT_EQ(InChild({{"DOORPC_CLOCK", "start=23:59:59,rate=100000"}}, ReadAcrossMidnight), 0);
}

// Each delay's real length, from one too short to sleep through (waited
// awake) to one that sleeps; each must last its whole time.
int DelayTheirWholeTimes() {
  for (unsigned ms : {1u, 200u, 3000u}) {
    double start = PcRealNowMs();
    PcDelay(ms);
    if (PcRealNowMs() - start < ms * ClockRealMsPerMachineMs()) return 1;
  }
  return 0;
}

TEST(Clock, ADelayLastsItsWholeTimeAwakeOrAsleep) {
  EXPECT_EQ(InChild({{"DOORPC_CLOCK", "start=12:00:00,rate=10000"}}, DelayTheirWholeTimes), 0);
}

// Each misuse of the machine a driver could make, in the order the trace logs it.
int MisuseTheChips() {
  PcOutb(0x20, 0x20);  // EOI with nothing in service
  PcOutb(0x20, 0x61);  // EOI of IRQ 1, not in service
  PcInb(0x2A0);
  PcInb(0x2A0);  // the same port again: told once
  PcOutb(0x2A1, 0x55);
  PcOutb(0x3FD, 0x00);                                                               // COM1's LSR
  PcOutb(0x3FE, 0x00);                                                               // COM1's MSR
  for (uint8_t word : {0x1A, 0x08, 0x04}) PcOutb(word == 0x1A ? 0x20 : 0x21, word);  // level, single, no ICW4
  for (uint8_t word : {0x11, 0x08, 0x04, 0x03}) PcOutb(word == 0x11 ? 0x20 : 0x21, word);  // automatic EOI
  PcInb(0x3FD);  // reads of the chips' own registers are no misuse
  PcOutb(0x21, 0xB8);
  return 0;
}

TEST(ChipTrace, MisuseIsLoggedALineEachOnlyWhenAsked) {
  char dir[] = "/tmp/chip-trace-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/trace";
  EXPECT_EQ(InChild({}, MisuseTheChips), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "no trace without the setting";
  EXPECT_EQ(InChild({{"DOORPC_TRACE", path.c_str()}}, MisuseTheChips), 0);
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<std::string> expected = {
      "8259 master: EOI with no interrupt in service",
      "8259 master: EOI of level 1, which is not in service",
      "bus: IN from port 2A0h, which no device decodes",
      "bus: OUT 55h to port 2A1h, which no device decodes",
      "UART: OUT 00h to 3FDh, the LSR: read-only here",
      "UART: OUT 00h to 3FEh, the MSR: read-only here",
      "8259 master: ICW1 1Ah asks for level-triggered inputs: edge only here",
      "8259 master: ICW1 1Ah asks for a single 8259: two cascaded here",
      "8259 master: ICW1 1Ah without ICW4 is 8080 mode: 8086 mode here",
      "8259 master: ICW4 03h asks for automatic EOI, not modelled",
  };
  EXPECT_EQ(lines, expected);
  unlink(path.c_str());
  rmdir(dir);
}

// A port has one model: a second device on any port of the first's range, also
// above the ports decoded through the table, is refused before it is used.
TEST(Bus, ASecondDeviceOnAPortItAlreadyGaveIsRefused) {
  const struct {
    uint16_t first_port, port_count;
  } cases[] = {{0x2A0, 8}, {0x2A7, 1}, {0x29C, 5}, {0x40F, 2}};
  for (const auto& c : cases) {
    EXPECT_DEATH(
        {
          PcAttachDevice({.name = "first", .first_port = 0x2A0, .port_count = 8});
          PcAttachDevice({.name = "wide", .first_port = 0x400, .port_count = 16});
          PcAttachDevice({.name = "second", .first_port = c.first_port, .port_count = c.port_count});
        },
        "second on ports .* which (first|wide) has")
        << std::hex << c.first_port;
  }
}

}  // namespace
