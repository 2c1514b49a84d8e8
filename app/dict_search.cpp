// The keyword search: the index pass, the abbreviation pass, the framed entry,
// and the miss line in add.dic for a key word found nowhere.
//
// The search reads the session's text and index as they were opened
// (dict_session.cpp), from their open files; it keeps nothing between calls.
#include <algorithm>

#include "app/dictionary.h"
#include "doorkit/door.h"

constexpr size_t kKeyWordLength = 50;
constexpr size_t kHeadwordLength = 50;
constexpr size_t kMissLineLength = 50;
constexpr size_t kFrameText = 71;     // a row's text is padded with spaces to this width
constexpr int kRowsBeforePause = 15;  // the pause comes after the 16th description row
constexpr unsigned kMissPauseMs = 200;

static const std::string kFrameTop = "\xD5" + std::string(74, '\xCD') + "\xBB";
static const std::string kFrameSeparator = "\xC6" + std::string(74, '\xCD') + "\xB9";
static const std::string kFrameBottom = "\xC0" + std::string(74, '\xC4') + "\xBD";
static const std::string kRowStart = "\xB3   ";
static const std::string kRowEnd = "\xBA";

// ---- finding ------------------------------------------------------------------------

static bool BeginsWith(std::string_view text, const std::string& key) {
  return text.size() >= key.size() && text.compare(0, key.size(), key) == 0;
}

constexpr int32_t kRecordsPerRead = 1024;

int FindInIndex(const std::string& key) {
  std::string bytes;
  for (int32_t first = 1; first <= KeywordCount(); first += kRecordsPerRead) {
    int32_t count = std::min<int32_t>(kRecordsPerRead, KeywordCount() - first + 1);
    ReadIndexBytes(SessionIndex, DictFilePath(DictFile::kIndex), first, count, bytes);
    for (size_t at = 0; at < bytes.size(); at += kIndexRecordSize)
      if (BeginsWith(RecordKeyword(bytes.data() + at), key))
        return static_cast<int>(first + at / kIndexRecordSize);
  }
  return 0;
}

size_t FindAbbreviation(const std::string& key, std::string& headword, std::string& line) {
  headword.clear();
  line.clear();
  DictRewind(SessionText);
  std::string headword_line;
  DictSkipToLineOf(SessionText, "*" + key, '^', headword_line);
  if (!headword_line.empty()) headword = headword_line.substr(1, kHeadwordLength);
  std::string_view text;
  if (!DictNextLine(SessionText, text)) return 0;
  line = std::string(text);
  return static_cast<size_t>(SessionText.lines);
}

std::string MissLine(const std::string& key) {
  return ("&" + DoorSession.UserName + key).substr(0, kMissLineLength);
}

// ---- the frame ----------------------------------------------------------------------

static void FrameRow(std::string_view text, int16_t color) {
  DoorSetColor(15, 0);
  DoorPrint(kRowStart);
  DoorSetColor(color, 0);
  std::string padded(text);
  if (padded.size() < kFrameText) padded.append(kFrameText - padded.size(), ' ');
  DoorPrint(padded);
  DoorSetColor(15, 0);
  DoorPrintLn(kRowEnd);
}

static void FrameLine(const std::string& border) {
  DoorSetColor(15, 0);
  DoorPrintLn(border);
}

static void AbbreviationRow(std::string_view line) {
  FrameRow(line.substr(1), 10);
  FrameLine(kFrameSeparator);
}

static void FrameHead(const std::string& keyword) {
  DoorClearScreen();
  ShowHeader();
  DoorPrintLn("");
  FrameLine(kFrameTop);
  FrameRow(keyword, 12);
  FrameLine(kFrameSeparator);
}

// The rows of the entry from where the text stands, up to the next headword line.
static void ShowDefinition() {
  DoorSetColor(7, 0);
  int rows = 0;
  std::string line;
  while (DictReadLine(SessionText, line)) {
    if (!line.empty() && line[0] == '^') break;
    if (!line.empty() && line[0] == '*') {
      AbbreviationRow(line);
      DoorSetColor(7, 0);
      continue;
    }
    FrameRow(line, 7);
    if (++rows > kRowsBeforePause) {
      DoorGetKey();
      rows = 0;
    }
  }
  DoorPrintLn(kFrameBottom);
  DoorSetColor(3, 0);
  DoorPrintLn("Press \"Q\" to continue");
  for (;;) {
    char c = DoorGetKey();
    if (c == 'Q' || c == 'q') return;
  }
}

static void LogMiss(const std::string& key) {
  int add = AddDicOpen();
  AddDicAppend(add, {MissLine(key)});
  AddDicClose(add);
}

// ---- the search ---------------------------------------------------------------------

void SearchDefinition() {
  DoorSetColor(10, 0);
  DoorPrintLn("");
  DoorPrintLn("Please Enter Key Word ");
  std::string line;
  DoorReadLine(line);
  std::string key = UpperStr(line.substr(0, kKeyWordLength));
  ++DoorCounts.KeywordsSearched;
  DoorSetColor(7, 8);
  DoorPrintLn("Searching definition of word " + key);

  if (int record = FindInIndex(key)) {
    // The headword line is the one numbered LineNo; a number outside the text
    // (a stale or damaged index) reads as far as the text goes, as reading
    // line by line from the start does.
    IndexRecord found = SessionRecord(record);
    DictRewind(SessionText);
    DictSkipLines(SessionText, found.LineNo);
    FrameHead(found.Keyword);
    ShowDefinition();
    return;
  }
  std::string headword, abbreviation;
  if (FindAbbreviation(key, headword, abbreviation)) {
    FrameHead(headword);
    AbbreviationRow(abbreviation);
    ShowDefinition();
    return;
  }
  DoorBeep();
  DoorPrintLn("Key Word " + key + " was not found");
  ++DoorCounts.Misses;
  // The caller's pause counts from the line on the screen, and the miss line
  // goes to add.dic within it rather than before it.
  DoorPauseBegin(kMissPauseMs);
  LogMiss(key);
  DoorPauseEnd();
}
