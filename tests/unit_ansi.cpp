// The local ANSI interpreter and the colour sequences of door output.
#include <gtest/gtest.h>

#include <random>

#include "doorkit/kit.h"
#include "doorkit/testing.h"
#include "platform/caller_screen.h"
#include "platform/video.h"
#include "tests/vt_screen.h"

namespace {

// The door's window (rows 1-23) cleared, light grey, cursor home, no sequence pending.
struct AnsiFixture : ::testing::Test {
  // Clears with the window at full size so rows 24 and 25 are blanked in colour 7 too, then
  // narrows it to 23 rows. With the narrow window first, those rows would keep what an earlier
  // test left. The table tests call this again for each case.
  void SetUp() override {
    ConWindow(1, 1, 80, 25);
    ConSetAttr(7);
    ConClrScr();
    ConWindow(1, 1, 80, 23);
    AnsiReset();
  }
  static void Feed(const std::string& bytes) { LocalWrite(bytes); }
  // A cell is two bytes, character then attribute, 80 cells to a row, with x and y counted from 1.
  // Column 3 of row 2 is cell 82, so its character is byte 164 and its attribute byte 165.
  static char CharAt(int x, int y) { return static_cast<char>(VideoMemory()[((y - 1) * 80 + x - 1) * 2]); }
  static uint8_t AttrAt(int x, int y) { return VideoMemory()[((y - 1) * 80 + x - 1) * 2 + 1]; }
  static std::string RowText(int y, int from, int length) {
    std::string text;
    for (int x = from; x < from + length; ++x) text += CharAt(x, y);
    return text;
  }
};

// A cursor position, the bytes fed there and the position expected afterwards.
struct CursorCase {
  const char* name;
  int start_x, start_y;
  std::string bytes;
  int x, y;
};

TEST_F(AnsiFixture, CursorMovesAsTheSequencesSay) {
  // The counted moves go from row 10 up 2 and down 3 to row 11, and from column 10 right 4 and
  // left 5 to column 9. The huge values are chosen to look valid if cut to 16 bits: 65546 would
  // become 10 and 65537 would become 1.
  const CursorCase cases[] = {
      {"row then column", 10, 10, "\x1b[23;1H", 1, 23},
      {"row 24 is outside the window", 10, 10, "\x1b[24;1H", 10, 10},
      {"row alone", 10, 10, "\x1b[5H", 1, 5},
      {"row and empty column does not move", 10, 10, "\x1b[5;H", 10, 10},
      {"F works like H", 10, 10, "\x1b[7;3F", 3, 7},
      {"home", 10, 10, "\x1b[H", 1, 1},
      {"up on row 1 does nothing", 5, 1, "\x1b[A", 5, 1},
      {"3 right from column 79 does nothing", 79, 4, "\x1b[3C", 79, 4},
      {"counted moves", 10, 10, "\x1b[2A\x1b[3B\x1b[4C\x1b[5D", 9, 11},
      {"a huge count never wraps into the window", 10, 10, "\x1b[65546B", 10, 10},
      {"a huge row is outside", 10, 10, "\x1b[65537;1H", 10, 10},
      {"save, move, restore", 12, 6, "\x1b[s\x1b[20;40H\x1b[u", 12, 6},
      {"restore before any save goes home", 12, 6, "\x1b[u", 1, 1},
      {"tab from column 1", 1, 2, "\t", 9, 2},
      {"tab from column 8", 8, 2, "\t", 9, 2},
      {"tab from column 80 wraps", 80, 2, "\t", 1, 3},
      {"backspace in column 1", 1, 2, "\b", 1, 2},
      {"backspace elsewhere", 5, 2, "\b", 4, 2},
      {"DEL like backspace", 5, 2, "\x7f", 4, 2},
      {"ESC[m does nothing", 5, 2, "\x1b[m", 5, 2},
      {"a form feed homes", 5, 9, "\f", 1, 1},
      {"ESC[2J homes", 5, 9, "\x1b[2J", 1, 1},
      {"ESC[J does nothing", 5, 9, "\x1b[J", 5, 9},
      {"ESC[0J does nothing", 5, 9, "\x1b[0J", 5, 9},
  };
  for (const CursorCase& c : cases) {
    // Each case needs a fresh interpreter: the restore before any save runs right after a case
    // that saved column 12, row 6, and must not find that position.
    SetUp();
    ConGotoXY(c.start_x, c.start_y);
    Feed(c.bytes);
    EXPECT_EQ(ConWhereX(), c.x) << c.name;
    EXPECT_EQ(ConWhereY(), c.y) << c.name;
  }
}

struct AttrCase {
  const char* name;
  uint8_t start;
  std::string bytes;
  uint8_t attr;
};

TEST_F(AnsiFixture, RenditionSetsTheAttribute) {
  // Bit 7 is blink, bits 4-6 the background, bit 3 bright and bits 0-2 the foreground. ANSI and
  // the PC number colours differently: 33 is PC colour 6, which bright makes Eh, and 44 is
  // background 1, giving 1Eh.
  const AttrCase cases[] = {
      {"full colour", 0x07, "\x1b[0;1;33;44m", 0x1E},
      {"bright then an empty parameter resets", 0x07, "\x1b[1;m", 0x07},
      {"blink and background", 0x07, "\x1b[5;41m", 0xC7},
      {"foreground keeps bright and blink", 0x8F, "\x1b[34m", 0x89},
      {"background keeps the rest", 0x8F, "\x1b[42m", 0xAF},
      {"unknown values do nothing", 0x1E, "\x1b[4;7;38m", 0x1E},
      {"no parameter drops the sequence", 0x1E, "\x1b[m", 0x1E},
  };
  for (const AttrCase& c : cases) {
    SetUp();
    ConSetAttr(c.start);
    Feed(c.bytes);
    EXPECT_EQ(ConAttr(), c.attr) << c.name;
  }
}

TEST_F(AnsiFixture, EveryColourCodeSetsExactlyItsAttribute) {
  for (int attr = 0; attr < 256; ++attr) {
    // Starts from a different attribute than the one expected, so a sequence that changed nothing
    // would fail.
    ConSetAttr(attr == 0x07 ? 0x70 : 0x07);
    Feed(AnsiColorCode(static_cast<uint16_t>(attr)));
    EXPECT_EQ(ConAttr(), attr);
  }
}

// The local colour is set without its sequence; what follows on the screen
// must be what the sequence itself gives, also after an unfinished one.
TEST_F(AnsiFixture, ColourSetDirectlyShowsAsItsSequence) {
  const char* pending[] = {"", "\x1b", "\x1b[", "\x1b[1", "\x1b[2;"};
  for (const char* before : pending)
    for (int attr : {0x07, 0x1E, 0x8C, 0x70}) {
      auto screen = [&](bool direct) {
        SetUp();
        ConSetAttr(0x47);
        Feed(before);
        if (direct)
          DoorLocalSetColor(static_cast<int16_t>(attr & 15), static_cast<int16_t>(attr >> 4));
        else
          Feed(AnsiColorCode(static_cast<uint16_t>(attr)));
        Feed("x");
        return std::make_pair(RowText(1, 1, 20), ConAttr());
      };
      auto parsed = screen(false);
      EXPECT_EQ(screen(true), parsed) << "after \"" << before + (*before ? 1 : 0) << "\", colour " << attr;
    }
}

TEST(AnsiColorCode, BuildsTheWholeColour) {
  // The leading 0 clears earlier blink and bright, so the result doesn't depend on the colour
  // before. It must come first, or it would undo the rest.
  EXPECT_EQ(AnsiColorCode(0x07), "\x1b[0;37;40m");
  EXPECT_EQ(AnsiColorCode(0x1E), "\x1b[0;1;33;44m");
  EXPECT_EQ(AnsiColorCode(0x8C), "\x1b[0;5;1;31;40m");
  EXPECT_EQ(AnsiColorCode(0x0E), "\x1b[0;1;33;40m");
  EXPECT_EQ(AnsiColorCode(0x97), "\x1b[0;5;37;44m");  // fg 7 on background 9 (blink, blue)
  EXPECT_EQ(AnsiColorCode(0x1FF), AnsiColorCode(0xFF)) << "only the low byte counts";
}

TEST_F(AnsiFixture, TextAroundSequences) {
  ConGotoXY(1, 3);
  Feed(
      "\x1b"
      "x");              // ESC + x: the ESC glyph and the x
  Feed("\x1b\x1b[5C!");  // the first ESC's glyph, then a sequence
  Feed("\x1b[?7h");      // '?' drops the sequence, "7h" shows
  EXPECT_EQ(RowText(3, 1, 11), std::string("\x1bx\x1b     !7h"));
  ConGotoXY(1, 4);
  Feed("ab\x1b[");
  Feed("3");
  Feed("Cc");  // a sequence split across writes
  EXPECT_EQ(RowText(4, 1, 6), "ab   c");
  ConGotoXY(1, 5);
  Feed(std::string("A\0B", 3));  // NUL is ignored
  EXPECT_EQ(RowText(5, 1, 3), "AB ");
}

TEST_F(AnsiFixture, BackspaceBlanksTheCharacterToTheLeft) {
  ConGotoXY(1, 2);
  Feed("abc\b");
  EXPECT_EQ(RowText(2, 1, 3), "ab ");
  EXPECT_EQ(ConWhereX(), 3);
}

TEST_F(AnsiFixture, ClearToEndOfRowAndClearScreenUseTheCurrentColour) {
  ConGotoXY(1, 2);
  Feed("abcdef");
  ConGotoXY(3, 2);
  // The erase starts at the cursor's own cell, so column 3 turns 17h while column 2 keeps 07h.
  Feed("\x1b[0;37;44m\x1b[K");
  EXPECT_EQ(RowText(2, 1, 6), "ab    ");
  EXPECT_EQ(AttrAt(2, 2), 0x07);
  EXPECT_EQ(AttrAt(3, 2), 0x17);
  EXPECT_EQ(AttrAt(80, 2), 0x17);
  Feed("\f");
  EXPECT_EQ(AttrAt(40, 23), 0x17);
  EXPECT_EQ(AttrAt(40, 24), 0x07) << "the status rows are outside the window";
}

TEST_F(AnsiFixture, WritingPastTheLastRowScrollsTheWindowOnly) {
  // Written straight to video memory, at column 1 of row 24, because the window keeps console
  // output out of that row.
  VideoMemory()[(23 * 80) * 2] = 'S';  // a status row cell
  ConGotoXY(1, 1);
  Feed("top");
  ConGotoXY(80, 23);
  // The scroll happens as the cell is written, not at the next character, so the X is already on
  // row 22.
  Feed("X");  // the last cell: the cursor wraps and the window scrolls
  EXPECT_EQ(ConWhereX(), 1);
  EXPECT_EQ(ConWhereY(), 23);
  EXPECT_EQ(CharAt(80, 22), 'X');
  EXPECT_NE(RowText(1, 1, 3), "top");
  EXPECT_EQ(CharAt(1, 24), 'S');
}

// Streams of tokens such as a caller's echoed key word or a dictionary's
// text can hold: glyphs, controls, and sequences with empty, huge and
// off-window parameters, the known finals and others. With `stay_up` the
// stream homes whenever the local cursor nears the window's bottom, so that
// nothing scrolls (a terminal of 24 rows would not scroll with it).
struct StreamMaker {
  std::mt19937 random{2027};
  int Pick(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }
  std::string Token() {
    static const char* const kParams[] = {"",      "",          "5",     ";", "5;", ";77", "24;1",   "1;80",
                                          "12;40", "0;1;33;44", "65546", "2", "3",  "1;",  "30;;41", "0"};
    static const char kFinals[] = "ABCDHFJKmsunRh?;\r\x07";
    switch (Pick(8)) {
      case 0:
      case 1: {
        std::string text;
        for (int n = 1 + Pick(8); n > 0; --n)
          text += static_cast<char>(Pick(3) == 0 ? 0x80 + Pick(0x7F) : 0x20 + Pick(0x5F));
        return text;
      }
      case 2:
        return std::string(1, "\r\n\b\x7f\t\f\a"[Pick(7)]);
      case 3:
        return std::string("\x1b") + static_cast<char>("x\x1b\r\b\t1"[Pick(6)]);
      default:
        return std::string("\x1b[") + kParams[Pick(16)] + kFinals[Pick(sizeof kFinals - 1)];
    }
  }
};

// The local screen and the caller's, fed the same streams, keep the cursor in
// the same cell; on a utf8 line a VT-style terminal shown the caller's bytes
// equals the local screen cell for cell.
TEST_F(AnsiFixture, CallersScreenFollowsTheLocalScreenOnGeneratedStreams) {
  StreamMaker maker;
  for (bool utf8 : {false, true}) {
    int parted = 0, differing = 0;
    std::string first;
    for (int stream = 0; stream < 3000; ++stream) {
      SetUp();
      CallerScreen caller;
      CallerScreenStart(caller, true, utf8);
      vt::Screen terminal(true);
      std::string sent, out, tokens;
      bool apart = false;
      for (int n = 0; n < 24; ++n) {
        std::string token = maker.Token();
        if (utf8 && ConWhereY() >= 19) token = "\x1b[H" + token;
        tokens += token;
        Feed(token);
        out.clear();
        for (char c : token) CallerScreenPut(caller, static_cast<uint8_t>(c), out);
        CallerScreenSettle(caller, out);
        sent += out;
        if (!apart && (caller.column != ConWhereX() || caller.row != ConWhereY())) {
          apart = true;
          if (parted == 0) first = ::testing::PrintToString(tokens);
        }
      }
      parted += apart;
      if (utf8) {
        terminal.Feed(sent);
        std::string cell;
        if (vt::Mismatches(terminal, VideoMemory(), 23, &cell) != 0 && differing++ == 0)
          first += " / " + ::testing::PrintToString(tokens) + ": " + cell;
      }
    }
    EXPECT_EQ(parted, 0) << (utf8 ? "utf8" : "plain") << ", first: " << first;
    EXPECT_EQ(differing, 0) << first;
  }
}

}  // namespace
