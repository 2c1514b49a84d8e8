// The dictionary's file formats: the line reader, the keyword order, the index records.
#include "tests/dictionary_fixture.h"

// ---- the keyword order ----------------------------------------------------------------

TEST(KeywordOrder, ByUnsignedBytesShorterFirst) {
  struct Case {
    std::string a, b;
    bool before;
  };
  const Case cases[] = {
      {"ZERO", "ZIP", true},     {"ZIP", "ZERO", false},    {"Z", "ZERO", true},
      {"ZIP", "Z", false},       {"ZEBRA", "apple", true},  {"apple", "MODEM", false},
      {"MODEM", "MODEMS", true}, {"MODEM", "MODEM", false}, {"", "A", true},
      {"z", "\x82t", true},      {"\x82t", "z", false},     {"A\x01", "A", false},
  };
  for (const Case& c : cases) EXPECT_EQ(KeywordBefore(c.a, c.b), c.before) << c.a << " / " << c.b;
}

// ---- the line reader ------------------------------------------------------------------

static std::vector<std::string> Lines(const DictLines& lines) {
  std::vector<std::string> out;
  for (size_t n = 1; n <= LineCount(lines); ++n) out.emplace_back(LineAt(lines, n));
  return out;
}

struct ReaderFixture : DictFixture {
  // The text read whole, and read line by line: both readers must agree.
  std::vector<std::string> ReadBoth(const std::string& bytes) {
    Write("t.dic", bytes);
    DictText text;
    DictTextOpen(text, DataPath + "t.dic");
    DictLines whole;
    TextFaults faults;
    DictReadAllLines(text, whole, faults);
    DictTextClose(text);
    DictTextOpen(text, DataPath + "t.dic");
    std::vector<std::string> single;
    std::string line;
    while (DictReadLine(text, line)) single.push_back(line);
    DictTextClose(text);
    EXPECT_EQ(Lines(whole), single);
    return single;
  }
};

TEST_F(ReaderFixture, LineEndsCtrlZAndLength) {
  using V = std::vector<std::string>;
  struct Case {
    std::string bytes;
    V lines;
  };
  const Case cases[] = {
      {"", V{}},
      {"A", V{"A"}},
      {"A\r\nB\r\n", V{"A", "B"}},
      {"A\rB\rC", V{"A", "B", "C"}},
      {"A\nB\n", V{"A", "B"}},
      {"A\r\r\nB", V{"A", "", "B"}},
      {"A\n\rB", V{"A", "", "B"}},
      {"\r\n\r\n", V{"", ""}},
      {"A\r\n\x1A"
       "B\r\n",
       V{"A"}},
      {"AB\x1A"
       "CD",
       V{"AB"}},
      {std::string("A\0B\r\n", 5), V{std::string("A\0B", 3)}},
      {std::string(100000, 'x') + "\r\nB", V{std::string(80, 'x'), "B"}},
      {std::string(81, 'y') + "\n", V{std::string(80, 'y')}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadBoth(c.bytes), c.lines) << c.bytes.substr(0, 20);
}

TEST_F(ReaderFixture, ChunkBoundaryBetweenCrAndLf) {
  // 65536 bytes make one read; the LF that follows the CR comes in the next.
  std::string bytes = std::string(65535, 'a') + "\r\nB";
  EXPECT_EQ(ReadBoth(bytes), (std::vector<std::string>{std::string(80, 'a'), "B"}));
}

// ---- the index record ------------------------------------------------------------------

TEST(IndexRecordFormat, LayoutAndRoundTrip) {
  std::vector<IndexRecord> index = Records({{"", 0}, {"MODEM", 1}, {std::string(40, 'K'), -2}, {"X", 32767}});
  std::string bytes = EncodeIndex(index);
  ASSERT_EQ(bytes.size(), 4 * kIndexRecordSize);
  EXPECT_EQ(bytes.substr(43, 6), "\x05MODEM");
  EXPECT_EQ(bytes.substr(43 + 41, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(bytes.substr(86 + 41, 2), "\xFE\xFF");
  EXPECT_EQ(bytes.substr(129 + 41, 2), "\xFF\x7F");
  std::vector<IndexRecord> back;
  DecodeIndex(bytes, back);
  ASSERT_EQ(back.size(), 4u);
  for (size_t n = 0; n < 4; ++n) {
    EXPECT_EQ(back[n].Keyword, index[n].Keyword);
    EXPECT_EQ(back[n].LineNo, index[n].LineNo);
  }
}

TEST(IndexRecordFormat, DamagedIndexReadsWholeRecordsAndAtMost40Characters) {
  std::string bytes = EncodeIndex(Records({{"", 0}, {"A", 1}}));
  bytes[43] = '\xFF';  // a length byte past the field
  bytes +=
      "\x03"
      "ABC";  // a record cut off
  std::vector<IndexRecord> index;
  DecodeIndex(bytes, index);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[1].Keyword.size(), 40u);
  DecodeIndex("", index);
  EXPECT_TRUE(index.empty());
}

// Whether an index is the one a run writes with a text: what a run cut short
// between its renames is put right by, and what a session opens then.
TEST_F(ReaderFixture, AnIndexIsTheTextsWhenItHoldsExactlyTheRecordsARunWrites) {
  // More headwords than one page of records compares at a time, and one
  // longer than a keyword.
  std::string text;
  std::vector<std::pair<std::string, int16_t>> records;
  for (int n = 0; n < 2500; ++n) {
    std::string keyword = "K" + std::to_string(n) + (n == 7 ? std::string(50, 'X') : "");
    text += "^" + keyword + "\r\nline\r\n";
    records.push_back({keyword.substr(0, 40), static_cast<int16_t>(2 * n + 1)});
  }
  std::vector<IndexRecord> index = Records(records);
  index.insert(index.begin(), IndexRecord());
  const std::string kIndex = EncodeIndex(index);
  std::string second_page_changed = kIndex, placeholder_changed = kIndex;
  second_page_changed[1500 * kIndexRecordSize + 1] ^= 1;
  placeholder_changed[0] = 1;
  struct Case {
    const char* what;
    std::string index;
    bool is;
  };
  const Case cases[] = {
      {"the index a run writes", kIndex, true},
      {"a keyword on the second page differs", second_page_changed, false},
      {"the placeholder differs", placeholder_changed, false},
      {"cut off in a record", kIndex.substr(0, kIndex.size() - 10), false},
      {"a record short", kIndex.substr(0, kIndex.size() - kIndexRecordSize), false},
      {"a byte more", kIndex + "x", false},
      {"empty", "", false},
  };
  Write("comms.dic", text);
  for (const Case& c : cases) {
    Write("commsdic.tmp", c.index);
    EXPECT_EQ(IsIndexOf(DataPath + "commsdic.tmp", DataPath + "comms.dic"), c.is) << c.what;
  }
  Write("comms.dic", "");
  Write("commsdic.tmp", std::string(kIndexRecordSize, '\0'));
  EXPECT_TRUE(IsIndexOf(DataPath + "commsdic.tmp", DataPath + "comms.dic"))
      << "an empty text: the placeholder alone";
}
