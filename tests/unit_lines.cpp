// The lines behind the UARTs: what the caller's bytes become, telnet, how the
// program's bytes leave, and the DOORPC_COMn setting.
#include <gtest/gtest.h>

#include <string>

#include "tests/serial_fixture.h"
#include "platform/clock.h"
#include "platform/lines.h"

namespace {

using LineTest = SerialTest;  // COM1's line, through the driver

// ---- the line's input and output ---------------------------------------------------------

struct CookCase {
  const char* setting;
  std::string first, second;  // two reads of the caller's bytes
  std::string keys;           // what the door gets
};

TEST_F(LineTest, EnterArrivesAsCrAndTelnetCommandsNeverAsKeys) {
  using S = std::string;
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
    Wire(c.setting);
    OpenCom1();
    CallerSends(c.first);
    for (int i = 0; i < 3; ++i) PcWaitForNews(1);
    if (!c.second.empty()) CallerSends(c.second);
    Pump(c.keys.size());
    EXPECT_EQ(Ring(), c.keys);
  }
}

TEST_F(LineTest, TelnetOffersOnceAnswersOnceAndDoublesFF) {
  Wire("fd:%d,telnet");
  OpenCom1();
  EXPECT_EQ(CallerReceives(), "\xff\xfb\x01\xff\xfb\x03");  // WILL ECHO, WILL SGA
  CallerSends("\xff\xfd\x01\xff\xfd\x03");                  // DO ECHO, DO SGA: answers, not requests
  CallerSends("\xff\xfb\x1f\xff\xfd\x18\xff\xfb\x03");      // WILL NAWS, DO TTYPE, WILL SGA
  for (int i = 0; i < 5; ++i) PcWaitForNews(1);
  EXPECT_EQ(CallerReceives(), "\xff\xfe\x1f\xff\xfc\x18\xff\xfd\x03");
  CallerSends("\xff\xfb\x03");  // WILL SGA again: already agreed, no answer
  for (int i = 0; i < 5; ++i) PcWaitForNews(1);
  DoorPrint("\xff");
  EXPECT_EQ(CallerReceives(), "\xff\xff");
  EXPECT_FALSE(CharWaiting());
}

// ---- output ------------------------------------------------------------------------------

// The machine's clock at `rate` times the host's, for the rest of a test.
void SetClockRate(const char* rate) {
  setenv("DOORPC_CLOCK", (std::string("start=12:00:00,rate=") + rate).c_str(), 1);
  ClockStart();
  unsetenv("DOORPC_CLOCK");
}

TEST_F(LineTest, UnpacedLineTakesTheBytesAtOnce) {
  SetClockRate("1");
  OpenCom1();
  PortSetLine(300, 8, 0, 1);
  double start = ClockSecondsOfDay();
  DoorPrint(std::string(300, 'x'));
  EXPECT_LT(ClockSecondsOfDay() - start, 1.0) << "10 s at 300 bps";
  EXPECT_EQ(CallerReceives(), std::string(300, 'x'));
}

// ---- settings ------------------------------------------------------------------------------

TEST(LineSettingTest, BackendsAndOptions) {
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
