// The DOS text reader (text_file.cpp): line ends, fields and numbers as the
// configuration and the drop files read them, and a file that grows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doorkit/door.h"
#include "doorkit/text_file.h"
#include "platform/dos.h"

namespace {

struct ConfigFields {
  std::string type, drop, board, sysop;
  bool number_ok;
  int32_t number;
};

// Fields are read in file order, four text lines and then the number, because each read starts
// where the last one stopped. The number counts only when number_ok is true.
ConfigFields ReadConfigLike(const std::string& bytes) {
  TextFile file;
  TextFromBytes(file, bytes);
  ConfigFields f;
  f.type = TextReadField(file);
  f.drop = TextReadField(file);
  f.board = TextReadField(file);
  f.sysop = TextReadField(file);
  f.number_ok = TextReadNumber(file, f.number);
  return f;
}

TEST(TextFile, EveryLineEndReadsTheSame) {
  for (const char* end : {"\r\n", "\n", "\r"}) {
    std::string e = end;
    ConfigFields f = ReadConfigLike("GAP" + e + "C:\\DROP" + e + "Board" + e + "Sysop" + e + "38400" + e);
    EXPECT_EQ(f.type, "GAP");
    EXPECT_EQ(f.drop, "C:\\DROP");
    EXPECT_EQ(f.board, "Board");
    EXPECT_EQ(f.sysop, "Sysop");
    EXPECT_TRUE(f.number_ok);
    EXPECT_EQ(f.number, 38400);
  }
}

struct NumberCase {
  const char* name;
  std::string line5_on;  // what follows the four text lines
  bool ok;
  int32_t number;
};

TEST(TextFile, NumberFieldRules) {
  const NumberCase cases[] = {
      {"a number and a word", "19200 baud\r\n", true, 19200},
      {"signed", "-5\r\n", true, -5},
      {"end of file reads 0", "", true, 0},
      {"blank lines are passed over", "\r\n\r\n  \t 2400\r\n", true, 2400},
      {"a word is a failure", "fast\r\n", false, 0},
      {"the number ends at the first blank only", "12ab\r\n", false, 0},
      {"too large for 32 bits", "4294967296\r\n", false, 0},
      {"a Ctrl-Z ends the file",
       "\x1a"
       "57600\r\n",
       true, 0},
      {"blank line, then a word", "\r\nword\r\n", false, 0},
  };
  for (const NumberCase& c : cases) {
    ConfigFields f = ReadConfigLike("GAP\r\nD\r\nB\r\nS\r\n" + c.line5_on);
    EXPECT_EQ(f.number_ok, c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(f.number, c.number) << c.name;
    }
  }
}

TEST(TextFile, FieldsAreCutTo255AndTheRestOfTheLineSkipped) {
  TextFile file;
  // The 45 characters over the limit must not turn up as the next field.
  TextFromBytes(file, std::string(300, 'x') + "\r\nnext\r\n");
  EXPECT_EQ(TextReadField(file), std::string(255, 'x'));
  EXPECT_EQ(TextReadField(file), "next");
  EXPECT_EQ(TextReadField(file), "") << "past the end reads empty";
  EXPECT_TRUE(TextAtEnd(file));
}

TEST(TextFile, CrLfIsOneLineEndAndLfCrIsTwo) {
  TextFile file;
  // After b, the LF ends its line and the CR ends an empty one, hence the empty field before c.
  // The c has no line end and is still read.
  TextFromBytes(file, "a\r\nb\n\rc");
  EXPECT_EQ(TextReadField(file), "a");
  EXPECT_EQ(TextReadField(file), "b");
  EXPECT_EQ(TextReadField(file), "");
  EXPECT_EQ(TextReadField(file), "c");
}

// A short file is read in reads of its size at the first: what is appended
// after that is still read, however long.
TEST(TextFile, AShortFileThatGrowsAfterItsFirstReadIsReadToItsEnd) {
  // An array, not a pointer to a literal, because mkdtemp writes the final name into it.
  char pattern[] = "/tmp/textgrow.XXXXXX";
  std::string path = std::string(mkdtemp(pattern)) + "/grows.txt";
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // it is opened for reading.
  std::ofstream(path, std::ios::binary) << "A\r\n";
  TextFile file;
  ASSERT_EQ(DoorTextOpen(file, path), kDosOk);
  EXPECT_EQ(TextReadField(file), "A");
  // Appended while the reader is open and has already taken the first line. The 20000 characters
  // are cut to kMaxFieldLength, and C must still be found after them.
  std::ofstream(path, std::ios::binary | std::ios::app) << "B\r\n" + std::string(20000, 'x') + "\r\nC";
  EXPECT_EQ(TextReadField(file), "B");
  EXPECT_EQ(TextReadField(file), std::string(kMaxFieldLength, 'x'));
  EXPECT_EQ(TextReadField(file), "C");
  EXPECT_TRUE(TextAtEnd(file));
  EXPECT_EQ(DoorTextClose(file), kDosOk);
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

// Passing over lines counts their ends in blocks: it must land where as many
// reads of a line land, whatever the line ends, wherever the reads and the
// blocks cut them, and stop where a Ctrl-Z ends the text.
class TextSkip : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/textskip.XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Open(TextFile& file, const std::string& bytes) {
    std::string path = dir_ + "/text.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(DoorTextOpen(file, path), kDosOk);
  }

  // For every count up to past the end: the lines passed, and the next two lines read after.
  void ExpectSkipsLikeReads(const std::string& bytes, const std::string& label) {
    std::vector<std::string> lines;
    TextFile reader;
    Open(reader, bytes);
    for (std::string line; DoorTextReadLine(reader, line, 80);) lines.push_back(line);
    DoorTextClose(reader);
    for (size_t count = 0; count <= lines.size() + 1; ++count) {
      TextFile file;
      Open(file, bytes);
      EXPECT_EQ(DoorTextSkipLines(file, count), std::min(count, lines.size())) << label << " count " << count;
      for (size_t next = count; next < count + 2; ++next) {
        std::string line;
        bool got = DoorTextReadLine(file, line, 80);
        EXPECT_EQ(got, next < lines.size()) << label << " count " << count;
        if (got && next < lines.size()) {
          EXPECT_EQ(line, lines[next]) << label << " count " << count;
        }
      }
      DoorTextClose(file);
    }
  }

  std::string dir_;
};

TEST_F(TextSkip, LandsWhereReadingLineByLineLands) {
  // Lines of every kind of end and length, long enough to cross many blocks.
  uint32_t seed = 7;
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  std::string mixed;
  const char* ends[] = {"\r\n", "\r", "\n", "\n\r", "\r\r\n", "\r\n\n"};
  for (int n = 0; n < 400; ++n) mixed += std::string(next() % 9, 'a' + n % 26) + ends[next() % 6];
  const std::string pad(65536 - 4, 'd');
  const std::string base = "a\r\n" + pad.substr(3);  // the first read's last byte is the 4th after it
  struct Case {
    std::string label, bytes;
  };
  const Case cases[] = {
      {"mixed ends", mixed},
      {"no end on the last line", mixed + "last"},
      {"only line ends", std::string(300, '\r') + std::string(300, '\n') + "\r\n\r\n"},
      {"Ctrl-Z inside a line", "one\r\ntw\x1Ao\r\nthree\r\n"},
      {"Ctrl-Z at a line start", "one\r\n\x1Atwo\r\n"},
      {"Ctrl-Z after a CR", "one\r\x1A\ntwo\r\n"},
      {"CR LF split between reads", base + "xxx\r\nb\r\n"},
      {"lone CR at a read's end", base + "xxx\rb\r\n"},
      {"CR at a read's end, CR LF after", base + "xxx\r\r\nb"},
      {"LF at a read's end", base + "xxx\n\nb\r\n"},
      {"a line across a read", "a\r\n" + pad + std::string(20000, 'x') + "\r\nb\rc\n"},
      {"Ctrl-Z in the second read", "a\r\n" + pad +
                                        "\r\nb\r\n\x1A"
                                        "c\r\n"},
      {"empty", ""},
  };
  for (const Case& c : cases) ExpectSkipsLikeReads(c.bytes, c.label);
}

// Byte 84h is a small a with umlaut in the DOS code page 437; it has a capital there, but must
// stay as it is.
TEST(UpperStr, ChangesOnlyAtoZ) { EXPECT_EQ(UpperStr("pcb \x84z/l"), "PCB \x84Z/L"); }

}  // namespace
