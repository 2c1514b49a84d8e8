// The keyword search: the two passes, the framed entry, the pauses, the miss line.
#include "platform/bus.h"
#include "platform/clock.h"
#include "tests/dictionary_fixture.h"

static const std::string kTop = "\xD5" + std::string(74, '\xCD') + "\xBB";
static const std::string kSeparator = "\xC6" + std::string(74, '\xCD') + "\xB9";
static const std::string kBottom = "\xC0" + std::string(74, '\xC4') + "\xBD";

static std::string FrameRow(const std::string& text) {
  std::string row = "\xB3   " + text;
  // Text and padding fill 71 columns, which puts the right border in column 76. Longer text gets
  // no padding and pushes the border to the right.
  if (text.size() < 71) row += std::string(71 - text.size(), ' ');
  return row + "\xBA";
}

// ---- the passes ------------------------------------------------------------------------

using SearchPasses = DictFixture;

TEST_F(SearchPasses, IndexPassTakesTheFirstKeywordThatBeginsWithTheKeyWord) {
  OpenDictionary("^MODEM\r\n*MDM\r\n^MODEM SPEED\r\n^MODEMS\r\n^ITEM\r\n*IT\r\n^PORT\r\n*IT\r\n",
                 Records({{"MODEM", 1}, {"MODEM SPEED", 3}, {"MODEMS", 4}, {"ITEM", 5}, {"PORT", 7}}));
  struct Case {
    std::string key;
    int record;
  };
  const Case cases[] = {{"MODEM", 1},   {"MOD", 1},   {"MODEMS", 3},
                        {"MODEM ", 2},  {"", 1},      {"IT", 4},
                        {"MODEMSX", 0}, {"modem", 0}, {std::string(41, 'M'), 0}};
  for (const Case& c : cases) EXPECT_EQ(FindInIndex(c.key), c.record) << "'" << c.key << "'";
}

TEST_F(SearchPasses, AbbreviationPassTakesTheFirstAbbreviationLineInTheText) {
  OpenDictionary("*EARLY\r\n^ONE\r\n*it\r\n*ITX\r\n^TWO\r\ntext\r\n*IT\r\n*ITX\r\n");
  struct Case {
    std::string key;
    size_t line;
    std::string headword;
  };
  const Case cases[] = {{"IT", 4, "ONE"}, {"ITX", 4, "ONE"}, {"EARLY", 1, ""}, {"", 1, ""}, {"Q", 0, "TWO"}};
  for (const Case& c : cases) {
    std::string headword, line;
    EXPECT_EQ(FindAbbreviation(c.key, headword, line), c.line) << c.key;
    EXPECT_EQ(headword, c.headword) << c.key;
  }
}

// Reads come 65536 bytes at a time: lines that run across a read, and a CR
// LF split between two reads, count as the lines they are.
TEST_F(SearchPasses, AbbreviationPassAcrossReads) {
  std::string head = "^ONE\r\n";
  struct Case {
    std::string text;
    size_t line;
  };
  const Case cases[] = {
      {head + std::string(70000, 'd') + "\r\n*AB\r\n", 3},
      {head + std::string(65536 - head.size() - 1, 'd') + "\r\n*AB\r\n", 3},
      {head + std::string(65536 - head.size() - 1, 'd') + "\r\r\n*AB\r\n", 4},
      {head + std::string(65536 - head.size() - 1, 'd') + "\n\r\n*AB", 4},
  };
  for (const Case& c : cases) {
    OpenDictionary(c.text);
    std::string headword, line;
    EXPECT_EQ(FindAbbreviation("AB", headword, line), c.line);
    EXPECT_EQ(headword, "ONE");
    EXPECT_EQ(line, "*AB");
    CloseSessionFiles();
  }
}

// The pass looks only where a line begins with '*': a '*' or '^' inside a line
// is text, every kind of line end counts, a Ctrl-Z ends the text, and a line
// is cut to 80 characters.
TEST_F(SearchPasses, AbbreviationPassEdges) {
  struct Case {
    std::string text, key;
    size_t line;
    std::string headword, abbreviation;
  };
  const std::string long_word(100, 'W');
  const Case cases[] = {
      {"^ONE\r\nsee *AB here\r\n^TWO\r\n*AB\r\n", "AB", 4, "TWO", "*AB"},
      {"^ONE\r\nx*AB\r\n", "AB", 0, "ONE", ""},
      {"^ONE\r\nx^TWO\r\n*AB\r\n", "AB", 3, "ONE", "*AB"},
      {"^ONE\r*XY\r^TWO\rtext\r*AB\r", "AB", 5, "TWO", "*AB"},
      {"^ONE\n*XY\n^TWO\ntext\n*AB", "AB", 5, "TWO", "*AB"},
      {"^ONE\n\r*AB", "AB", 3, "ONE", "*AB"},
      {"^ONE\r\n\r\n\r\r\n*AB\r\n", "AB", 5, "ONE", "*AB"},
      {"*AX\r\n*A\r\n*AB\r\n", "AB", 3, "", "*AB"},
      {"^ONE\r\n*A", "AB", 0, "ONE", ""},
      {"^ONE\r\n\x1A*AB\r\n", "AB", 0, "ONE", ""},
      {"^ONE\r\ntext\x1A\r\n^TWO\r\n*AB", "AB", 0, "ONE", ""},
      {"^ONE\r\n*A\x1A"
       "B\r\n",
       "AB", 0, "ONE", ""},
      {"^" + long_word + "\r\n*AB" + long_word + "\r\n", "AB", 2, long_word.substr(0, 50),
       ("*AB" + long_word).substr(0, 80)},
  };
  for (const Case& c : cases) {
    OpenDictionary(c.text);
    std::string headword, line;
    EXPECT_EQ(FindAbbreviation(c.key, headword, line), c.line) << c.text;
    EXPECT_EQ(headword, c.headword) << c.text;
    EXPECT_EQ(line, c.abbreviation) << c.text;
    CloseSessionFiles();
  }
}

// A headword or an abbreviation line that a read cuts in two is read whole.
TEST_F(SearchPasses, AbbreviationPassWithLinesCutByAReadEnd) {
  struct Case {
    size_t before;  // bytes of the two lines before the one that the read's end cuts
    std::string cut, rest;
    size_t line;
    std::string headword;
  };
  const Case cases[] = {
      {65536 - 3, "^HEADWORD", "\r\n*AB\r\n", 4, "HEADWORD"},
      {65536 - 1, "^HEADWORD", "\r\n*AB\r\n", 4, "HEADWORD"},
      {65536 - 1, "*AB", "\r\n", 3, "ZERO"},
      {65536 - 2, "*AB", "\r\n", 3, "ZERO"},
      {65536 - 2, "*AX", "\r\n*AB", 4, "ZERO"},
      {65536 - 2, "*A", "", 0, "ZERO"},
  };
  for (const Case& c : cases) {
    // The 7 bytes of the first line and the 2 of the CR LF are taken off, so that both lines
    // together are exactly c.before bytes.
    std::string text = "^ZERO\r\n" + std::string(c.before - 7 - 2, 'd') + "\r\n";
    OpenDictionary(text + c.cut + c.rest);
    std::string headword, line;
    EXPECT_EQ(FindAbbreviation("AB", headword, line), c.line) << c.cut << " at " << c.before;
    EXPECT_EQ(headword, c.headword) << c.cut << " at " << c.before;
    EXPECT_EQ(line, c.line ? "*AB" : "") << c.cut << " at " << c.before;
    CloseSessionFiles();
  }
}

// The abbreviation on line 32767 is found, whatever the line ends; on line 32768 it is not.
TEST_F(SearchPasses, AbbreviationPassStopsAtLine32767) {
  for (const std::string end : {"\r", "\n", "\r\n"}) {
    std::string filler;
    for (int n = 0; n < 32765; ++n) filler += (n % 7 ? "text" : "") + end;
    for (size_t extra : {0, 1}) {
      OpenDictionary("^FIRST" + end + filler + (extra ? "text" + end : "") + "*AB" + end + "^AFTER" + end);
      std::string headword, line;
      EXPECT_EQ(FindAbbreviation("AB", headword, line), extra ? 0u : 32767u) << extra;
      // ^AFTER stands behind the abbreviation, or past the limit, and must not replace the
      // headword in either case.
      EXPECT_EQ(headword, "FIRST");
      CloseSessionFiles();
    }
  }
}

// Past line 32767 and record 32767 the formats number nothing: no pass reads there.
TEST_F(SearchPasses, NeitherPassReadsPastTheFormatsLimits) {
  std::string text = "^FIRST\r\n" + std::string(32766, '\n') + "*LATE\r\n^LATE\r\n";
  std::vector<IndexRecord> records = Records({{"FIRST", 1}});
  // The filler puts LATE at record 40001, well past the 32767 that are counted.
  records.resize(40000, Records({{"FILLER", 1}})[0]);
  records.push_back(Records({{"LATE", 32769}})[0]);
  OpenDictionary(text, records);
  EXPECT_EQ(KeywordCount(), 32767);
  EXPECT_EQ(FindInIndex("LATE"), 0);
  std::string headword, line;
  EXPECT_EQ(FindAbbreviation("LATE", headword, line), 0u);
  // An empty key word matches any abbreviation line, so 0 here shows that *LATE was not read at
  // all.
  EXPECT_EQ(FindAbbreviation("", headword, line), 0u);
}

TEST_F(SearchPasses, MissLineIsCutTo50) {
  EXPECT_EQ(MissLine("MODEM"), "&JOHN SMITHMODEM");
  DoorSession.UserName = std::string(45, 'N');
  // The '&' and 45 letters of the name leave room for 4 of the key word: 1 + 45 + 4 = 50.
  EXPECT_EQ(MissLine("MODEM"), "&" + std::string(45, 'N') + "MODE");
}

// ---- the screens -----------------------------------------------------------------------

struct SearchScreen : DictFixture {
  void Search(const std::string& keys) {
    Keys(keys);
    SearchDefinition();
  }
};

TEST_F(SearchScreen, EntryFoundByItsKeyword) {
  OpenDictionary("^MODEM\r\n*MDM\r\nModulator-demodulator.\r\n\r\n" + std::string(75, 'L') + "\r\n^PORT\r\n",
                 Records({{"MODEM", 1}, {"PORT", 6}}));
  // The key word is typed in lower case and found because the search upper-cases it first; the 'Q'
  // answers the prompt under the entry.
  Search("modem\rQ");
  EXPECT_EQ(Row(1), Padded("Ridirizoro V1"));
  EXPECT_EQ(Row(3), Padded(""));
  EXPECT_EQ(Row(4), Padded(kTop));
  EXPECT_EQ(Row(5), Padded(FrameRow("MODEM")));
  EXPECT_EQ(Row(6), Padded(kSeparator));
  EXPECT_EQ(Row(7), Padded(FrameRow("MDM")));
  EXPECT_EQ(Row(8), Padded(kSeparator));
  EXPECT_EQ(Row(9), Padded(FrameRow("Modulator-demodulator.")));
  EXPECT_EQ(Row(10), Padded(FrameRow("")));
  // The border, three spaces, 75 characters and the border make 80 columns, the full width of the
  // screen.
  EXPECT_EQ(Row(11), "\xB3   " + std::string(75, 'L') + "\xBA");
  EXPECT_EQ(Row(12), Padded(""));  // the 80th column wrapped the cursor
  EXPECT_EQ(Row(13), Padded(kBottom));
  EXPECT_EQ(Row(14), Padded("Press \"Q\" to continue"));
  // Colours: frame white, keyword light red, abbreviation light green, text light grey.
  EXPECT_EQ(Attr(1, 4), 0x0F);
  EXPECT_EQ(Attr(1, 5), 0x0F);
  EXPECT_EQ(Attr(5, 5), 0x0C);
  // The padding has the keyword's colour up to column 75; white starts again with the border in
  // column 76.
  EXPECT_EQ(Attr(75, 5), 0x0C);
  EXPECT_EQ(Attr(76, 5), 0x0F);
  EXPECT_EQ(Attr(5, 7), 0x0A);
  EXPECT_EQ(Attr(5, 9), 0x07);
  EXPECT_EQ(Attr(1, 13), 0x0F);  // after a description row: white
  EXPECT_EQ(Attr(1, 14), 0x03);
}

TEST_F(SearchScreen, EntryFoundByAnAbbreviation) {
  OpenDictionary("^INFORMATION TECHNOLOGY\r\n*IT\r\n*INFOTECH\r\n^PORT\r\n",
                 Records({{"INFORMATION TECHNOLOGY", 1}, {"PORT", 4}}));
  // INFORMATION does not begin with INFOT, so the index pass fails and the abbreviation decides.
  // The entry is shown from the matching line on, so *IT above it does not appear.
  Search("infot\rq");
  EXPECT_EQ(Row(5), Padded(FrameRow("INFORMATION TECHNOLOGY")));
  EXPECT_EQ(Row(6), Padded(kSeparator));
  EXPECT_EQ(Row(7), Padded(FrameRow("INFOTECH")));
  EXPECT_EQ(Row(8), Padded(kSeparator));
  EXPECT_EQ(Row(9), Padded(kBottom));
  EXPECT_EQ(Attr(1, 9), 0x07);  // after an abbreviation row: light grey
  EXPECT_EQ(KeysLeft(), 0);
}

TEST_F(SearchScreen, StaleOrDamagedLineNumbers) {
  const std::string text = "preamble\r\n^MODEM\r\nModulator.\r\n";
  struct Case {
    int16_t line_no;
    std::vector<std::string> rows;  // from row 7 on
  };
  const Case cases[] = {
      {2, {FrameRow("Modulator."), kBottom}}, {3, {kBottom}}, {999, {kBottom}},
      {0, {FrameRow("preamble"), kBottom}},  // nothing read before: the text from its first line
      {-7, {FrameRow("preamble"), kBottom}},
  };
  for (const Case& c : cases) {
    if (SessionIndex >= 0) CloseSessionFiles();
    OpenDictionary(text, Records({{"MODEM", c.line_no}}));
    Search("MODEM\rQ");
    EXPECT_EQ(Row(5), Padded(FrameRow("MODEM"))) << c.line_no;
    for (size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(Row(7 + static_cast<int>(i)), Padded(c.rows[i])) << c.line_no;
  }
}

// Far down the text: the entry is reached past many reads, whatever the line
// ends, and no further than line 32767.
TEST_F(SearchScreen, EntryFarDownTheText) {
  struct Case {
    std::string end;
    int16_t line_no;                // of ^FAR, after line_no - 1 lines of filler
    std::vector<std::string> rows;  // from row 7 on
  };
  const Case cases[] = {
      {"\r\n", 20000, {FrameRow("row one"), FrameRow("row two"), kBottom}},
      {"\r", 20000, {FrameRow("row one"), FrameRow("row two"), kBottom}},
      {"\n", 32765, {FrameRow("row one"), FrameRow("row two"), kBottom}},
      {"\r\n", 32766, {FrameRow("row one"), kBottom}},  // row two is line 32768
  };
  for (const Case& c : cases) {
    if (SessionIndex >= 0) CloseSessionFiles();
    std::string text;
    for (int n = 1; n < c.line_no; ++n) text += (n % 3 ? "filler text of a line" : "") + c.end;
    text += "^FAR" + c.end + "row one" + c.end + "row two" + c.end + "^NEXT" + c.end;
    OpenDictionary(text, Records({{"FAR", c.line_no}}));
    Search("FAR\rQ");
    EXPECT_EQ(Row(5), Padded(FrameRow("FAR"))) << c.line_no;
    for (size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(Row(7 + static_cast<int>(i)), Padded(c.rows[i])) << c.line_no;
  }
}

TEST_F(SearchScreen, PausesAfterEvery16DescriptionRows) {
  struct Case {
    int description_rows, abbreviation_rows, pauses;
  };
  // Only description rows count: 15 of them with 3 abbreviation rows fill more than 16 rows
  // without a pause. 31 rows pause once, after row 16; 40 pause after rows 16 and 32.
  const Case cases[] = {{15, 3, 0}, {16, 0, 1}, {31, 0, 1}, {40, 0, 2}};
  for (const Case& c : cases) {
    if (SessionIndex >= 0) CloseSessionFiles();
    std::string text = "^TERM\r\n";
    for (int i = 0; i < c.abbreviation_rows; ++i) text += "*T" + std::to_string(i) + "\r\n";
    for (int i = 0; i < c.description_rows; ++i) text += "row " + std::to_string(i) + "\r\n";
    OpenDictionary(text, Records({{"TERM", 1}}));
    // Each pause takes one Q; the prompt takes the next; one is left over.
    Search("TERM\r" + std::string(c.pauses + 2, 'Q'));
    EXPECT_EQ(KeysLeft(), 1) << c.description_rows;
  }
}

TEST_F(SearchScreen, KeyWordFoundNowhereLeavesAMissLine) {
  OpenDictionary("^MODEM\r\n", Records({{"MODEM", 1}}));
  Write("add.dic", "^OLD\r\n\x1A");
  long bells = ConBellCount();
  double start = PcRealNowMs();
  Search("router\r");
  // The caller's pause of 200 ms, with the miss line written within it.
  EXPECT_GE(PcRealNowMs() - start, 200 * ClockRealMsPerMachineMs());
  EXPECT_EQ(ConBellCount(), bells + 1);
  EXPECT_EQ(Read("add.dic"), "^OLD\r\n&JOHN SMITHROUTER\r\n");
  EXPECT_EQ(Row(2), Padded("Please Enter Key Word "));
  EXPECT_EQ(Row(3), Padded("router"));
  EXPECT_EQ(Row(4), Padded("Searching definition of word ROUTER"));
  EXPECT_EQ(Row(5), Padded("Key Word ROUTER was not found"));
  EXPECT_EQ(Attr(1, 5), 0x87);  // light grey on dark grey (blink bit: background 8)
}

TEST_F(SearchScreen, EmptyKeyWordWithoutKeywordsTakesTheFirstAbbreviation) {
  OpenDictionary("^MODEM\r\n*MDM\r\n");
  // With no keywords the index pass finds nothing even for an empty key word, so the abbreviation
  // pass gets its turn and takes *MDM.
  Search("\rQ");
  EXPECT_EQ(Row(5), Padded(FrameRow("MODEM")));
  EXPECT_EQ(Row(7), Padded(FrameRow("MDM")));
}

TEST_F(SearchScreen, AddDicThatCannotBeWrittenEndsWithItsDosError) {
  OpenDictionary("^MODEM\r\n", Records({{"MODEM", 1}}));
  // A directory with the file's name makes opening it for writing fail whatever the user's rights,
  // and the miss then ends the program with code 5.
  std::filesystem::create_directory(PathOf("add.dic"));
  EXPECT_EXIT(
      {
        PcSetExitProc(nullptr);
        Search("ROUTER\r");
      },
      ::testing::ExitedWithCode(5), "");
}
