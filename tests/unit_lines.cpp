// The lines behind the UARTs: what the caller's bytes become, telnet, how the
// program's bytes leave, and the DOORPC_COMn setting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/cursor_keys.h"
#include "platform/lines.h"
#include "platform/testing.h"
#include "platform/video.h"
#include "tests/serial_fixture.h"
#include "tests/test_support.h"
#include "tests/vt_screen.h"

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
      {"fd:%d,telnet", "a\xff",
       "\xfd\x03"
       "b",
       "ab"},
      {"fd:%d,telnet", "a\xff\xfa\x1f\x00",
       "\x50\xff\xf0"
       "b\xff\xf1",
       "ab"},
      {"fd:%d,telnet", "\r",
       S("\0", 1) + "\xff\xf9"
                    "c",
       "\rc"},
      {"fd:%d,telnet", "\xff\xfa\x18" + S(300, 'x'), S(211, 'y') + "ab",
       "ab"},                           // never ended: 512 bytes after IAC SB at most
      {"fd:%d", "ab\x7f", "", "ab\b"},  // a terminal's Backspace
      {"fd:%d,telnet", "ab\x7f", "", "ab\b"},
      {"fd:%d,raw", "ab\x7f", "", "ab\x7f"},
      // UTF-8 in: é ß ° ▒, split between reads too
      {"fd:%d,utf8", "\xc3\xa9\xc3\x9f\xc2\xb0\xe2\x96\x92", "", "\x82\xe1\xf8\xb1"},
      {"fd:%d,utf8", "a\xe2\x96",
       "\x92"
       "b",
       "a\xb1"
       "b"},
      {"fd:%d,telnet,utf8", "\xc3\xff\xf1", "\xa9", "\x82"},  // a telnet command inside a character
      // dropped: overlong forms, beyond U+10FFFF, a surrogate, F5h, a lone continuation, no glyph, a control
      // glyph
      {"fd:%d,utf8",
       "\xc1\xbf"
       "a\xf0\x82\x82\xac"
       "b\xf4\x90\x80\x80"
       "c\xed\xbf\xbf"
       "d\xf5\x80"
       "e\x80"
       "f",
       "", "abcdef"},
      {"fd:%d,utf8",
       "\xe2\x82\xac"
       "g\xe2\x98\xba"
       "h\xe2\x80\xbc"
       "i",
       "", "ghi"},  // euro sign, the ☺ of 01h, the ‼ of 13h
      {"fd:%d,utf8",
       "\xc3"
       "A"
       "\xe2\x96"
       "B",
       "", "AB"},  // a character broken off by ASCII
      // cursor keys as keypad digits on every line but raw (split between reads: below); a
      // function key as nothing; an ESC alone, or before what no key begins with, stays ESC
      {"fd:%d,utf8", "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOH\x1b[4~", "", "826471"},
      {"fd:%d,telnet", "\x1b[B\x1bOP\x1b[20~x", "", "2x"},
      {"fd:%d,utf8", "\x1b[Z\x1bx", "", "\x1b[Z\x1bx"},
      {"fd:%d", "\x1b[12;1R", "", "\x1b[12;1R"},  // the answer to the chat's probe
      {"fd:%d", "\x1b", "", "\x1b"},              // alone, once its wait is over
      {"fd:%d", "\x1b\x1b[A", "",
       "\x1b"
       "8"},
      {"fd:%d,raw", "\x1b[B", "", "\x1b[B"},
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

// A cursor key's sequence split between reads is held for the rest, which
// comes at once here (no time passes between the two reads); an ESC whose
// rest never comes is the Esc key once the wait is over, and what followed it
// arrives as typed.
TEST(LineKeys, ASplitSequenceIsHeldForItsRest) {
  const struct {
    const char* first;
    const char* second;
    std::string keys;
  } cases[] = {
      {"\x1b", "[B", "2"},
      {"\x1b[", "1;5A\x1b[1~", "87"},
      {"a\x1bO", "Hb", "a7b"},
      {"\x1b[2", "0~2", "2"},  // F9: a key the door has no use for
      {"\x1b[12;", "1R", "\x1b[12;1R"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.first) + "|" + c.second));
    Line line;
    line.settings.utf8 = true;
    LineCookForTest(line, reinterpret_cast<const uint8_t*>(c.first), std::strlen(c.first));
    LineCookForTest(line, reinterpret_cast<const uint8_t*>(c.second), std::strlen(c.second));
    EXPECT_EQ(line.in, c.keys);
  }
  Line line;
  LineCookForTest(line, reinterpret_cast<const uint8_t*>("x\x1b["), 3);
  EXPECT_EQ(line.in, "x");
  EXPECT_GT(LineRealMsToKeyDeadline(line), 0);
  usleep(static_cast<useconds_t>((kKeySequenceWaitMs + 10) *
                                 1000));  // the wait is over, however busy the machine
  uint8_t bytes[8];
  size_t got = LineRead(line, bytes, sizeof bytes);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), got), "x\x1b[");
  EXPECT_EQ(LineRealMsToKeyDeadline(line), -1);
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

// What the caller's terminal gets for the door's bytes: code page 437 as a
// UTF-8 terminal shows it, the controls it acts on and every escape sequence
// the local screen carries out unchanged, the others not at all (what the
// local screen shows as text goes out as text); a backspace that erases, a home after a clear screen, the
// wrap after column 80 at once on a utf8 line; a raw line every byte as it came.
TEST_F(LineTest, CallersTerminalGetsWhatTheLocalScreenDoes) {
  const std::string x80(80, 'x'), offers = "\xff\xfb\x01\xff\xfb\x03";
  const struct {
    const char* setting;
    std::string sent, received;
  } cases[] = {
      {"fd:%d,utf8", "A\xcd\xb0\xfe\xff\x7f",
       "A\xe2\x95\x90\xe2\x96\x91\xe2\x96\xa0\xc2\xa0\b \b"},  // DEL erases as BS does
      {"fd:%d,utf8", std::string("\a\n\r\0", 4), std::string("\a\n\r\0", 4)},
      {"fd:%d,utf8", "a\fb", "a\f\x1b[2J\x1b[Hb"},  // a form feed clears the screen there too
      {"fd:%d", "a\fb", "a\fb"},  // no sequence sent yet: a terminal without ANSI, which clears on it
      {"fd:%d", "\x1b[0;37;40ma\fb", "\x1b[0;37;40ma\f\x1b[2J\x1b[Hb"},
      {"fd:%d", "\x1b[6n\fb", "\x1b[6n\fb"},  // the probe asks, it says nothing of the terminal
      {"fd:%d,raw", "\x1b[0;37;40ma\fb", "\x1b[0;37;40ma\fb"},
      {"fd:%d,utf8", "\x01\x13", "\xe2\x98\xba\xe2\x80\xbc"},  // other controls: their glyphs
      {"fd:%d,utf8", "\x1b[2J\x1b[0;1;37;40m\x1b[12;1H\xb3",
       "\x1b[2J\x1b[H\x1b[0;1;37;40m\x1b[12;1H\xe2\x94\x82"},
      {"fd:%d,telnet,utf8", "\xff\x1b[2J", offers + "\xc2\xa0\x1b[2J\x1b[H"},  // no FFh left to double
      // a clear screen homes on every line but a raw one
      {"fd:%d", "\x1b[2J\xcd", "\x1b[2J\x1b[H\xcd"},
      {"fd:%d,telnet", "\x1b[2J\xff", offers + "\x1b[2J\x1b[H\xff\xff"},
      {"fd:%d,raw", "\x1b[2J\xcd", "\x1b[2J\xcd"},
      // backspace: the echo erases; the door's own erase and a backspace after a space stay as they are
      {"fd:%d", "ab\b", "ab\b \b"},
      {"fd:%d", "ab\b\b", "ab\b \b\b \b"},
      {"fd:%d", "ab\b \b", "ab\b \b"},
      {"fd:%d", "a \b", "a \b"},
      {"fd:%d", "ab\bc", "ab\b \bc"},
      {"fd:%d", "ab\x7f", "ab\b \b"},
      {"fd:%d", "\r\b\bq", "\rq"},  // column 1: the local screen does nothing
      {"fd:%d,telnet", "ab\b", offers + "ab\b \b"},
      {"fd:%d,utf8", "ab\b", "ab\b \b"},
      {"fd:%d,raw", "ab\b\x7f", "ab\b\x7f"},
      // column 80 on a utf8 line: the cursor wraps at once, as the local one does
      {"fd:%d,utf8", x80 + "\r\n", x80 + "\r\n\r\n"},
      {"fd:%d", x80 + "\r\n", x80 + "\r\n"},
      {"fd:%d,utf8", "\x1b[3;79Hab\xcd", "\x1b[3;79Hab\r\n\xe2\x95\x90"},
      {"fd:%d,utf8", "\x1b[1;70H\x1b[5C\x1b[2D" + std::string(8, 'y'),
       "\x1b[1;70H\x1b[5C\x1b[2D" + std::string(8, 'y') + "\r\n"},
      {"fd:%d,utf8", "\x1b[1;75H\x1b[s\x1b[1;1H\x1b[u" + std::string(6, 'z'),
       "\x1b[1;75H\x1b[s\x1b[1;1H\x1b[u" + std::string(6, 'z') + "\r\n"},
      {"fd:%d,utf8", "\x1b[1;80H\x1b[3Cq", "\x1b[1;80Hq\r\n"},  // a move off the window: neither cursor moves
      // sequences the local screen drops or shows as text
      {"fd:%d", "\x1b[;77H", "77H"},
      {"fd:%d", "\x1b[?7h", "7h"},
      {"fd:%d", "a\x1b[24;1Hb\x1b[5;Hc\x1b[0Kd\x1b[3Ae", "abcde"},
      {"fd:%d", "\x1b[7;3F", "\x1b[7;3H"},
      {"fd:%d,utf8", "\x1bx\x1b\x1b[H", "\xe2\x86\x90x\xe2\x86\x90\x1b[H"},
      {"fd:%d", "\x1bx", " x"},  // an ESC here would start a sequence
      {"fd:%d,utf8", "\x1b[1;75H\tq",
       "\x1b[1;75H      \r\nq"},  // a tab writes the spaces the local screen writes
      {"fd:%d,utf8", "\x01\tq", "\xe2\x98\xba       q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + ::testing::PrintToString(c.sent));
    Wire(c.setting);
    OpenCom1();
    DoorPrint(c.sent);
    EXPECT_EQ(CallerReceives(), c.received);
  }
}

// The same bytes on both screens: the local screen as video memory holds it,
// the caller's as a VT-style terminal shows what the line sent. `lines` are
// the lines it holds for; a plain line is for terminals that wrap at once.
TEST_F(LineTest, CallersScreenEqualsTheLocalScreen) {
  std::string entry = "\x1b[2J\x1b[0;1;32;40m";
  for (int row = 0; row < 4; ++row)
    entry += std::string(80, static_cast<char>('a' + row)) + "\x1b[0;37;40m\r\n";
  entry += "\xb3 end\r\n";
  const struct {
    const char* what;
    std::string sent;
    std::vector<const char*> lines;
  } cases[] = {
      {"80-column rows, then line ends", entry, {"fd:%d,utf8"}},
      {"a clear after the cursor stood elsewhere",
       "\x1b[15;61Hlist\x1b[2JMenu\r\n\x1b[0;1;33;40mEnter Selection",
       {"fd:%d", "fd:%d,telnet", "fd:%d,utf8"}},
      {"a typed line with backspaces",
       "Key Word: info techx\b\r\nIs this ok? ab\b\b\bc",
       {"fd:%d", "fd:%d,telnet", "fd:%d,utf8"}},
      {"the chat's erases and a word carried",
       "\x1b[5;1H" + std::string(70, 'w') + " yy\b \b\b \b\b \b\r\nyy",
       {"fd:%d", "fd:%d,telnet", "fd:%d,utf8"}},
      {"a tab over text near the edge",
       "\x1b[2;1H" + std::string(80, 'o') + "\x1b[2;74H\tnext",
       {"fd:%d,utf8"}},
  };
  for (const auto& c : cases)
    for (const char* setting : c.lines) {
      SCOPED_TRACE(std::string(c.what) + " on " + setting);
      Wire(setting);
      OpenCom1();
      ConWindow(1, 1, 80, 25);
      ConSetAttr(7);
      ConClrScr();
      ConWindow(1, 1, 80, 23);
      AnsiReset();
      DoorPrint(c.sent);
      std::string bytes = CallerReceives();
      if (std::string(setting).find("telnet") != std::string::npos) {
        bytes.erase(0, 6);  // the offers, which the caller's telnet client takes
        for (size_t at = bytes.find("\xff\xff"); at != std::string::npos; at = bytes.find("\xff\xff", at + 1))
          bytes.erase(at, 1);
      }
      vt::Screen caller(std::string(setting).find("utf8") != std::string::npos);
      caller.Feed(bytes);
      std::string first;
      EXPECT_EQ(vt::Mismatches(caller, VideoMemory(), 23, &first), 0) << first;
    }
}

// ---- output ------------------------------------------------------------------------------

TEST_F(LineTest, UnpacedLineTakesTheBytesAtOnce) {
  SetMachineClock("start=12:00:00,rate=1");
  OpenCom1();
  PortSetLine(300, 8, 0, 1);
  double start = ClockSecondsOfDay();
  DoorPrint(std::string(300, 'x'));
  EXPECT_LT(ClockSecondsOfDay() - start, 1.0) << "10 s at 300 bps";
  EXPECT_EQ(CallerReceives(), std::string(300, 'x'));
}

// ---- settings ------------------------------------------------------------------------------

// The options a parse set, as "telnet pace irq=10".
std::string OptionsSet(const LineSettings& s) {
  std::string set;
  if (s.telnet) set += " telnet";
  if (s.utf8) set += " utf8";
  if (s.raw) set += " raw";
  if (s.pace) set += " pace";
  if (s.irq >= 0) set += " irq=" + std::to_string(s.irq);
  return set.empty() ? set : set.substr(1);
}

TEST(LineSettingTest, BackendsAndOptions) {
  const struct {
    const char* text;
    bool ok;
    LineKind kind;
    const char* options;  // what a parse that succeeds sets
  } cases[] = {
      {"stdio", true, LineKind::kStdio, ""},
      {"none", true, LineKind::kNone, ""},
      {"fd:3", true, LineKind::kFd, ""},
      {"fd:3,telnet", true, LineKind::kFd, "telnet"},
      {"listen:2323", true, LineKind::kListen, ""},
      {"listen:0.0.0.0:2323", true, LineKind::kListen, ""},
      {"connect:bbs.example:23", true, LineKind::kConnect, ""},
      {"/dev/ttyS0,raw", true, LineKind::kDevice, "raw"},
      {"fd:4,telnet,pace", true, LineKind::kFd, "telnet pace"},
      {"stdio,irq=10", true, LineKind::kStdio, "irq=10"},
      {"stdio,pace,irq=3", true, LineKind::kStdio, "pace irq=3"},
      {"fd:3,telnet,utf8", true, LineKind::kFd, "telnet utf8"},
      {"stdio,utf8", true, LineKind::kStdio, "utf8"},
      {"stdio,utf8,raw", true, LineKind::kStdio, "raw"},  // raw passes every byte untouched
      {"fd:", false, LineKind::kFd, ""},
      {"listen:99999", false, LineKind::kListen, ""},
      {"connect:23", false, LineKind::kConnect, ""},
      {"stdio,telnet,raw", false, LineKind::kStdio, ""},
      {"stdio,irq=16", false, LineKind::kStdio, ""},
      {"stdio,irq=0", false, LineKind::kStdio, ""},
      {"stdio,irq=", false, LineKind::kStdio, ""},
      {"stdio,irq=N", false, LineKind::kStdio, ""},
      {"stdio,Telnet", false, LineKind::kStdio, ""},
      {"stdio,", false, LineKind::kStdio, ""},
      {"tcp:23", false, LineKind::kStdio, ""},
      {"stdio,fast", false, LineKind::kStdio, ""},
  };
  for (const auto& c : cases) {
    LineSettings settings;
    std::string error;
    EXPECT_EQ(ParseLineSetting(c.text, settings, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(settings.kind, c.kind) << c.text;
      EXPECT_EQ(OptionsSet(settings), c.options) << c.text;
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  // The error names every option, from the one table.
  LineSettings bad;
  std::string expected;
  ASSERT_FALSE(ParseLineSetting("stdio,fast", bad, expected));
  for (const LineOption& option : kLineOptions)
    EXPECT_NE(expected.find(option.name), std::string::npos) << option.name;
  LineSettings s;
  std::string error;
  ASSERT_TRUE(ParseLineSetting("listen:2323", s, error));
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 2323);
}

}  // namespace
