// The keyword list: the framed list's scrolling, its screen, the plain list's pages.
#include "tests/dictionary_fixture.h"

// Checks the keyword list from three sides: the arithmetic that moves the top of the framed page,
// the framed page as drawn, and the plain pages shown when graphics are off. The screen tests open
// a made-up dictionary and queue the keys first, because the list takes them while it runs.
// Afterwards they read rows and colours back from the screen, and the number of keys left tells
// how many the list used.
static const std::string kTop = "\xD5" + std::string(50, '\xCD') + "\xBB";
static const std::string kBottom = "\xC0" + std::string(50, '\xC4') + "\xBD";

TEST(FramedListTop, ScrollingSequences) {
  struct Step {
    char key;
    int16_t top;
  };
  struct Case {
    int16_t count;
    std::vector<Step> steps;
  };
  // A step is 9 keywords, one less than a page, and the top stays between 0 and N - 10, or at 0
  // when N is below 10. With 25 keywords '2' goes from 0 to 9, then to 15 because 18 is past the
  // last full page; '8' goes back to 6, then stops at 0. At N = 32767 the step from 32757 gives
  // 32766, which still fits int16_t before it is cut back.
  const Case cases[] = {
      {25, {{'2', 9}, {'2', 15}, {'2', 15}, {'8', 6}, {'8', 0}, {'1', 15}, {'7', 0}, {'3', 0}, {'S', 0}}},
      {10, {{'2', 0}, {'8', 0}, {'1', 0}, {'7', 0}, {'2', 0}}},
      {3, {{'2', 0}, {'1', 0}}},
      {0, {{'2', 0}, {'1', 0}}},
      {32767, {{'1', 32757}, {'2', 32757}, {'8', 32748}, {'7', 0}}},
  };
  for (const Case& c : cases) {
    int16_t top = 0;
    for (const Step& step : c.steps) {
      top = NextTop(top, step.key, c.count);
      EXPECT_EQ(top, step.top) << "N=" << c.count << " key " << step.key;
    }
  }
}

struct ListScreen : DictFixture {
  void OpenKeywords(int count) {
    std::string text;
    std::vector<std::pair<std::string, int16_t>> pairs;
    for (int i = 1; i <= count; ++i) {
      // Counting from 101 keeps three digits, so byte order and number order agree; keyword i
      // stands on line i.
      std::string keyword = "KEY" + std::to_string(100 + i);
      text += "^" + keyword + "\r\n";
      pairs.push_back({keyword, static_cast<int16_t>(i)});
    }
    OpenDictionary(text, Records(pairs));
  }
  static std::string FramedRow(const std::string& keyword) {
    // The subtraction is unsigned, so the keyword must not be longer than the 50 columns inside
    // the frame.
    return std::string(9, ' ') + "\xB3" + keyword + std::string(50 - keyword.size(), ' ') + "\xBA";
  }
};

TEST_F(ListScreen, FramedPageShowsTenKeywordsAndScrolls) {
  OpenKeywords(25);
  Keys("2Q");
  ListKeywords();
  EXPECT_EQ(Row(4), Padded(std::string(9, ' ') + "Key Words Available"));
  EXPECT_EQ(Row(6), Padded(std::string(9, ' ') + kTop));
  // The '2' moved the top to 9, so the page runs from record 10, KEY110, to KEY119.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Row(7 + i), Padded(FramedRow("KEY" + std::to_string(110 + i))));
  EXPECT_EQ(Row(17), Padded(std::string(9, ' ') + kBottom));
  EXPECT_EQ(Row(19), Padded(std::string(9, ' ') + "Key Pad to Scroll List. NumLock must be on."));
  EXPECT_EQ(Row(20), Padded(std::string(9, ' ') + "S : Search for a Definition. 'Q' to Quit"));
  EXPECT_EQ(Attr(10, 4), 0x0B);
  EXPECT_EQ(Attr(10, 6), 0x0F);
  EXPECT_EQ(Attr(11, 7), 0x09);
  EXPECT_EQ(Attr(10, 19), 0x07);
}

TEST_F(ListScreen, FramedRowsPastTheLastKeywordStayBlank) {
  OpenKeywords(3);
  Keys("q");
  ListKeywords();
  EXPECT_EQ(Row(9), Padded(FramedRow("KEY103")));
  EXPECT_EQ(Row(10), Padded(FramedRow("")));
  EXPECT_EQ(Row(16), Padded(FramedRow("")));
}

TEST_F(ListScreen, FramedKeywordOf40CharactersLeaves10Spaces) {
  OpenDictionary("^" + std::string(40, 'W') + "\r\n", Records({{std::string(40, 'W'), 1}}));
  Keys("Q");
  ListKeywords();
  EXPECT_EQ(Row(7), Padded(FramedRow(std::string(40, 'W'))));
}

TEST_F(ListScreen, SearchFromTheList) {
  OpenKeywords(3);
  // The 'Q' answers the search's own prompt; the list then ends without a key of its own.
  Keys("sKEY102\rQ");
  ListKeywords();
  EXPECT_EQ(Row(5), Padded("\xB3   KEY102" + std::string(65, ' ') + "\xBA"));
  EXPECT_EQ(KeysLeft(), 0);
}

TEST_F(ListScreen, PlainListPagesOfTen) {
  DoorSession.GraphicsOn = false;
  struct Case {
    int count;
    int keys;  // "Press any key to continue" pages, and the exit key
  };
  // An exact multiple of ten adds no empty page: 20 keywords take one key between the pages and
  // one to exit. An empty list still waits for the exit key.
  const Case cases[] = {{25, 3}, {20, 2}, {5, 1}, {0, 1}};
  for (const Case& c : cases) {
    if (SessionIndex >= 0) CloseSessionFiles();
    OpenKeywords(c.count);
    Keys(std::string(c.keys + 1, 'x'));
    ListKeywords();
    EXPECT_EQ(KeysLeft(), 1) << c.count;
  }
}

TEST_F(ListScreen, PlainListRows) {
  DoorSession.GraphicsOn = false;
  OpenDictionary("^A\r\n^" + std::string(40, 'W') + "\r\n", Records({{"A", 1}, {std::string(40, 'W'), 2}}));
  Keys("x");
  ListKeywords();
  EXPECT_EQ(Row(1), Padded("Ridirizoro V1"));
  EXPECT_EQ(Row(3), Padded(kTop));
  // The plain row spends one of its 50 inner columns on a leading space, which the framed row does
  // not have.
  EXPECT_EQ(Row(4), Padded("\xB3 A" + std::string(48, ' ') + "\xBA"));
  EXPECT_EQ(Row(5), Padded("\xB3 " + std::string(40, 'W') + std::string(9, ' ') + "\xBA"));
  EXPECT_EQ(Row(6), Padded(kBottom));
  EXPECT_EQ(Row(7), Padded(""));
  EXPECT_EQ(Row(8), Padded("Press any key to exit this part"));
  EXPECT_EQ(Attr(1, 4), 0x07);
}
