// The logo program's crunched screens: the expander H, the cruncher that is
// its inverse, and the editable picture the build turns into `I` and `L`.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "logo/crunched_screen.h"
#include "logo/picture.h"
#include "logo/picture_file.h"
#include "platform/cp437.h"

namespace {

// Hand-written crunched data goes through H first, and the result is compared with cell lists
// spelled out in a table. CrunchScreen is then judged by expanding its output with that same H, so
// a fault in the expander shows up in both groups. The last tests tie the picture's text and
// attribute files to the bytes in I, and check the parser's messages. Screens are flat rows of
// character and attribute byte pairs, and buffers are filled beforehand with a known value so that
// missing or stray writes can be seen.
constexpr uint8_t kUntouched = 0xEE;
constexpr int kCells = kScreenColumns * kScreenRows;

// Cells `first` .. `first + count - 1` hold `character` in `attribute`.
struct CellRun {
  // Counted in cells from the top left, 80 to a row, so 1920 is the start of the last row. It may
  // lie past the screen, since H does not clip.
  int first;
  int count;
  uint8_t character;
  uint8_t attribute;
};

// Larger than any int16_t, so it cannot be mistaken for a length a case really passes; negative
// values are taken, because one case tests them.
constexpr int kWholeData = 1 << 20;

struct ExpandCase {
  const char* name;
  std::vector<uint8_t> data;
  int length;  // BLKLEN, or kWholeData
  std::vector<CellRun> cells;
};

// Three screens of room, so that what runs past the first one shows.
constexpr size_t kRoom = kScreenBytes * 3;

// Paints the runs in order, so a later one wins where they overlap: 100 blanks from cell 0 and
// then 'X' at cell 80 leave blanks in 81 to 99. Cells in no run keep the fill value. Indexes are
// not checked, so a run must end within the three screens of room.
std::vector<uint8_t> Expected(const std::vector<CellRun>& runs) {
  std::vector<uint8_t> out(kRoom, kUntouched);
  for (const CellRun& run : runs) {
    for (int i = run.first; i < run.first + run.count; ++i) {
      out[i * 2] = run.character;
      out[i * 2 + 1] = run.attribute;
    }
  }
  return out;
}

// The furthest byte reached, not the place where writing stopped: runs ending at cells 100 and 81
// give 200. No runs give 0.
size_t ExpectedExtent(const std::vector<CellRun>& runs) {
  size_t extent = 0;
  for (const CellRun& run : runs) extent = std::max(extent, static_cast<size_t>(run.first + run.count) * 2);
  return extent;
}

// A count byte holds one less than the number of cells, so 25, 99 writes 100 spaces. Attributes
// build up code by code: 20, 27, 3 goes from 0x40 to 0xC0, then the foreground code replaces the
// low four bits and clears the blink bit, which leaves 0x43. That is why blink has to be toggled
// after the foreground.
const std::vector<ExpandCase> kExpandCases = {
    {"code 25 with count 0 writes one space", {25, 0}, kWholeData, {{0, 1, ' ', 0x00}}},
    {"code 26 with count 255 writes 256 copies", {26, 255, '*'}, kWholeData, {{0, 256, '*', 0x00}}},
    {"code 25 with count 255 writes 256 spaces",
     {25, 255, 'x'},
     kWholeData,
     {{0, 256, ' ', 0x00}, {256, 1, 'x', 0x00}}},
    {"the attribute starts black on black", {'A'}, kWholeData, {{0, 1, 'A', 0x00}}},
    {"foreground after a blink toggle is not blinking", {27, 15, 'A'}, kWholeData, {{0, 1, 'A', 0x0F}}},
    {"blink toggled after the foreground", {15, 27, 'A'}, kWholeData, {{0, 1, 'A', 0x8F}}},
    {"blink toggled twice is off", {15, 27, 27, 'A'}, kWholeData, {{0, 1, 'A', 0x0F}}},
    {"a background code leaves blink on", {15, 27, 17, 'A'}, kWholeData, {{0, 1, 'A', 0x9F}}},
    {"a background code keeps the foreground",
     {14, 20, 'A', 16, 'B'},
     kWholeData,
     {{0, 1, 'A', 0x4E}, {1, 1, 'B', 0x0E}}},
    {"a foreground code keeps the background, drops blink",
     {20, 27, 3, 'A'},
     kWholeData,
     {{0, 1, 'A', 0x43}}},
    {"code 24 first starts on row 2", {24, 'A'}, kWholeData, {{80, 1, 'A', 0x00}}},
    {"code 24 goes to the next row start from mid-row",
     {'A', 'B', 24, 'C'},
     kWholeData,
     {{0, 1, 'A', 0x00}, {1, 1, 'B', 0x00}, {80, 1, 'C', 0x00}}},
    {"code 24 measures from the row start, not the write position",
     {25, 99, 24, 'X'},
     kWholeData,
     {{0, 100, ' ', 0x00}, {80, 1, 'X', 0x00}}},
    {"a run is not clipped at the row end",
     {'A', 26, 84, '#'},
     kWholeData,
     {{0, 1, 'A', 0x00}, {1, 85, '#', 0x00}}},
    {"a run is not clipped at the screen end",
     {26,  255, '.', 26,  255, '.', 26,  255, '.', 26,  255, '.', 26,
      255, '.', 26,  255, '.', 26,  255, '.', 26,  255, '.', '!'},
     kWholeData,
     {{0, 2048, '.', 0x00}, {2048, 1, '!', 0x00}}},
    {"a last row needs no next-row code",
     {24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24,
      24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 7,  25, 79},
     kWholeData,
     {{1920, 80, ' ', 0x07}}},
    {"characters from 28 up are themselves",
     {28, 255, 0xFE},
     kWholeData,
     {{0, 1, 28, 0x00}, {1, 1, 255, 0x00}, {2, 1, 0xFE, 0x00}}},
    {"characters below 28 come from a run",
     {26, 0, 0, 26, 2, 1, 26, 0, 27},
     kWholeData,
     {{0, 1, 0, 0x00}, {1, 3, 1, 0x00}, {4, 1, 27, 0x00}}},
    {"a run's count and character are operands, not codes",
     {26, 0, 25, 25, 26, 'Q'},
     kWholeData,
     {{0, 1, 25, 0x00}, {1, 27, ' ', 0x00}, {28, 1, 'Q', 0x00}}},
    {"only BLKLEN bytes are taken", {'A', 'B', 'C'}, 2, {{0, 1, 'A', 0x00}, {1, 1, 'B', 0x00}}},
    {"BLKLEN 0 takes nothing", {'A'}, 0, {}},
    {"a negative BLKLEN takes nothing", {'A'}, -5, {}},
    {"a run cut off by BLKLEN writes nothing", {'A', 26, 5, '#'}, 3, {{0, 1, 'A', 0x00}}},
    {"a space run without its count writes nothing", {'A', 25}, kWholeData, {{0, 1, 'A', 0x00}}},
};

TEST(LogoExpand, CodesOfTheCrunchedFormat) {
  for (const ExpandCase& c : kExpandCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data = c.data;
    int16_t length = static_cast<int16_t>(c.length == kWholeData ? static_cast<int>(data.size()) : c.length);
    // Data that stops at BLKLEN may not be read past it: give it no more.
    if (length >= 0 && static_cast<size_t>(length) < data.size()) data.resize(length);
    std::vector<uint8_t> screen(kRoom, kUntouched);
    H(data.data(), screen.data(), length);
    // Compares all three screens of room, so a write to a wrong cell fails even far behind the
    // expected ones.
    EXPECT_EQ(screen, Expected(c.cells));
    EXPECT_EQ(CrunchedExtent(data.data(), length), ExpectedExtent(c.cells));
  }
}

// ---- the cruncher -------------------------------------------------------------

using Screen = std::vector<uint8_t>;

Screen UniformScreen(uint8_t character, uint8_t attribute) {
  Screen screen(kScreenBytes);
  for (int i = 0; i < kCells; ++i) {
    screen[i * 2] = character;
    screen[i * 2 + 1] = attribute;
  }
  return screen;
}

// Cells drawn from small sets, in runs of random length, so that runs, colour
// changes, blink and characters below 28 all come up often.
Screen RandomRunScreen(std::mt19937& random) {
  // The space stands twice so that it is drawn twice as often as the others; 24 to 27 are there
  // because as plain bytes they would be read as codes.
  static const uint8_t kCharacters[] = {' ', ' ', 0, 1, 16, 24, 25, 26, 27, 28, 'A', 0xB0, 0xDB, 0xFF};
  // Several pairs, such as 0x0F and 0x8F, differ only in the blink bit, so neighbouring runs can
  // change blink and nothing else.
  static const uint8_t kAttributes[] = {0x00, 0x07, 0x0F, 0x8F, 0x1E, 0x9E, 0x70, 0xF0, 0x47, 0xC7};
  Screen screen(kScreenBytes);
  int i = 0;
  while (i < kCells) {
    // About one run in eight may reach 600 cells, more than the 256 that one run code can hold, so
    // the cruncher has to split it.
    int length = std::uniform_int_distribution<int>(1, random() % 8 == 0 ? 600 : 6)(random);
    uint8_t character = kCharacters[random() % sizeof kCharacters];
    uint8_t attribute = kAttributes[random() % sizeof kAttributes];
    for (; length > 0 && i < kCells; --length, ++i) {
      screen[i * 2] = character;
      screen[i * 2 + 1] = attribute;
    }
  }
  return screen;
}

Screen RandomByteScreen(std::mt19937& random) {
  Screen screen(kScreenBytes);
  for (uint8_t& b : screen) b = static_cast<uint8_t>(random());
  return screen;
}

// Crunches `screen`, expands the result over two different old screens and a
// guard band behind the screen, and checks that exactly `screen` comes back.
std::vector<uint8_t> ExpectRoundTrip(const Screen& screen) {
  std::vector<uint8_t> crunched = CrunchScreen(screen.data());
  EXPECT_LE(crunched.size(), static_cast<size_t>(kMaxCrunchedScreen));
  // The crunched form must reach exactly the end of the screen, neither stopping short nor running
  // over.
  EXPECT_EQ(CrunchedExtent(crunched.data(), static_cast<int16_t>(crunched.size())),
            static_cast<size_t>(kScreenBytes));
  // A byte that H never wrote can equal one of the two fills by chance, but not both, so a skipped
  // cell fails in at least one pass.
  for (uint8_t old : {0x00, 0xFF}) {
    std::vector<uint8_t> out(kRoom, old);
    H(crunched.data(), out.data(), static_cast<int16_t>(crunched.size()));
    EXPECT_EQ(Screen(out.begin(), out.begin() + kScreenBytes), screen);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + kScreenBytes, out.end()),
              std::vector<uint8_t>(kRoom - kScreenBytes, old));
  }
  return crunched;
}

TEST(LogoCrunch, RandomScreensComeBackExactly) {
  // The fixed seed makes a failing round repeat. The standard leaves the distribution's algorithm
  // open, so another library may draw other screens.
  std::mt19937 random(6);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    ExpectRoundTrip(round % 3 == 0 ? RandomByteScreen(random) : RandomRunScreen(random));
  }
}

struct CrunchCase {
  const char* name;
  Screen screen;
  size_t length;  // the shortest crunched form
};

// Takes the screen by value, so the caller's copy stays as it was.
Screen WithCell(Screen screen, int cell, uint8_t character, uint8_t attribute) {
  screen[cell * 2] = character;
  screen[cell * 2 + 1] = attribute;
  return screen;
}

// The costly case for colour changes: one foreground code and one star, then a blink toggle and a
// star for each of the other 1999 cells, 4000 bytes in all.
Screen AlternatingBlink() {
  Screen screen = UniformScreen('*', 0x0F);
  for (int i = 1; i < kCells; i += 2) screen[i * 2 + 1] = 0x8F;
  return screen;
}

// 2000 cells are 7 runs of 256 and one of 208.
const std::vector<CrunchCase> kCrunchCases = {
    {"black blanks need no colour", UniformScreen(' ', 0x00), 8 * 2},
    {"grey blanks", UniformScreen(' ', 0x07), 1 + 8 * 2},
    {"a character below 28 everywhere", UniformScreen(1, 0x07), 1 + 8 * 3},
    {"a blinking screen", UniformScreen(0xB1, 0x9E), 3 + 8 * 3},
    {"blink on and off from cell to cell", AlternatingBlink(), 1 + 1 + 1999 * 2},
    {"a lone character below 28 in the last row", WithCell(UniformScreen(' ', 0x00), 1990, 26, 0x00),
     8 * 2 + 3 + 2},
    {"the last cell alone in its colour", WithCell(UniformScreen(' ', 0x00), kCells - 1, 'Z', 0x4E),
     8 * 2 + 2 + 1},
};

// The lengths are exact, so a longer but correct form fails too. For the lone 26 at cell 1990, the
// 1990 blanks before it take eight space runs, 16 bytes; the character needs a run of one, 3
// bytes, because alone it would be a code; the 9 blanks after it take 2 more, 21 in all.
TEST(LogoCrunch, EdgeScreensAreShortestAndComeBack) {
  for (const CrunchCase& c : kCrunchCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpectRoundTrip(c.screen).size(), c.length);
  }
}

// A screen of characters 28-255 costs at most a byte a cell and three for
// each change of colour, whatever the cells.
TEST(LogoCrunch, PrintableScreensStayWithinTheirBound) {
  std::mt19937 random(60);
  for (int round = 0; round < 20; ++round) {
    Screen screen = RandomByteScreen(random);
    int changes = 0;
    for (int i = 0; i < kCells; ++i) {
      // Folds the random byte into the range from the first literal up, so that no character needs
      // a run just to be written.
      screen[i * 2] = static_cast<uint8_t>(kFirstLiteral + screen[i * 2] % (256 - kFirstLiteral));
      // Odd rounds replace the random attributes with bands of seven cells, 0x17 and 0x97 in turn.
      // That makes 286 changes and a bound of 2000 + 3 * 286 = 2858 bytes.
      if (round % 2) screen[i * 2 + 1] = static_cast<uint8_t>(0x17 + (i / 7) % 2 * 0x80);
      // Byte i * 2 - 1 is the attribute of the cell before, already rewritten by the previous
      // pass. The first cell is measured against 0 because H starts black on black.
      uint8_t before = i == 0 ? 0 : screen[i * 2 - 1];
      if (screen[i * 2 + 1] != before) ++changes;
    }
    EXPECT_LE(ExpectRoundTrip(screen).size(), static_cast<size_t>(kCells + 3 * changes));
  }
}

// ---- the picture ----------------------------------------------------------------

Screen ReadRepoPicture() {
  Screen screen(kScreenBytes);
  std::string error;
  EXPECT_TRUE(
      ReadPicture(SOURCE_DIR "/logo/picture.txt", SOURCE_DIR "/logo/picture.attr", screen.data(), error))
      << error;
  return screen;
}

TEST(LogoPicture, CrunchedBytesAreThePicture) {
  Screen picture = ReadRepoPicture();
  std::vector<uint8_t> screen(kRoom, kUntouched);
  H(I, screen.data(), L);
  EXPECT_EQ(Screen(screen.begin(), screen.begin() + kScreenBytes), picture);
  EXPECT_EQ(CrunchedExtent(I, L), static_cast<size_t>(kScreenBytes));
  EXPECT_LT(L, kScreenBytes / 2);
}

TEST(LogoPicture, LeavesThePromptFreeAndUsesBlinkAndLowCharacters) {
  Screen picture = ReadRepoPicture();
  // Row 24, columns 1 to 70, must hold spaces; their attributes are not looked at.
  for (int column = 0; column < 70; ++column) EXPECT_EQ(picture[(23 * 80 + column) * 2], ' ') << column + 1;
  int blinking = 0, low = 0;
  for (int i = 0; i < kCells; ++i) {
    if (picture[i * 2 + 1] & kAttrBlink) ++blinking;
    if (picture[i * 2] < kFirstLiteral) ++low;
  }
  EXPECT_GT(blinking, 0);
  EXPECT_LT(blinking, 10);
  EXPECT_GT(low, 0);
}

TEST(LogoPicture, CodePage437GlyphsAreOneToOne) {
  for (int b = 0; b < 256; ++b) {
    // Getting each byte back also proves that no two bytes share a glyph.
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<uint8_t>(b))), b);
  }
}

std::string Rows(int count, const std::string& row) {
  std::string text;
  for (int i = 0; i < count; ++i) text += row + "\n";
  return text;
}

struct PictureCase {
  const char* name;
  std::string text;
  std::string attr;
  std::string error;  // empty: parses
};

// Must stay above kPictureCases: objects in one file are initialised in order, and the table is
// built from both rows.
const std::string kBlankRow(80, ' ');
const std::string kGreyRow = [] {
  std::string row;
  for (int i = 0; i < 80; ++i) row += "07";
  return row;
}();

// Columns count glyphs, not bytes: the three-byte sign plus 79 spaces is a full row, so the glyph
// is reported and not the length. With its line end a row is 81 bytes, so cutting at 25 * 81 - 1
// drops only the last line end.
const std::vector<PictureCase> kPictureCases = {
    {"plain rows", Rows(25, kBlankRow), Rows(25, kGreyRow), ""},
    {"CR LF line ends", Rows(25, kBlankRow + "\r"), Rows(25, kGreyRow + "\r"), ""},
    {"no line end after the last row", Rows(25, kBlankRow).substr(0, 25 * 81 - 1), Rows(25, kGreyRow), ""},
    {"a row too few", Rows(24, kBlankRow), Rows(25, kGreyRow), "t: 24 lines, the screen has 25"},
    {"an attribute row too many", Rows(25, kBlankRow), Rows(26, kGreyRow), "a: 26 lines, the screen has 25"},
    {"a short row", Rows(3, kBlankRow) + std::string(79, ' ') + "\n" + Rows(21, kBlankRow),
     Rows(25, kGreyRow), "t:4: 79 characters, a row has 80"},
    {"a glyph outside the code page", "\xE2\x82\xAC" + std::string(79, ' ') + "\n" + Rows(24, kBlankRow),
     Rows(25, kGreyRow), "t:1: column 1 is not a code page 437 glyph"},
    {"broken UTF-8", std::string(5, ' ') + "\xC3" + std::string(74, ' ') + "\n" + Rows(24, kBlankRow),
     Rows(25, kGreyRow), "t:1: not UTF-8 at column 6"},
    {"a bad hex digit", Rows(25, kBlankRow),
     Rows(9, kGreyRow) + "0G" + kGreyRow.substr(2) + "\n" + Rows(15, kGreyRow),
     "a:10: column 1 is not a hex attribute"},
    {"a short attribute row", Rows(25, kBlankRow), Rows(24, kGreyRow) + kGreyRow.substr(1) + "\n",
     "a:25: 159 hex digits, a row has 160"},
};

TEST(LogoPicture, EditableFormIsCheckedRowByRow) {
  for (const PictureCase& c : kPictureCases) {
    SCOPED_TRACE(c.name);
    // The fill is neither a blank nor grey, so a successful parse that left a cell unwritten would
    // fail the comparison below.
    Screen screen(kScreenBytes, kUntouched);
    std::string error;
    bool ok = ParsePicture(c.text, c.attr, "t", "a", screen.data(), error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ok, c.error.empty());
    if (ok) {
      EXPECT_EQ(screen, UniformScreen(' ', 0x07));
    }
  }
}

TEST(LogoPicture, GlyphsBecomeTheirBytes) {
  // Five glyphs of two or three bytes each, then 75 spaces to make 80 columns. Byte 0 is written
  // as the visible symbol for NUL, and 0xFF as a no-break space.
  std::string row = "\xE2\x90\x80\xE2\x98\xBA\xE2\x95\x94\xE2\x96\x91\xC2\xA0" + std::string(75, ' ');
  // Two hex digits a cell: the first two cells get 8F and 1E, and the other 78 stay 07.
  std::string attr_row = "8F1E" + kGreyRow.substr(4);
  Screen screen(kScreenBytes);
  std::string error;
  ASSERT_TRUE(ParsePicture(row + "\n" + Rows(24, kBlankRow), attr_row + "\n" + Rows(24, kGreyRow), "t", "a",
                           screen.data(), error))
      << error;
  // The sixth pair, a plain space, shows that each multi-byte glyph filled just one cell.
  const uint8_t expected[] = {0x00, 0x8F, 0x01, 0x1E, 0xC9, 0x07, 0xB0, 0x07, 0xFF, 0x07, ' ', 0x07};
  EXPECT_EQ(Screen(screen.begin(), screen.begin() + sizeof expected),
            Screen(expected, expected + sizeof expected));
}

}  // namespace
