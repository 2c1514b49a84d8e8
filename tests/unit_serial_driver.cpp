// The serial port driver on the UART and 8259 models: programming the chips,
// receiving into the ring, sending with flow control, hanging up.
#include <gtest/gtest.h>

#include <string>

#include "tests/serial_fixture.h"

namespace {

// The divisor latch answers at the data and interrupt enable addresses only while the access bit
// of line control is set, so the old line control is put back before returning. Only the low byte
// is returned and the high byte must be 0, so this suits divisors up to 255.
uint8_t ReadDivisorAndRestore(uint16_t base) {
  uint8_t lcr = PcInb(base + kUartLcr);
  PcOutb(base + kUartLcr, lcr | kLcrDivisorAccess);
  uint8_t low = PcInb(base + kUartDll);
  EXPECT_EQ(PcInb(base + kUartDlm), 0) << "divisor high byte";
  PcOutb(base + kUartLcr, lcr);
  return low;
}

// ---- opening and closing ---------------------------------------------------------------

struct OpenCase {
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
  // A handler that does nothing, planted as the old vector so that taking it over and giving it
  // back can both be seen.
  PcIsr before = [] {};
  for (const OpenCase& c : cases) {
    SCOPED_TRACE("COM" + std::to_string(c.com) + " IRQ " + std::to_string(c.irq));
    uint16_t base = kBases[c.com - 1];
    PcSetVector(c.vector, before);
    // Modem control starts from 0, so the values read after opening and closing are the driver's
    // own.
    PcOutb(base + kUartMcr, 0x00);
    DoorSession.IrqNumber = c.irq;
    PortOpen(c.com);
    EXPECT_NE(PcGetVector(c.vector), before);
    EXPECT_EQ(PcInb(c.mask_port) & c.mask, 0);
    EXPECT_EQ(PcInb(base + kUartMcr), 0x0B);               // DTR, RTS, OUT2
    EXPECT_EQ(PcInb(base + kUartIer), 0x01);               // received data only
    EXPECT_EQ(PcInb(base + kUartIir) & kIirFifoOn, 0xC0);  // FIFO on
    PortClose();
    EXPECT_EQ(PcGetVector(c.vector), before);
    EXPECT_EQ(PcInb(c.mask_port) & c.mask, c.mask);
    EXPECT_EQ(PcInb(base + kUartIer), 0x00);
    EXPECT_EQ(PcInb(base + kUartMcr), 0x01);               // DTR left raised
    EXPECT_EQ(PcInb(base + kUartIir) & kIirFifoOn, 0x00);  // FIFO off
  }
}

TEST_F(SerialTest, PortsOutsideOneToFourOpenNothing) {
  for (int16_t com : {0, 5, -1}) {
    PortOpen(com);
    // Seven data bits with parity 1 would make line control 1Ah, so the 03h read below shows that
    // nothing was written.
    PortSetLine(2400, 7, 1, 1);
    EXPECT_EQ(PcInb(kCom1 + kUartMcr), 0x00);
    EXPECT_EQ(PcInb(kCom1 + kUartLcr), 0x03);
    PortClose();
  }
}

// ---- rate and format -------------------------------------------------------------------

TEST_F(SerialTest, RateGivesDivisor115200DivRate) {
  OpenCom1();
  const struct {
    int32_t rate;
    uint8_t divisor;
  } cases[] = {{300, 128 /* 384 & FF, high byte checked below */},
               {2400, 48},
               {9600, 12},
               {19200, 6},
               {38400, 3},
               {57600, 2},
               {115200, 1},
               {14400, 8},
               {76800, 1},
               {230400, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    // 115200 / 300 is 384, or 180h, whose high byte is 1. ReadDivisorAndRestore expects 0 there,
    // so this row reads both latch bytes itself.
    if (c.rate == 300) {
      PortSetRate(300);
      uint8_t lcr = PcInb(kCom1 + kUartLcr);
      PcOutb(kCom1 + kUartLcr, lcr | kLcrDivisorAccess);
      EXPECT_EQ(PcInb(kCom1 + kUartDll) | PcInb(kCom1 + kUartDlm) << 8, 384);
      PcOutb(kCom1 + kUartLcr, lcr);
      continue;
    }
    // The quotient is cut, not rounded, and never falls below 1: 76800 gives 1.5 and so 1, and
    // 230400 gives 0.5 but still 1.
    PortSetRate(c.rate);
    EXPECT_EQ(ReadDivisorAndRestore(kCom1), c.divisor);
    EXPECT_EQ(PcInb(kCom1 + kUartLcr), 0x03) << "line control written back";
  }
  // Rate 0 cannot be divided by; the divisor must still read 1.
  PortSetRate(0);
  EXPECT_EQ(ReadDivisorAndRestore(kCom1), 1);
}

TEST_F(SerialTest, FormatReplacesLineControlOrWritesNothing) {
  OpenCom1();
  // The order of the rows matters. The first three are valid and the third leaves 0Fh; the last
  // three have a bad data, parity or stop value and must leave that 0Fh standing. For 7, 1, 1 the
  // value is 02h for seven bits plus 18h for the parity, 1Ah.
  const struct {
    int data, parity, stop;
    uint8_t lcr;
  } cases[] = {{8, 0, 1, 0x03}, {7, 1, 1, 0x1A}, {8, 2, 2, 0x0F},
               {4, 0, 1, 0x0F}, {8, 3, 1, 0x0F}, {5, 0, 3, 0x0F}};
  for (const auto& c : cases) {
    PortSetFormat(c.data, c.parity, c.stop);
    EXPECT_EQ(PcInb(kCom1 + kUartLcr), c.lcr) << c.data << c.parity << c.stop;
  }
}

// ---- the driver on the line ------------------------------------------------------------------

TEST_F(SerialTest, Irq10IsAcknowledgedToBothControllers) {
  Wire("fd:%d,irq=10");
  OpenCom1(10);
  for (const char* byte : {"A", "B"}) {
    CallerSends(byte);
    Pump(1);
    EXPECT_EQ(Ring(), byte) << "a second interrupt comes only after both ends of interrupt";
  }
  // An OCW3 chooses which register a read of the command port returns. With the in-service
  // register chosen, 0 on both chips means that no interrupt is left unacknowledged. The choice
  // lasts, so the request register is selected again at the end.
  PcOutb(kPicMasterCommand, kOcw3ReadIsrCommand);
  PcOutb(kPicSlaveCommand, kOcw3ReadIsrCommand);
  EXPECT_EQ(PcInb(kPicMasterCommand), 0x00);
  EXPECT_EQ(PcInb(kPicSlaveCommand), 0x00);
  PcOutb(kPicMasterCommand, kOcw3ReadIrr);
  PcOutb(kPicSlaveCommand, kOcw3ReadIrr);
}

TEST_F(SerialTest, OutputReachesTheCallerInOrder) {
  OpenCom1();
  DoorPrintLn("Main Menu");
  DoorBeep();
  EXPECT_EQ(CallerReceives(), "Main Menu\x1b[0;37;40m\r\n\x1b[0;37;40m\a");
}

TEST_F(SerialTest, XonXoffAreNeverStoredAndXoffLeavesNoByteBehind) {
  OpenCom1();
  // The literal is split because a hex escape takes every hex digit after it: A and B would become
  // part of \x13.
  CallerSends(
      "\x13"
      "AB");
  Pump(2);
  EXPECT_EQ(Ring(), "AB");  // B releases the XOFF
  CallerSends(
      "\x13\x11"
      "C");
  Pump(1);
  EXPECT_EQ(Ring(), "C");
}

TEST_F(SerialTest, XoffWaitEndsWithXonAndWithTheCarrier) {
  OpenCom1();
  // The XOFF is not stored, so there is no byte for Pump to wait for; the rounds below give the
  // driver time to take it.
  CallerSends("\x13");
  Pump(0);
  for (int i = 0; i < 20; ++i) PcWaitForNews(1);
  // The XON must be on the line before DoorPrint is called, since the test cannot send it while
  // that call waits.
  CallerSends("\x11");
  DoorPrint("go");  // waits until the XON is taken
  EXPECT_EQ(CallerReceives(), "go");
  EXPECT_FALSE(CharWaiting());
  CallerSends("\x13");
  for (int i = 0; i < 20; ++i) PcWaitForNews(1);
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
  // Of the 1100 bytes, 77 find no room, so the test waits a number of rounds and not for a count
  // of stored bytes.
  for (int i = 0; i < 100; ++i) PcWaitForNews(1);
  EXPECT_EQ(RingCount(), 1023u);
  EXPECT_EQ(Ring(), flood.substr(0, 1023));
  CallerSends("z");
  Pump(1);
  EXPECT_EQ(Ring(), "z");
}

TEST_F(SerialTest, EmptyRingReadsAs255AndStaysAsItWas) {
  OpenCom1();
  // A caller can send 255 too, so the value alone does not tell an empty ring; head equal to tail
  // does.
  EXPECT_EQ(PortReadChar(), 255);
  EXPECT_EQ(PortRxHead(), PortRxTail());
}

TEST_F(SerialTest, CallerKeysAreTheCallersBytesNeverSysopKeys) {
  OpenCom1();
  // The length is given because the string holds NUL bytes, which would otherwise end it at once.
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
  for (int i = 0; i < 5; ++i) PcWaitForNews(1);
  EXPECT_FALSE(CarrierPresent());
  // The exit is expected in a child process, so the test program itself goes on.
  EXPECT_EXIT(DoorGetKey(), ::testing::ExitedWithCode(0), "");
}

TEST_F(SerialTest, HangUpOnASocketClosesItWithoutTheModemCommand) {
  OpenCom1();
  DoorHangUp();
  EXPECT_FALSE(CarrierPresent());
  char byte;
  // A read of 0 is end of file; had a modem command been sent, its first byte would be read here
  // instead.
  EXPECT_EQ(read(caller_, &byte, 1), 0) << "the caller's end sees the line closed, and no +++ATH0";
}

TEST_F(SerialTest, HangUpInALocalSessionDoesNothing) {
  OpenCom1();
  // Rate 0 marks the session as local, though the port stays open.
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
  EXPECT_TRUE(CarrierPresent());
  EXPECT_EQ(PcInb(kCom1 + kUartMcr), 0x00);
  EXPECT_EQ(CallerReceives(), "");
}

TEST_F(SerialTest, ModemStringControlCharactersAndPauses) {
  OpenCom1();
  // A control character is the letter's code less 40h, with no change of case: ^M is 4Dh - 40h =
  // 0Dh, but ^j is 6Ah - 40h = 2Ah, an asterisk. A caret at the end of a string sends nothing and
  // does not carry into the next call, and the tilde sends nothing either.
  SendModemString("ATZ^M^");
  SendModemString("~a^j");
  EXPECT_EQ(CallerReceives(), "ATZ\ra\x2A");
}

}  // namespace
