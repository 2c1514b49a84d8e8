// The kit's session time, output, key input and status line, in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "doorkit/kit.h"
#include "doorkit/testing.h"
#include "doorkit/text_file.h"
#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/testing.h"
#include "platform/video.h"
#include "tests/test_support.h"

namespace {

// Drives the door kit in-process against an emulated clock, keyboard and text screen. The fixture
// puts the shared state (DoorSession, HelpShown, the console window and the key queue) back to a
// known start before its tests. A test then pushes key bytes or sets session fields, calls the
// kit, and reads the outcome from video memory, the console state or DoorSession. An extended key
// travels as two bytes, zero then scan code, so key strings are built as std::string, which can
// hold the zero.
std::string ExtendedKeyBytes(uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// ---- time ----------------------------------------------------------------------

TEST(Time, MinutesOnBridgesMidnight) {
  // The clock reads earlier than the session start, which has to be taken as a crossing of
  // midnight: 30 seconds before it plus 70 after make 100 seconds, or 1 whole minute.
  SetMachineClock("start=00:01:10");
  DoorSession = DoorSessionRecord();
  DoorSession.SessionStart = {23, 59, 30};
  EXPECT_EQ(MinutesOn(), 1);
  DoorSession.TimeAllowed = 10;
  EXPECT_EQ(TimeLeft(), 9);
  DoorSession.SessionStart = {0, 0, 15};
  EXPECT_EQ(MinutesOn(), 0) << "whole minutes: 55 seconds count 0";
}

// ---- key input ------------------------------------------------------------------

struct LocalSessionFixture : ::testing::Test {
  void SetUp() override {
    SetMachineClock("start=12:00:00");
    DoorSession = DoorSessionRecord();
    DoorSession.UserName = "Ann Lee";
    DoorSession.SessionStart = {12, 0, 0};
    HelpShown = false;
    ConWindow(1, 1, 80, 25);
    ConSetAttr(7);
    ConClrScr();
    // The screen is cleared through the full 25-row window first, so rows 24 and 25 lose what an
    // earlier test drew. The window then shrinks to 23 rows, which keeps door output off those two
    // rows.
    ConWindow(1, 1, 80, 23);
    AnsiReset();
    while (KbdKeyPressed()) KbdReadKey();
  }
  // Reads the character bytes straight from video memory, two bytes to a cell, so rows outside the
  // current window can be checked too. Rows and columns count from 1: row 25, column 1 is at byte
  // 24 * 80 * 2 = 3840.
  static std::string Row(int y) {
    std::string text;
    for (int x = 1; x <= 80; ++x) text += static_cast<char>(VideoMemory()[((y - 1) * 80 + x - 1) * 2]);
    return text;
  }
};

// A rectangle moves row by row with no gap between rows; with snow checking
// on, the copy waits for the retrace and the display comes back in the mode
// the BIOS set, whatever the register held before.
TEST_F(LocalSessionFixture, ScreenBlocksMoveRectanglesWithOrWithoutSnowChecking) {
  static bool adapter_attached = false;  // the CGA's ports, as the machine's start attaches them
  if (!adapter_attached) VideoStart();
  adapter_attached = true;
  for (bool snow : {false, true}) {
    SCOPED_TRACE(snow ? "snow checking" : "no snow checking");
    uint8_t* video = VideoMemory();
    // Since 7 is odd, 256 neighbouring bytes all differ, so a block copied from a wrong column or
    // row shows up.
    for (int i = 0; i < kScreenBytes; ++i) video[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> was(video, video + kScreenBytes);
    PcOutb(kCgaModePort, 0x2D);
    ConSetCheckSnow(snow);
    long retraces = VideoRetraceWaits();
    uint8_t block[4 * 3 * 2];
    SaveScreenBlock(5, 2, 8, 4, block);  // columns 5-8 of rows 2-4
    // The block is packed at 8 bytes a row while the screen has 160: block byte 8, the start of
    // its second row, must equal screen byte 2 * 160 + 8 = 328.
    for (int row = 0; row < 3; ++row)
      for (int byte = 0; byte < 8; ++byte)
        EXPECT_EQ(block[row * 8 + byte], was[(1 + row) * 160 + 4 * 2 + byte]) << row << " " << byte;
    EXPECT_EQ(VideoRetraceWaits() > retraces, snow);
    EXPECT_EQ(VideoModeControlRegister(), snow ? VideoBiosModeControl() : 0x2D);
    // Inverting changes every byte, so a cell that the restore missed cannot pass for a restored
    // one.
    for (uint8_t& b : block) b = static_cast<uint8_t>(~b);
    RestoreScreenBlock(5, 2, 8, 4, block);
    for (int i = 0; i < kScreenBytes; ++i) {
      int row = i / 160, column = (i % 160) / 2;
      // These bounds count from 0, so rows 1-3 and columns 4-7 are the rows 2-4 and columns 5-8
      // passed above.
      bool inside = row >= 1 && row <= 3 && column >= 4 && column <= 7;
      ASSERT_EQ(video[i], inside ? static_cast<uint8_t>(~was[i]) : was[i]) << "byte " << i;
    }
  }
  // The loop ends with snow checking on, and SetUp does not reset it, so it is switched off here
  // for later tests.
  ConSetCheckSnow(false);
  EXPECT_EQ(VideoMemory(kMonoSegment)[0], 0xFF) << "a colour adapter has nothing at B000h";
}

TEST_F(LocalSessionFixture, ReadLineEditsAndEchoes) {
  struct Case {
    std::string keys, line;
  } cases[] = {
      {"\r", ""},
      {"\b\r", ""},
      {"\ba\b\r", ""},
      {"ab\bc\r", "ac"},
      {"a\nb\r", "a\nb"},
      {"x\x1b"
       "y\r",
       "x\x1b"
       "y"},
  };
  for (const Case& c : cases) {
    KbdPush(c.keys);
    // The old content must be replaced, not added to: Enter alone has to give an empty line.
    std::string line = "old";
    DoorReadLine(line);
    EXPECT_EQ(line, c.line);
  }
  // From row 10 the 300 echoed characters fill under four rows, which fits above the window's last
  // row, 23.
  ConGotoXY(1, 10);
  KbdPush(std::string(300, 'z') + "\r");
  std::string line;
  DoorReadLine(line);
  EXPECT_EQ(line.size(), 255u) << "echoed, but not stored, past 255";
}

TEST_F(LocalSessionFixture, SysopKeysChangeTimeAndPageAndAreSwallowed) {
  // These are the scan codes of F6 twice, F7 and F8. DoorGetKey acts on them itself and returns at
  // the first ordinary key.
  KbdPush(ExtendedKeyBytes(0x40) + ExtendedKeyBytes(0x40) + ExtendedKeyBytes(0x41) + ExtendedKeyBytes(0x42) +
          "k");
  EXPECT_EQ(DoorGetKey(), 'k');
  EXPECT_EQ(DoorSession.TimeAllowed, 55);
  EXPECT_NE(Row(25).find("Time Left : 55"), std::string::npos) << Row(25);
  KbdPush(ExtendedKeyBytes(0x47) + "k");
  EXPECT_EQ(DoorGetKey(), 'k');
  EXPECT_TRUE(HelpShown);
  EXPECT_EQ(Row(24).substr(1, 19), "[F6] Take 5 Minutes");
}

struct StatusCase {
  const char* name;
  int16_t time_allowed;
  int32_t baud;
  std::string row25_from_52;
};

TEST_F(LocalSessionFixture, StatusLineFields) {
  // The expected text is 29 characters, columns 52 to 80. The number starts in column 77 and is
  // right-aligned to three places, so 60 gives " 60 ", 1234 fills the rest of the row and -32000
  // keeps its first four characters. A baud rate of 0 shows as LOCAL.
  const StatusCase cases[] = {
      {"local, two digits", 60, 0, "(LOCAL)       Time Left : 60 "},
      {"14400", 100, 14400, "(14400)       Time Left :100 "},
      {"2400 starts in column 52 too", 7, 2400, "(2400)        Time Left :  7 "},
      {"negative", -3, 0, "(LOCAL)       Time Left : -3 "},
      {"four digits in full", 1234, 0, "(LOCAL)       Time Left :1234"},
      {"six characters cut at column 80", -32000, 0, "(LOCAL)       Time Left :-320"},
  };
  for (const StatusCase& c : cases) {
    DoorSession.TimeAllowed = c.time_allowed;
    DoorSession.BaudRate = c.baud;
    DrawStatusLine(true);
    EXPECT_EQ(Row(25).substr(51), c.row25_from_52) << c.name;
    EXPECT_EQ(Row(25).substr(0, 32), " Security Level: 0              ") << c.name;
  }
  DoorSession.TimeAllowed = 100;
  DrawStatusLine(true);
  // Going from 100 to 99 loses a digit, so the redraw must blank column 77, where the 1 stood.
  DoorSession.TimeAllowed = 99;
  DrawStatusLine(false);
  EXPECT_EQ(Row(25).substr(76, 3), " 99") << "no stray digit after a redraw";
}

TEST_F(LocalSessionFixture, StatusLineGivesBackWindowCursorColourAndShape) {
  ConGotoXY(17, 9);
  ConSetAttr(0x1E);
  uint16_t shape = VideoGetCursorShape();
  DrawStatusLine(true);
  EXPECT_EQ(ConWhereX(), 17);
  EXPECT_EQ(ConWhereY(), 9);
  EXPECT_EQ(ConAttr(), 0x1E);
  EXPECT_EQ(VideoGetCursorShape(), shape);
  int x1, y1, x2, y2;
  ConGetWindow(x1, y1, x2, y2);
  EXPECT_EQ(y2, 23);
  // This is the attribute byte of row 24, column 2. It shows that the bar was drawn in its own
  // colour although 0x1E is current again.
  EXPECT_EQ(VideoMemory()[(23 * 80 + 1) * 2 + 1], 0x70);
}

TEST_F(LocalSessionFixture, WithoutGraphicsColourAndCursorStayPut) {
  DoorSession.GraphicsOn = false;
  ConGotoXY(4, 4);
  DoorSetColor(14, 1);
  DoorGotoXY(1, 20);
  EXPECT_EQ(ConAttr(), 7);
  EXPECT_EQ(ConWhereY(), 4);
  DoorSession.GraphicsOn = true;
  // An attribute byte has three bits for the background beside the blink bit; the getter must
  // still give 9, not 9 & 7 = 1.
  DoorSetColor(7, 9);
  EXPECT_EQ(DoorGetForeground(), 7);
  EXPECT_EQ(DoorGetBackground(), 9);
}

// The maintenance run's screen: colours take whether or not the caller has
// graphics, and the lines land in the door's window.
TEST_F(LocalSessionFixture, LocalScreenAloneIgnoresGraphics) {
  DoorSession.GraphicsOn = false;
  DoorLocalPrint("Creating");
  DoorLocalPrint("..");
  // The empty line ends the row that the two prints shared, so "Final Stage" lands on row 2.
  DoorLocalLine("");
  DoorLocalSetColor(3, 0);
  EXPECT_EQ(ConAttr(), 0x03);
  DoorLocalLine("Final Stage");
  DoorLocalSetColor(15, 1);
  EXPECT_EQ(ConAttr(), 0x1F);
  EXPECT_EQ(Row(1).substr(0, 10), "Creating..");
  EXPECT_EQ(Row(2).substr(0, 11), "Final Stage");
  DoorLocalClearScreen();
  EXPECT_EQ(Row(1), std::string(80, ' '));
  EXPECT_EQ(ConWhereY(), 1);
}

TEST_F(LocalSessionFixture, PrintLnRestoresTheColourAfterTheLineEnd) {
  ConGotoXY(1, 5);
  DoorSetColor(14, 1);
  DoorPrintLn("x");
  EXPECT_EQ(ConAttr(), 0x1E);
  EXPECT_EQ(ConWhereY(), 6);
  // Numbers are printed with no padding or separator, so -5 and 0 run together as "-50" on the row
  // where DoorPrintLn left the cursor.
  DoorPrintInt(-5);
  DoorPrintInt(0);
  EXPECT_EQ(Row(6).substr(0, 3), "-50");
}

}  // namespace
