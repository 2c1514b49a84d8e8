// The serial port driver on the UART and 8259 models, with COM1 wired to a
// socketpair whose other end is the caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "doorkit/kit.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/machine.h"
#include "platform/pc_internal.h"

namespace {

// A byte the caller writes to its socket is taken into the UART model while a test lets the
// machine run with PcWaitForNews; the driver's interrupt handler moves it to a ring, from which
// PortReadChar and the door's key routines read. Output runs the other way and is read back from
// the same socket. The fixture wires the line before each test, and a test needing other options
// calls Wire again before it opens the port. Tests of the chips themselves skip the driver and use
// port reads and writes, and the line settings are parsed without any machine.
constexpr uint16_t kCom1 = 0x3F8, kCom2 = 0x2F8;

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override { Wire("fd:%d"); }
  // Everything touched here is global to the process: driver state, environment and DoorSession.
  // It is all put back so that a later test does not inherit this one's wiring.
  void TearDown() override {
    PortResetForTest();
    for (const char* name : {"DOORPC_COM1", "DOORPC_COM2", "DOORPC_COM3", "DOORPC_COM4"}) unsetenv(name);
    if (caller_ >= 0) close(caller_);
    if (door_ >= 0) close(door_);
    DoorSession = DoorSessionRecord();
  }

  // COM1 on a fresh socketpair, with `setting` ("fd:%d" and options); the other ports have no line.
  void Wire(const std::string& setting) {
    // Wire may run several times in one test, so it first drops the driver's state and the
    // previous socketpair. A descriptor already closed by the test must be -1 by now, or its
    // number would be closed a second time.
    PortResetForTest();
    if (caller_ >= 0) close(caller_);
    if (door_ >= 0) close(door_);
    int fds[2];
    // On failure this leaves Wire only; the test that called it goes on.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    caller_ = fds[0];
    door_ = fds[1];
    char value[64];
    // The setting serves as the format string, so it needs its one %d where the descriptor
    // belongs: "fd:%d,pace" with descriptor 7 becomes "fd:7,pace".
    std::snprintf(value, sizeof value, setting.c_str(), door_);
    // The variables have to be in place before the chips start below, for that is when the wiring
    // takes effect.
    setenv("DOORPC_COM1", value, 1);
    for (const char* name : {"DOORPC_COM2", "DOORPC_COM3", "DOORPC_COM4"}) setenv(name, "none", 1);
    PicStart();
    UartStart();
    DoorSession = DoorSessionRecord();
    DoorSession.ComPort = 1;
    // A non-zero rate makes this a remote session; 0 would mean a local one, in which hanging up
    // does nothing.
    DoorSession.BaudRate = 38400;
  }

  // An irq of 0 selects the port's usual line, IRQ 4 for COM1. It goes into the session first
  // because PortOpen reads it when it chooses the vector and the mask bit.
  void OpenCom1(int16_t irq = 0) {
    DoorSession.IrqNumber = irq;
    PortOpen(1);
    PortSetLine(38400, 8, 0, 1);
  }

  void CallerSends(const std::string& bytes) {
    ASSERT_EQ(write(caller_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Lets the machine take what the line holds, until `count` bytes wait in the ring.
  void Pump(size_t count) {
    // Gives up after 200 waits without failing, so a missing byte shows in the caller's next
    // comparison and not as a hang. Pump(0) returns at once and does not run the machine.
    for (int i = 0; i < 200 && RingCount() < count; ++i) PcWaitForNews(1);
  }
  // Adding 1024 before the remainder handles a tail that has wrapped: head 1020 and tail 4 give 8.
  // Equal indexes mean empty, so the ring holds 1023 bytes at most.
  static size_t RingCount() { return (PortRxTail() - PortRxHead() + 1024) % 1024; }

  std::string Ring() {
    std::string bytes;
    while (CharWaiting()) bytes += static_cast<char>(PortReadChar());
    return bytes;
  }

  // What has reached the caller once the door has gone idle.
  std::string CallerReceives() {
    PcWaitForNews(0);
    std::string bytes;
    char chunk[4096];
    pollfd p = {caller_, POLLIN, 0};
    // Collects until the line has been silent for 20 ms. At end of file poll keeps reporting the
    // socket as ready, and the check on n is what ends the loop.
    while (poll(&p, 1, 20) > 0) {
      ssize_t n = read(caller_, chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
  }

  // -1 means closed. A test that closes its end must store -1 here, otherwise TearDown would close
  // that number again.
  int caller_ = -1;
  int door_ = -1;
};

// Setting bit 7 of the line control register turns the first two ports into the divisor latch. It
// must be cleared again, or later data reads would return the divisor. Usable only for divisors
// below 256, since the high byte is expected to be 0.
uint8_t ReadDivisorAndRestore(uint16_t base) {
  uint8_t lcr = PcInb(base + 3);
  PcOutb(base + 3, lcr | 0x80);
  uint8_t low = PcInb(base);
  EXPECT_EQ(PcInb(base + 1), 0) << "divisor high byte";
  PcOutb(base + 3, lcr);
  return low;
}

// ---- opening and closing ---------------------------------------------------------------

struct OpenCase {
  // An irq of 0 asks for the port's default. IRQ 0 to 7 use vectors from 08h and the mask at 21h,
  // IRQ 8 to 15 vectors from 70h and the mask at A1h. So IRQ 10 has vector 70h + 2 = 72h and mask
  // bit 1 << 2 = 04h.
  int16_t com, irq;
  uint8_t vector, mask;
  uint16_t mask_port;
};

TEST_F(SerialTest, OpenProgramsUartAndControllerAndCloseGivesAllBack) {
  const OpenCase cases[] = {
      {1, 0, 0x0C, 0x10, 0x21}, {2, 0, 0x0B, 0x08, 0x21}, {3, 0, 0x0C, 0x10, 0x21},
      {4, 0, 0x0B, 0x08, 0x21}, {1, 5, 0x0D, 0x20, 0x21}, {2, 10, 0x72, 0x04, 0xA1},
  };
  static const uint16_t kBases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  // A recognisable handler, so the test can tell that opening replaced it and that closing put
  // this very one back.
  PcIsr before = [] {};
  for (const OpenCase& c : cases) {
    SCOPED_TRACE("COM" + std::to_string(c.com) + " IRQ " + std::to_string(c.irq));
    uint16_t base = kBases[c.com - 1];
    PcSetVector(c.vector, before);
    // Clears the modem control register, because the previous case on the same port may have left
    // DTR raised and the check after PortOpen should see only its own work.
    PcOutb(base + 4, 0x00);
    DoorSession.IrqNumber = c.irq;
    PortOpen(c.com);
    EXPECT_NE(PcGetVector(c.vector), before);
    EXPECT_EQ(PcInb(c.mask_port) & c.mask, 0);
    EXPECT_EQ(PcInb(base + 4), 0x0B);           // DTR, RTS, OUT2
    EXPECT_EQ(PcInb(base + 1), 0x01);           // received data only
    EXPECT_EQ(PcInb(base + 2) & 0xC0, 0xC0);    // FIFO on
    PortClose();
    EXPECT_EQ(PcGetVector(c.vector), before);
    EXPECT_EQ(PcInb(c.mask_port) & c.mask, c.mask);
    EXPECT_EQ(PcInb(base + 1), 0x00);
    EXPECT_EQ(PcInb(base + 4), 0x01);           // DTR left raised
    EXPECT_EQ(PcInb(base + 2) & 0xC0, 0x00);    // FIFO off
  }
}

TEST_F(SerialTest, PortsOutsideOneToFourOpenNothing) {
  for (int16_t com : {0, 5, -1}) {
    PortOpen(com);
    // The arguments differ from the start-up format on purpose: had they been written, line
    // control would read 1Ah below and not 03h.
    PortSetLine(2400, 7, 1, 1);
    EXPECT_EQ(PcInb(kCom1 + 4), 0x00);
    EXPECT_EQ(PcInb(kCom1 + 3), 0x03);
    PortClose();
  }
}

// ---- rate and format -------------------------------------------------------------------

TEST_F(SerialTest, RateGivesDivisor115200DivRate) {
  OpenCom1();
  const struct {
    int32_t rate;
    uint8_t divisor;
  } cases[] = {{300, 128 /* 384 & FF, high byte checked below */}, {2400, 48}, {9600, 12}, {19200, 6}, {38400, 3},
               {57600, 2}, {115200, 1}, {14400, 8}, {76800, 1}, {230400, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // 115200 / 300 = 384 = 180h is the one divisor here with a non-zero high byte, which
    // ReadDivisorAndRestore rejects, so both halves are read by hand.
    if (c.rate == 300) {
      PortSetRate(300);
      uint8_t lcr = PcInb(kCom1 + 3);
      PcOutb(kCom1 + 3, lcr | 0x80);
      EXPECT_EQ(PcInb(kCom1) | PcInb(kCom1 + 1) << 8, 384);
      PcOutb(kCom1 + 3, lcr);
      continue;
    }
    PortSetRate(c.rate);
    EXPECT_EQ(ReadDivisorAndRestore(kCom1), c.divisor);
    EXPECT_EQ(PcInb(kCom1 + 3), 0x03) << "line control written back";
  }
  // No division is possible for rate 0, and it ends at divisor 1 like 230400, whose quotient would
  // be 0. The division truncates, so 76800 gives 1 as well.
  PortSetRate(0);
  EXPECT_EQ(ReadDivisorAndRestore(kCom1), 1);
}

TEST_F(SerialTest, FormatReplacesLineControlOrWritesNothing) {
  OpenCom1();
  const struct {
    int data, parity, stop;
    uint8_t lcr;
  } cases[] = {{8, 0, 1, 0x03}, {7, 1, 1, 0x1A}, {8, 2, 2, 0x0F}, {4, 0, 1, 0x0F}, {8, 3, 1, 0x0F}, {5, 0, 3, 0x0F}};
  // The cases build on each other. 7 data bits with parity 1 give 02h + 18h = 1Ah, and 8 with
  // parity 2 and two stop bits give 03h + 08h + 04h = 0Fh. The last three each hold one value out
  // of range, so the register must still read 0Fh from the case before.
  for (const auto& c : cases) {
    PortSetFormat(c.data, c.parity, c.stop);
    EXPECT_EQ(PcInb(kCom1 + 3), c.lcr) << c.data << c.parity << c.stop;
  }
}

// ---- the models ---------------------------------------------------------------------------

TEST_F(SerialTest, LinuxProbeFindsA16550A) {
  // COM2 has no line in this fixture, yet its chip has to answer like a real one.
  const uint16_t base = kCom2;
  PcOutb(base + 1, 0x00);
  EXPECT_EQ(PcInb(base + 1) & 0x0F, 0x00);
  PcOutb(base + 1, 0x0F);
  EXPECT_EQ(PcInb(base + 1) & 0x0F, 0x0F);
  PcOutb(base + 1, 0x00);
  uint8_t saved_mcr = PcInb(base + 4);
  // In loopback the outputs feed the status inputs: RTS comes back as CTS (10h) and OUT2 as DCD
  // (80h), which makes the 90h expected next.
  PcOutb(base + 4, 0x1A);  // loopback, RTS, OUT2
  EXPECT_EQ(PcInb(base + 6) & 0xF0, 0x90);  // CTS and DCD
  PcOutb(base + 4, saved_mcr);
  PcOutb(base + 2, 0x01);
  EXPECT_EQ(PcInb(base + 2) >> 6, 3);  // 16550A
  PcOutb(base + 7, 0xA5);
  EXPECT_EQ(PcInb(base + 7), 0xA5);  // a scratch register: not an 8250
  PcOutb(base + 2, 0x00);
  EXPECT_EQ(PcInb(base + 2) >> 6, 0);
}

TEST_F(SerialTest, IirReportsTimeoutBelowTriggerAndDataAtTrigger) {
  const uint16_t base = kCom2;
  // Loopback turns each byte written to the data port into a received one, so the receive side can
  // be tested without a caller.
  PcOutb(base + 4, 0x10);  // loopback
  PcOutb(base + 2, 0xC1);  // FIFO on, trigger 14
  PcOutb(base + 1, 0x01);
  PcOutb(base, 'x');
  // C0h says the FIFOs are on and 0Ch is the time-out cause. One byte is below the trigger of 14,
  // and the model reports the time-out without any waiting.
  EXPECT_EQ(PcInb(base + 2), 0xCC);  // character time-out
  EXPECT_EQ(PcInb(base + 5) & 0x01, 0x01);
  EXPECT_EQ(PcInb(base), 'x');
  EXPECT_EQ(PcInb(base + 2), 0xC1);
  // Exactly 14 bytes reach the trigger level, so the cause changes from time-out to data
  // available.
  for (int i = 0; i < 14; ++i) PcOutb(base, static_cast<uint8_t>('a' + i));
  EXPECT_EQ(PcInb(base + 2) & 0x0F, 0x04);
  PcOutb(base + 2, 0xC3);  // clear the receive FIFO
  EXPECT_EQ(PcInb(base + 5) & 0x01, 0x00);
  PcOutb(base + 1, 0x02);  // transmitter empty: raised at once, cleared by reading IIR
  EXPECT_EQ(PcInb(base + 2) & 0x0F, 0x02);
  EXPECT_EQ(PcInb(base + 2) & 0x0F, 0x01);
  PcOutb(base + 1, 0x00);
  PcOutb(base + 2, 0x00);
  PcOutb(base + 4, 0x00);
}

int g_interrupts = 0;
// Sends no end of interrupt, so the interrupt stays in service until the test itself writes one.
// The test below depends on that to hold IRQ 4 back.
void CountInterrupt() { ++g_interrupts; }

TEST_F(SerialTest, EdgeTriggeredControllerLatchesWhileMaskedAndHoldsBackLowerInService) {
  g_interrupts = 0;
  PcSetVector(0x0B, CountInterrupt);  // IRQ 3
  PcSetVector(0x0C, CountInterrupt);  // IRQ 4
  uint8_t imr = PcInb(0x21);
  // The line is up only briefly while masked; the request must stay latched after it has dropped.
  PicSetIrq(3, true);
  PicSetIrq(3, false);
  PcPoll();
  EXPECT_EQ(g_interrupts, 0) << "masked";
  // Clears mask bits 3 and 4. The port write itself delivers the waiting interrupt, with no PcPoll
  // in between.
  PcOutb(0x21, imr & ~0x18);
  EXPECT_EQ(g_interrupts, 1) << "latched edge delivered on unmask";
  PicSetIrq(4, true);
  PcPoll();
  EXPECT_EQ(g_interrupts, 1) << "IRQ 3 still in service holds IRQ 4 back";
  // 0Bh makes reads of port 20h return the in-service register, and 0Ah below switches them back
  // to the request register.
  PcOutb(0x20, 0x0B);
  EXPECT_EQ(PcInb(0x20), 0x08) << "in service: IRQ 3";
  PcOutb(0x20, 0x0A);
  PcOutb(0x20, 0x20);  // IRQ 3 ends; IRQ 4 follows, then ends
  EXPECT_EQ(g_interrupts, 2);
  PcOutb(0x20, 0x20);
  PicSetIrq(4, false);
  PcOutb(0x21, imr);
}

// ---- the driver on the line ------------------------------------------------------------------

TEST_F(SerialTest, Irq10IsAcknowledgedToBothControllers) {
  // The line option sets where the UART model raises its interrupt, and OpenCom1(10) where the
  // driver listens. Both must name the same IRQ or no byte arrives.
  Wire("fd:%d,irq=10");
  OpenCom1(10);
  for (const char* byte : {"A", "B"}) {
    CallerSends(byte);
    Pump(1);
    EXPECT_EQ(Ring(), byte) << "a second interrupt comes only after both ends of interrupt";
  }
  // Nothing may be left in service on either controller. IRQ 10 passes through the second one and
  // the cascade input of the first, so a missing end of interrupt would show in one of these two
  // reads.
  PcOutb(0x20, 0x0B);
  PcOutb(0xA0, 0x0B);
  EXPECT_EQ(PcInb(0x20), 0x00);
  EXPECT_EQ(PcInb(0xA0), 0x00);
  PcOutb(0x20, 0x0A);
  PcOutb(0xA0, 0x0A);
}

TEST_F(SerialTest, OutputReachesTheCallerInOrder) {
  OpenCom1();
  DoorPrintLn("Main Menu");
  DoorBeep();
  EXPECT_EQ(CallerReceives(), "Main Menu\x1b[0;37;40m\r\n\x1b[0;37;40m\a");
}

TEST_F(SerialTest, XonXoffAreNeverStoredAndXoffLeavesNoByteBehind) {
  OpenCom1();
  // The literal is split because a hex escape takes every hex digit that follows it: "\x13AB"
  // would be read as one number.
  CallerSends("\x13" "AB");
  Pump(2);
  EXPECT_EQ(Ring(), "AB");  // B releases the XOFF
  CallerSends("\x13\x11" "C");
  Pump(1);
  EXPECT_EQ(Ring(), "C");
}

TEST_F(SerialTest, XoffWaitEndsWithXonAndWithTheCarrier) {
  OpenCom1();
  CallerSends("\x13");
  Pump(0);
  // The XOFF is not stored in the ring, so there is no count to wait for; a fixed number of waits
  // lets the driver take it.
  for (int i = 0; i < 20; ++i) PcWaitForNews(1);
  CallerSends("\x11");
  DoorPrint("go");  // waits until the XON is taken
  EXPECT_EQ(CallerReceives(), "go");
  EXPECT_FALSE(CharWaiting());
  CallerSends("\x13");
  for (int i = 0; i < 20; ++i) PcWaitForNews(1);
  // The end is closed before the print because everything runs in one thread: once DoorPrint
  // waits, nothing here could release it.
  close(caller_);
  caller_ = -1;
  DoorPrint("gone");  // the XOFF wait ends with the carrier
  EXPECT_FALSE(CarrierPresent());
}

TEST_F(SerialTest, FullRingDropsTheNewestBytes) {
  OpenCom1();
  std::string flood;
  for (int i = 0; i < 1100; ++i) flood += static_cast<char>('a' + i % 26);
  CallerSends(flood);
  for (int i = 0; i < 100; ++i) PcWaitForNews(1);
  // One slot stays free so that a full ring differs from an empty one. Of the 1100 bytes the
  // oldest 1023 are kept.
  EXPECT_EQ(RingCount(), 1023u);
  EXPECT_EQ(Ring(), flood.substr(0, 1023));
  // After the overflow and a full drain, reception must still work; a driver that left an
  // interrupt unserved would get nothing here.
  CallerSends("z");
  Pump(1);
  EXPECT_EQ(Ring(), "z");
}

TEST_F(SerialTest, EmptyRingReadsAs255AndStaysAsItWas) {
  OpenCom1();
  // A caller can also send a real 255, so this value alone does not prove the ring empty;
  // CharWaiting tells the two apart.
  EXPECT_EQ(PortReadChar(), 255);
  EXPECT_EQ(PortRxHead(), PortRxTail());
}

TEST_F(SerialTest, CallerKeysAreTheCallersBytesNeverSysopKeys) {
  OpenCom1();
  CallerSends(std::string("\0 \0\x43", 4));  // would be Alt-D and F9 on the local keyboard
  Pump(4);
  std::string keys;
  for (int i = 0; i < 4; ++i) keys += DoorGetKey();
  EXPECT_EQ(keys, std::string("\0 \0\x43", 4));
}

TEST_F(SerialTest, EndOfFileIsLostCarrier) {
  OpenCom1();
  EXPECT_TRUE(CarrierPresent());
  close(caller_);
  caller_ = -1;
  // The machine learns of the closed socket only when it runs, so it gets a few turns before
  // carrier is tested.
  for (int i = 0; i < 5; ++i) PcWaitForNews(1);
  EXPECT_FALSE(CarrierPresent());
  // Waiting for a key on a lost line ends the program with code 0. The death test runs that in a
  // child process, so the test run survives it.
  EXPECT_EXIT(DoorGetKey(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SerialTest, HangUpOnASocketClosesItWithoutTheModemCommand) {
  OpenCom1();
  DoorHangUp();
  EXPECT_FALSE(CarrierPresent());
  char byte;
  // A result of 0 is end of file; one byte of a modem command would give 1.
  EXPECT_EQ(read(caller_, &byte, 1), 0) << "the caller's end sees the line closed, and no +++ATH0";
}

TEST_F(SerialTest, HangUpInALocalSessionDoesNothing) {
  OpenCom1();
  DoorSession.BaudRate = 0;
  DoorHangUp();
  EXPECT_TRUE(CarrierPresent());
}

TEST_F(SerialTest, NoPortOpenLeavesTheHardwareAlone) {
  DoorSession.ComPort = 0;
  PortOpen(0);
  PortSetLine(38400, 8, 0, 1);
  PortSendChar('x');
  DoorHangUp();
  // With no port open carrier counts as present, so a local session is not taken for a lost
  // caller.
  EXPECT_TRUE(CarrierPresent());
  EXPECT_EQ(PcInb(kCom1 + 4), 0x00);
  EXPECT_EQ(CallerReceives(), "");
}

TEST_F(SerialTest, ModemStringControlCharactersAndPauses) {
  OpenCom1();
  // '^' sends the next character minus 64, so ^M is 77 - 64 = 13, a CR. A '^' at the end has
  // nothing to act on and sends nothing.
  SendModemString("ATZ^M^");
  // '~' only pauses. Lower case is not folded before the subtraction, so ^j gives 106 - 64 = 42,
  // the byte 2Ah, and not a line feed.
  SendModemString("~a^j");
  EXPECT_EQ(CallerReceives(), "ATZ\ra\x2A");
}

// ---- the line's input and output ---------------------------------------------------------

struct CookCase {
  const char* setting;
  std::string first, second;  // two reads of the caller's bytes
  std::string keys;           // what the door gets
};

TEST_F(SerialTest, EnterArrivesAsCrAndTelnetCommandsNeverAsKeys) {
  using S = std::string;
  // Unless the line is raw, CR LF and CR NUL become one CR even when split between two reads, and
  // an LF without a CR before it becomes a CR too. In the last case the unfinished telnet
  // subnegotiation swallows 1 + 300 + 211 = 512 bytes, after which "ab" gets through as keys.
  const CookCase cases[] = {
      {"fd:%d", "a\r\nb", "", "a\rb"},
      {"fd:%d", S("a\r\0b", 4), "", "a\rb"},
      {"fd:%d", "a\r", "\nb", "a\rb"},
      {"fd:%d", "\n\n", "", "\r\r"},
      {"fd:%d", "a\r\n\n", "\n", "a\r\r\r"},
      {"fd:%d", "a\r", "\n\n", "a\r\r"},
      {"fd:%d,raw", "a\r\n", S("\0", 1), S("a\r\n\0", 4)},
      {"fd:%d,raw", "b\n", "", "b\n"},
      {"fd:%d,telnet", "c\n", "", "c\r"},
      {"fd:%d,telnet", "\xff\xfd\x01x\xff\xff", "", "x\xff"},
      {"fd:%d,telnet", "a\xff", "\xfd\x03" "b", "ab"},
      {"fd:%d,telnet", "a\xff\xfa\x1f\x00", "\x50\xff\xf0" "b\xff\xf1", "ab"},
      {"fd:%d,telnet", "\r", S("\0", 1) + "\xff\xf9" "c", "\rc"},
      {"fd:%d,telnet", "\xff\xfa\x18" + S(300, 'x'), S(211, 'y') + "ab", "ab"},  // never ended: 512 bytes after IAC SB at most
  };
  for (const CookCase& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.first);
    // Each case starts on a fresh line, so a trailing CR or half a telnet command does not carry
    // over into the next.
    Wire(c.setting);
    OpenCom1();
    CallerSends(c.first);
    // Lets the first part be taken before the second is written; otherwise the socket could
    // deliver both in one read and the split would go untested.
    for (int i = 0; i < 3; ++i) PcWaitForNews(1);
    if (!c.second.empty()) CallerSends(c.second);
    Pump(c.keys.size());
    EXPECT_EQ(Ring(), c.keys);
  }
}

TEST_F(SerialTest, TelnetOffersOnceAnswersOnceAndDoublesFF) {
  Wire("fd:%d,telnet");
  OpenCom1();
  EXPECT_EQ(CallerReceives(), "\xff\xfb\x01\xff\xfb\x03");  // WILL ECHO, WILL SGA
  CallerSends("\xff\xfd\x01\xff\xfd\x03");                  // DO ECHO, DO SGA: answers, not requests
  CallerSends("\xff\xfb\x1f\xff\xfd\x18\xff\xfb\x03");      // WILL NAWS, DO TTYPE, WILL SGA
  for (int i = 0; i < 5; ++i) PcWaitForNews(1);
  // The caller's DO ECHO and DO SGA draw no reply because they accept offers already made;
  // replying to acceptances could go round for ever. The unsupported NAWS gets DONT and TTYPE gets
  // WONT, while SGA gets DO.
  EXPECT_EQ(CallerReceives(), "\xff\xfe\x1f\xff\xfc\x18\xff\xfd\x03");
  CallerSends("\xff\xfb\x03");  // WILL SGA again: already agreed, no answer
  for (int i = 0; i < 5; ++i) PcWaitForNews(1);
  DoorPrint("\xff");
  // The two bytes are one doubled FFh. They also prove that the repeated WILL SGA went unanswered,
  // since a reply would stand in front of them.
  EXPECT_EQ(CallerReceives(), "\xff\xff");
  EXPECT_FALSE(CharWaiting());
}

// ---- pacing --------------------------------------------------------------------------------

double CpuMs() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The machine's clock at `rate` times the host's, for the rest of a test.
void SetClockRate(const char* rate) {
  // The variable exists only while ClockStart reads it, but the clock keeps its rate until it is
  // set again. Starting at noon keeps differences between two readings clear of the wrap at
  // midnight.
  setenv("DOORPC_CLOCK", (std::string("start=12:00:00,rate=") + rate).c_str(), 1);
  ClockStart();
  unsetenv("DOORPC_CLOCK");
}

TEST_F(SerialTest, PacedTransmitterEmptiesAtTheCharacterTime) {
  Wire("fd:%d,pace");
  SetClockRate("1");
  OpenCom1();
  PortSetLine(300, 8, 0, 2);  // 11 bits at 300 bps: 36.7 ms a byte
  PcCli();                     // the IIR is read here, not by the driver's handler
  PcOutb(kCom1 + 1, 0x03);     // received data and transmitter empty
  PcOutb(kCom1, 'a');          // straight into the shift register
  EXPECT_EQ(PcInb(kCom1 + 5) & 0x60, 0x20) << "THRE set, TEMT clear";
  EXPECT_EQ(PcInb(kCom1 + 2), 0xC2) << "holding register empty again at once";
  PcOutb(kCom1, 'b');          // waits in the holding register
  EXPECT_EQ(PcInb(kCom1 + 5) & 0x60, 0x00);
  EXPECT_EQ(PcInb(kCom1 + 2), 0xC1) << "no transmitter-empty interrupt while the shifter is busy";
  // At most 100 ms of waiting for a byte that needs about 37 ms, so a transmitter that never
  // empties fails the next check and does not hang here.
  for (int i = 0; i < 20 && (PcInb(kCom1 + 5) & 0x20) == 0; ++i) PcWaitForNews(5);
  EXPECT_EQ(PcInb(kCom1 + 2), 0xC2) << "raised as the holding register empties";
  EXPECT_EQ(PcInb(kCom1 + 2), 0xC1) << "and cleared by the IIR read that showed it";
  // The transmitter interrupt is switched off before interrupts are allowed again, so the driver's
  // handler is not called for a cause that this test has been reading by hand.
  PcOutb(kCom1 + 1, 0x01);
  PcSti();
  while ((PcInb(kCom1 + 5) & 0x40) == 0) PcWaitForNews(5);
  EXPECT_EQ(CallerReceives(), "ab");
}

TEST_F(SerialTest, PacedLineSendsAtTheRateTheDivisorAndFormatSet) {
  const struct {
    const char* clock_rate;
    int32_t bps;
    int data, parity, stop;
    int bytes;
    // A byte is a start bit, the data bits, the parity bit if there is one, and the stop bits: 1 +
    // 7 + 1 + 2 = 11 in the second case. Its 1.1 machine seconds pass in about 0.11 real ones at
    // ten times the speed.
    double machine_seconds;  // bytes x bits a byte / bps
  } cases[] = {
      {"1", 2400, 8, 0, 1, 48, 48 * 10 / 2400.0},
      {"10", 1200, 7, 1, 2, 120, 120 * 11 / 1200.0},  // the pace scales with the clock
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("rate ") + c.clock_rate + ", " + std::to_string(c.bps) + " bps");
    Wire("fd:%d,pace");
    SetClockRate(c.clock_rate);
    OpenCom1();
    PortSetLine(c.bps, c.data, c.parity, c.stop);
    double start = ClockSecondsOfDay();
    double cpu_start = CpuMs();
    double real_start = PcRealNowMs();
    DoorPrint(std::string(static_cast<size_t>(c.bytes), 'x'));
    std::string got;
    while (got.size() < static_cast<size_t>(c.bytes)) {
      PcWaitForNews(1);
      char chunk[256];
      // Reads without blocking, because a blocked read would stop the machine that has to send the
      // remaining bytes.
      ssize_t n = recv(caller_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) got.append(chunk, static_cast<size_t>(n));
    }
    double elapsed = ClockSecondsOfDay() - start;
    EXPECT_EQ(got, std::string(static_cast<size_t>(c.bytes), 'x'));
    // The lower bound, with 2% for rounding, proves the pacing; the upper one is loose so that a
    // busy host does not fail the test.
    EXPECT_GE(elapsed, c.machine_seconds * 0.98);
    EXPECT_LT(elapsed, c.machine_seconds * 1.5);
    EXPECT_LT(CpuMs() - cpu_start, (PcRealNowMs() - real_start) / 2) << "the waits sleep, they do not spin";
  }
  SetClockRate("1");
}

TEST_F(SerialTest, UnpacedLineTakesTheBytesAtOnce) {
  SetClockRate("1");
  OpenCom1();
  // The divisor is still programmed for 300 bps, but without the pace option it has no effect on
  // when bytes leave.
  PortSetLine(300, 8, 0, 1);
  double start = ClockSecondsOfDay();
  DoorPrint(std::string(300, 'x'));
  EXPECT_LT(ClockSecondsOfDay() - start, 1.0) << "10 s at 300 bps";
  EXPECT_EQ(CallerReceives(), std::string(300, 'x'));
}

// ---- settings ------------------------------------------------------------------------------

TEST(LineSettingTest, BackendsAndOptions) {
  // For refused texts only the verdict and a non-empty error are checked, and the kind in the row
  // is a filler. Refused are a missing descriptor or host, a port above 65535, an IRQ above 15,
  // telnet together with raw, and unknown backends or options.
  const struct {
    const char* text;
    bool ok;
    LineKind kind;
  } cases[] = {
      {"stdio", true, LineKind::kStdio},          {"none", true, LineKind::kNone},
      {"fd:3", true, LineKind::kFd},              {"fd:3,telnet", true, LineKind::kFd},
      {"listen:2323", true, LineKind::kListen},   {"listen:0.0.0.0:2323", true, LineKind::kListen},
      {"connect:bbs.example:23", true, LineKind::kConnect}, {"/dev/ttyS0,raw", true, LineKind::kDevice},
      {"fd:4,telnet,pace", true, LineKind::kFd},
      {"stdio,irq=10", true, LineKind::kStdio},   {"fd:", false, LineKind::kFd},
      {"listen:99999", false, LineKind::kListen}, {"connect:23", false, LineKind::kConnect},
      {"stdio,telnet,raw", false, LineKind::kStdio}, {"stdio,irq=16", false, LineKind::kStdio},
      {"tcp:23", false, LineKind::kStdio},        {"stdio,fast", false, LineKind::kStdio},
  };
  for (const auto& c : cases) {
    LineSettings settings;
    std::string error;
    EXPECT_EQ(ParseLineSetting(c.text, settings, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(settings.kind, c.kind) << c.text;
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  LineSettings s;
  std::string error;
  ASSERT_TRUE(ParseLineSetting("listen:2323", s, error));
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 2323);
}

}  // namespace
