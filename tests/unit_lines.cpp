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
      {"fd:%d", "ab\x7f", "", "ab\b"},  // a terminal's Backspace
      {"fd:%d,telnet", "ab\x7f", "", "ab\b"},
      {"fd:%d,raw", "ab\x7f", "", "ab\x7f"},
      // UTF-8 in: é ß ° ▒, split between reads too
      {"fd:%d,utf8", "\xc3\xa9\xc3\x9f\xc2\xb0\xe2\x96\x92", "", "\x82\xe1\xf8\xb1"},
      {"fd:%d,utf8", "a\xe2\x96", "\x92" "b", "a\xb1" "b"},
      {"fd:%d,telnet,utf8", "\xc3\xff\xf1", "\xa9", "\x82"},  // a telnet command inside a character
      // dropped: overlong forms, beyond U+10FFFF, a surrogate, F5h, a lone continuation, no glyph, a control glyph
      {"fd:%d,utf8", "\xc1\xbf" "a\xf0\x82\x82\xac" "b\xf4\x90\x80\x80" "c\xed\xbf\xbf" "d\xf5\x80" "e\x80" "f", "", "abcdef"},
      {"fd:%d,utf8", "\xe2\x82\xac" "g\xe2\x98\xba" "h\xe2\x80\xbc" "i", "", "ghi"},  // euro sign, the ☺ of 01h, the ‼ of 13h
      {"fd:%d,utf8", "\xc3" "A" "\xe2\x96" "B", "", "AB"},  // a character broken off by ASCII
      // cursor keys whole, as keypad digits; an ESC alone or before something else stays ESC
      {"fd:%d,utf8", "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOH\x1b[4~", "", "826471"},
      {"fd:%d,utf8", "\x1b", "[B", "\x1b[B"},
      {"fd:%d,utf8", "\x1b[Z\x1bx", "", "\x1b[Z\x1bx"},
      {"fd:%d", "\x1b[B", "", "\x1b[B"},  // only on a utf8 line
      {"fd:%d,raw,utf8", "\xc3\xa9\x1b[A", "", "\xc3\xa9\x1b[A"},  // raw: utf8 off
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

// Code page 437 out as a UTF-8 terminal shows it: the controls a terminal
// acts on and every escape sequence unchanged, a home after a clear screen.
TEST_F(LineTest, Utf8LineSendsGlyphsAndHomesAfterAClear) {
  const struct {
    const char* setting;
    std::string sent, received;
  } cases[] = {
      {"fd:%d,utf8", "A\xcd\xb0\xfe\xff\x7f", "A\xe2\x95\x90\xe2\x96\x91\xe2\x96\xa0\xc2\xa0\xe2\x8c\x82"},
      {"fd:%d,utf8", std::string("\a\b\n\r\0", 5), std::string("\a\b\n\r\0", 5)},
      {"fd:%d,utf8", "a\fb", "a\f\x1b[2J\x1b[Hb"},  // a form feed clears the screen there too
      {"fd:%d", "a\fb", "a\fb"},
      {"fd:%d,utf8", "\x01\x09\x13", "\xe2\x98\xba\xe2\x97\x8b\xe2\x80\xbc"},  // other controls: their glyphs
      {"fd:%d,utf8", "\x1b[2J\x1b[0;1;37;40m\x1b[12;1H\xb3", "\x1b[2J\x1b[H\x1b[0;1;37;40m\x1b[12;1H\xe2\x94\x82"},
      {"fd:%d,telnet,utf8", "\xff\x1b[2J", "\xff\xfb\x01\xff\xfb\x03\xc2\xa0\x1b[2J\x1b[H"},  // no FFh left to double
      {"fd:%d", "\x1b[2J\xcd", "\x1b[2J\xcd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    Wire(c.setting);
    OpenCom1();
    DoorPrint(c.sent);
    EXPECT_EQ(CallerReceives(), c.received);
  }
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
      {"fd:3,telnet,utf8", true, LineKind::kFd},  {"stdio,utf8", true, LineKind::kStdio},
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
  ASSERT_TRUE(ParseLineSetting("stdio,utf8,raw", s, error));
  EXPECT_FALSE(s.utf8) << "raw passes every byte untouched";
}

}  // namespace
