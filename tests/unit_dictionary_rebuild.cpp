// The maintenance run: the orders it gives, the files it leaves, its local
// screen, and where it stops.
#include <algorithm>

#include "tests/dictionary_fixture.h"

// Index() keeps record 0, the placeholder, so the nth entry stands at index n and loops over
// entries begin at 1. Both helpers read the files from disk at the moment they are called, so call
// them after RebuildDictionary().
struct Rebuild : DictFixture {
  std::vector<IndexRecord> Index() {
    std::vector<IndexRecord> index;
    DecodeIndex(Read("commsdic.fil"), index);
    return index;
  }
  // The index of comms.dic as it must be after a run: every headword line in
  // text order, with its line number.
  void ExpectIndexFitsText() {
    // The index is rebuilt here from the text alone and compared record by record. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    std::vector<IndexRecord> index = Index();
    ASSERT_FALSE(index.empty());
    std::string text = Read("comms.dic");
    // One blank record takes the placeholder's position, so that sizes and positions match. Its
    // content is not compared.
    std::vector<IndexRecord> expected(1);
    int16_t line_no = 0;
    size_t at = 0;
    // The walk needs a CR LF after every line, the last one too; the texts expected after a run
    // have it.
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      std::string line = text.substr(at, end - at);
      ++line_no;
      // The keyword is at most the 40 characters after the ^, while the text line may be longer: a
      // headword of 79 H's is indexed as 40.
      if (!line.empty() && line[0] == '^') expected.push_back(Records({{line.substr(1, 40), line_no}})[0]);
      at = end + 2;
    }
    // This must stop the helper on a mismatch, since the loop below reads both vectors up to the
    // size of the first.
    ASSERT_EQ(index.size(), expected.size());
    for (size_t n = 1; n < index.size(); ++n) {
      EXPECT_EQ(index[n].Keyword, expected[n].Keyword);
      EXPECT_EQ(index[n].LineNo, expected[n].LineNo);
    }
  }
};

TEST_F(Rebuild, OrdersAndTexts) {
  // Two headwords that differ only in their 41st character count as equal, so B stays before A.
  const std::string k40 = std::string(40, 'K');
  struct Case {
    const char* name;
    std::string before, after;
  };
  // Sorting compares the bytes as they were before upper-casing: M (4D) < Z (5A) < a (61), so
  // ^apple goes last though it is written as ^APPLE. The second row feeds that result back in, and
  // now APPLE comes first. In the row of long lines the ^ counts towards the 80, which leaves 79
  // H's.
  const Case cases[] = {
      {"case sorts before upper-casing", "^ZEBRA\r\nstripes\r\n^apple\r\nfruit\r\n^MODEM\r\n*MDM\r\n",
       "^MODEM\r\n*MDM\r\n^ZEBRA\r\nstripes\r\n^APPLE\r\nfruit\r\n"},
      {"second run", "^MODEM\r\n*MDM\r\n^ZEBRA\r\nstripes\r\n^APPLE\r\nfruit\r\n",
       "^APPLE\r\nfruit\r\n^MODEM\r\n*MDM\r\n^ZEBRA\r\nstripes\r\n"},
      {"B C A", "^B\r\n^C\r\n^A\r\n", "^A\r\n^B\r\n^C\r\n"},
      {"equal headwords keep their order", "^X\r\nfirst\r\n^A\r\n^X\r\nsecond\r\n",
       "^A\r\n^X\r\nfirst\r\n^X\r\nsecond\r\n"},
      {"40 characters decide", "^" + k40 + "B\r\nb\r\n^" + k40 + "A\r\na\r\n",
       "^" + k40 + "B\r\nb\r\n^" + k40 + "A\r\na\r\n"},
      {"text before the first headword is lost", "intro\r\n*AB\r\n^B\r\n^A\r\n", "^A\r\n^B\r\n"},
      {"headword on the last line", "^B\r\nbee\r\n^A", "^A\r\n^B\r\nbee\r\n"},
      {"empty lines are copied", "^B\r\n\r\nx\r\n\r\n^A\r\n", "^A\r\n^B\r\n\r\nx\r\n\r\n"},
      {"one entry", "^modem\r\nLF alone\nCR alone\rend", "^MODEM\r\nLF alone\r\nCR alone\r\nend\r\n"},
      {"lines cut to 80", "^" + std::string(100, 'h') + "\r\n" + std::string(100, 'd') + "\r\n",
       "^" + std::string(79, 'H') + "\r\n" + std::string(80, 'd') + "\r\n"},
      {"no headword", "just text\r\n", ""},
      {"empty", "", ""},
      {"Ctrl-Z ends the text", "^B\r\n^A\r\n\x1A\r\n\x1A\x1A", "^A\r\n^B\r\n"},
  };
  for (const Case& c : cases) {
    // Failures inside ExpectIndexFitsText point at the helper's own lines; the trace adds which
    // case was running.
    SCOPED_TRACE(c.name);
    Write("comms.dic", c.before);
    RebuildDictionary();
    EXPECT_EQ(Read("comms.dic"), c.after);
    ExpectIndexFitsText();
    // A comms.old left behind would also stop the next case's run with exit code 5.
    for (const char* gone : {"new.dic", "comms.old", "commsdic.tmp"}) EXPECT_FALSE(Exists(gone)) << gone;
  }
}

TEST_F(Rebuild, EmptyTextGivesThePlaceholderAlone) {
  Write("comms.dic", "");
  RebuildDictionary();
  // An index without entries is not an empty file: it still holds record 0, 43 zero bytes.
  EXPECT_EQ(Read("commsdic.fil"), std::string(43, '\0'));
}

TEST_F(Rebuild, LocalScreenLines) {
  Write("comms.dic", "^B\r\n^C\r\n^A\r\n");
  RebuildDictionary();
  EXPECT_EQ(Row(1), Padded("Initialize"));
  EXPECT_EQ(Row(2), Padded("Sorting"));
  EXPECT_EQ(Row(3), Padded("Creating new Dictionary..."));
  EXPECT_EQ(Row(4), Padded("Final Stage"));
  EXPECT_EQ(Row(5), Padded("Initialize"));
  EXPECT_EQ(Row(6), Padded("Ready."));
  // Attr takes the column first, then the row.
  EXPECT_EQ(Attr(1, 1), 0x07);
  EXPECT_EQ(Attr(1, 4), 0x03);
  // Black on black: the second "Initialize" is in the screen memory, as Row(5) shows, but cannot
  // be seen.
  EXPECT_EQ(Attr(1, 5), 0x00);
  EXPECT_EQ(Attr(1, 6), 0x0F);
}

TEST_F(Rebuild, MissingTextStopsBeforeTheIndexIsTouched) {
  // These four bytes are no index a run would write, so any write to the file shows up below.
  Write("commsdic.fil", "keep");
  // EXPECT_EXIT runs the block in a child process. Its changes in memory are lost, but its changes
  // on disk remain, so the reads afterwards see what the run really did. Code 2 is DOS's "file not
  // found".
  EXPECT_EXIT(
      {
        PcSetExitProc(nullptr);
        RebuildDictionary();
      },
      ::testing::ExitedWithCode(2), "");
  EXPECT_EQ(Read("commsdic.fil"), "keep");
}

TEST_F(Rebuild, ACommsOldOfTheSysopsStopsTheRunBeforeAnyFileChanges) {
  // The entries are out of order, so a run that went on past the check would leave a different
  // text.
  const std::string text = "^B\r\nbee\r\n^A\r\nay\r\n";
  Write("comms.dic", text);
  Write("commsdic.fil", "keep");
  Write("comms.old", "old");
  EXPECT_EXIT(
      {
        PcSetExitProc(nullptr);
        RebuildDictionary();
      },
      ::testing::ExitedWithCode(5), "");
  EXPECT_EQ(Read("comms.dic"), text);
  EXPECT_EQ(Read("comms.old"), "old");
  EXPECT_EQ(Read("commsdic.fil"), "keep");
  EXPECT_FALSE(Exists("new.dic"));
}

TEST_F(Rebuild, MoreThan32767LinesStopsBeforeAnyFileChanges) {
  struct Case {
    std::string text;
    bool stops;
  };
  // Line numbers are int16_t, so 32767 is the last one that fits. The first text has exactly that
  // many lines; ^A and 32767 line feeds make 32768, and so do 32768 lone CRs, each of which ends a
  // line.
  const Case cases[] = {
      {std::string(32767, '\n'), false},
      {"^A\r\n" + std::string(32767, '\n'), true},
      {std::string(32768, '\r'), true},
  };
  for (const Case& c : cases) {
    Write("comms.dic", c.text);
    Write("commsdic.fil", "keep");
    if (c.stops) {
      EXPECT_EXIT(
          {
            PcSetExitProc(nullptr);
            RebuildDictionary();
          },
          ::testing::ExitedWithCode(13), "");
      EXPECT_EQ(Read("comms.dic"), c.text);
      EXPECT_EQ(Read("commsdic.fil"), "keep");
      EXPECT_FALSE(Exists("new.dic"));
    } else {
      // This run returns, so it needs no child process. The text has no headword, which leaves the
      // placeholder alone.
      RebuildDictionary();
      EXPECT_EQ(Read("commsdic.fil"), std::string(43, '\0'));
    }
  }
}

TEST_F(Rebuild, AtTheLimitLineNumbersStayPositive) {
  std::string text;
  for (int i = 0; i < 32767; ++i) text += "^K" + std::to_string(99999 - i) + "\n";
  Write("comms.dic", text);
  RebuildDictionary();
  std::vector<IndexRecord> index = Index();
  // The placeholder and 32767 entries. It is an ASSERT because index[32767] is read below.
  ASSERT_EQ(index.size(), 32768u);
  EXPECT_EQ(index[1].Keyword, "K67233");
  EXPECT_EQ(index[32767].Keyword, "K99999");
  // The largest int16_t; one line more would wrap to -32768.
  EXPECT_EQ(index[32767].LineNo, 32767);
}

// The sample must be a fixed point of the run: already sorted, upper-cased and ended with CR LF.
// Whoever edits the sample comms.dic must store the text and index that a run makes of it, or the
// byte comparisons fail. The run works on a copy, not on the sample itself.
TEST_F(Rebuild, TheSampleDictionaryIsAsTheRunLeavesIt) {
  std::string sample = std::string(SOURCE_DIR) + "/sample/dict/";
  std::ifstream text_in(sample + "comms.dic", std::ios::binary),
      index_in(sample + "commsdic.fil", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(text_in)), std::istreambuf_iterator<char>());
  std::string index((std::istreambuf_iterator<char>(index_in)), std::istreambuf_iterator<char>());
  Write("comms.dic", text);
  RebuildDictionary();
  EXPECT_EQ(Read("comms.dic"), text);
  EXPECT_EQ(Read("commsdic.fil"), index);
  // The placeholder counts too, so this asks for at least 150 entries.
  EXPECT_GE(Index().size(), 151u);
}

// Keywords with long common beginnings, duplicates and every length up to 40:
// the order must be the one LC_ALL=C sort -s gives the headword lines.
TEST_F(Rebuild, At32767EntriesTheOrderIsSortsOrder) {
  // A fixed seed gives the same text every time. The unsigned product wraps modulo 2^32, and the
  // result is taken from the upper bits because the low bits of such a generator repeat after
  // short periods.
  uint32_t seed = 7;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  std::string text;
  for (int i = 0; i < 32767; ++i) {
    std::string keyword = next() % 2 ? "SAMEBEGINNING" : "";
    // With the 13-character beginning the length is 14 to 40, without it 1 to 40: never empty and
    // never cut. The byte 82 among the letters must sort after ~, as an unsigned comparison has
    // it; as a signed char it would come before A.
    size_t length = keyword.size() + 1 + next() % (40 - keyword.size());
    while (keyword.size() < length) keyword += "AB\x82~"[next() % 4];
    // Each entry is a single line, so sorting lines, as sort does, is the same as sorting entries.
    text += "^" + keyword + "\r\n";
  }
  Write("comms.dic", text);
  std::string sorted = PathOf("sorted"), lines = PathOf("lines");
  std::string lf_text = text;
  // sort works on lines that end in LF; the CRs are taken out here and put back in expected.
  lf_text.erase(std::remove(lf_text.begin(), lf_text.end(), '\r'), lf_text.end());
  Write("lines", lf_text);
  ASSERT_EQ(std::system(("LC_ALL=C sort -s '" + lines + "' > '" + sorted + "'").c_str()), 0);
  std::string expected;
  for (char c : Read("sorted")) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  RebuildDictionary();
  // EXPECT_TRUE instead of EXPECT_EQ, so that a failure does not print both long texts.
  EXPECT_TRUE(Read("comms.dic") == expected);
  ExpectIndexFitsText();
}

// Every place where a maintenance run cuts, drops or hides the sysop's text
// is named by its line, in one summary.
TEST(DictionaryCheck, EachFaultIsNamedByItsLine) {
  DictLines text;
  TextFaults faults;
  std::ifstream in(std::string(SOURCE_DIR) + "/tests/fixtures/dictionary/faults.dic", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  DoorTextSplitAll(bytes, kDictLineLength, kMaxDictLines + 1, text.chars, text.ends, faults);
  DictReport report;
  CheckDictionaryText(text, faults, report);
  EXPECT_EQ(
      DictReportLines("comms.dic", report),
      (std::vector<std::string>{
          "comms.dic: 4 entries, 2 abbreviations, 12 lines",
          "comms.dic line 1: a byte-order mark (EF BB BF) at the start of the text, which hides the first "
          "headword; remove it",
          "comms.dic: lines 1-2 stand before the first headword: a maintenance run drops them",
          "comms.dic line 2: UTF-8 (C3 A9), which callers see as \"\xC3\xA9\"; write it in code page 437",
          "comms.dic line 5: a tab, which moves the caller's cursor out of the frame",
          "comms.dic line 6: 75 characters, wider than the entry's frame (71)",
          "comms.dic line 7: longer than 80 characters: cut to 80",
          "comms.dic line 8: the headword begins with a blank after the ^: no key word a caller types finds "
          "it",
          "comms.dic line 10: the keyword MODEM again (first on line 3): the search finds only the first",
          "comms.dic line 14: UTF-8 (C3 A9), which callers see as \"\xC3\xA9\"; write it in code page 437",
      }));

  // A clean text has the counts alone; many findings of a kind are counted past the first 20.
  std::string clean = "^A\r\n*AA\r\nText.\r\n^B\r\n", tabs;
  // text, faults and report still hold the results for faults.dic. That the counts stand alone
  // below also shows that both calls start afresh.
  DoorTextSplitAll(clean, kDictLineLength, kMaxDictLines + 1, text.chars, text.ends, faults);
  CheckDictionaryText(text, faults, report);
  EXPECT_EQ(DictReportLines("c", report), std::vector<std::string>{"c: 2 entries, 1 abbreviation, 4 lines"});
  for (int n = 0; n < 25; ++n) tabs += "^K" + std::to_string(n) + "\r\n\tindented\r\n";
  DoorTextSplitAll(tabs, kDictLineLength, kMaxDictLines + 1, text.chars, text.ends, faults);
  CheckDictionaryText(text, faults, report);
  std::vector<std::string> lines = DictReportLines("c", report);
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[20], "c line 40: a tab, which moves the caller's cursor out of the frame");
  EXPECT_EQ(lines[21], "c: and 5 more lines with a tab");
}
