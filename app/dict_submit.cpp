// The submission dialogue: a keyword and its abbreviation, each confirmed,
// then a description of lines up to "." alone. The entry is gathered as it is
// given and goes to add.dic in one piece, so that on a board with many nodes
// its lines stand together for the sysop to check.
#include "app/dictionary.h"
#include "doorkit/door.h"

constexpr size_t kAnswerLength = 70;
static const std::string kBlank61(61, ' ');
static const std::string kBlank24(24, ' ');
static const std::string kGuideLine(70, '-');

// ---- state: the entry while the dialogue runs ------------------------------------------

static int EntryFile = -1;                   // add.dic, opened as the dialogue starts
static std::vector<std::string> EntryLines;  // given and confirmed so far, as add.dic takes them
// DoorReadLine sets its line once Enter has ended it, and echoes the line end
// after that: a description line whose Enter came is the entry's even when
// the program ends in that echo. A CR is never in a line, so this is none.
static const std::string kNoLineYet = "\r";
static std::string EnteredLine = kNoLineYet;
static DoorExitProc ChainedExit = nullptr;  // the exit procedure in place before ours

// Takes the lines gathered so far and writes them. They are taken before the
// append: a failed append ends the program, and the exit procedure that then
// runs must find nothing left to write.
static void AppendEntry() {
  std::vector<std::string> lines;
  lines.swap(EntryLines);
  if (!lines.empty()) AddDicAppend(EntryFile, lines);
  int file = EntryFile;
  EntryFile = -1;
  AddDicClose(file);
}

// The program ends in the middle of the dialogue (the caller idle, out of time
// or gone, the sysop's F9, an end signal): what was given so far goes to
// add.dic without the closing ".", as it would stand had each line gone out
// as it was given.
static void SaveEntryOnExit() {
  DoorSetExitProc(ChainedExit);
  if (EnteredLine != kNoLineYet) EntryLines.push_back(EnteredLine.substr(0, kAnswerLength));
  EnteredLine = kNoLineYet;
  if (EntryFile < 0) return;
  if (!EntryLines.empty()) ++DoorCounts.EntriesSubmitted;  // kept unfinished, but kept
  AppendEntry();
}

// ---- the questions --------------------------------------------------------------------

static bool AnswerIsYes() {
  for (;;) {
    char c = UpperStr(std::string(1, DoorGetKey()))[0];
    if (c == 'Y') return true;
    if (c == 'N') return false;
  }
}

// Asks until the caller confirms; the prompt stands at (10, row), the answer
// below it, the question two rows further down at column 1.
static std::string ConfirmedAnswer(int16_t row, const std::string& prompt) {
  for (;;) {
    DoorGotoXY(10, row);
    DoorSetColor(12, 0);
    DoorPrintLn(prompt);
    DoorGotoXY(10, static_cast<int16_t>(row + 1));
    DoorSetColor(10, 0);
    std::string line;
    DoorReadLine(line);
    std::string answer = UpperStr(line.substr(0, kAnswerLength));
    DoorGotoXY(10, static_cast<int16_t>(row + 1));
    DoorSetColor(15, 0);
    DoorPrintLn(answer);
    DoorPrintLn("");
    DoorPrintLn("Is this ok? (Y/N)");
    if (AnswerIsYes()) return answer;
  }
}

// The confirmed answer takes the prompt's place in `color`; the answer row and
// the question are blanked.
static void ShowConfirmed(int16_t row, const std::string& answer, int16_t color) {
  DoorGotoXY(10, row);
  DoorPrintLn(kBlank61);
  DoorGotoXY(10, row);
  DoorSetColor(color, 0);
  DoorPrintLn(answer);
  DoorGotoXY(10, static_cast<int16_t>(row + 1));
  DoorPrintLn(kBlank61);
  DoorGotoXY(1, static_cast<int16_t>(row + 3));
  DoorPrintLn(kBlank24);
}

// ---- the dialogue ---------------------------------------------------------------------

void SubmitEntry() {
  DoorClearScreen();
  ShowHeader();
  EntryFile = AddDicOpen();
  EntryLines.clear();
  ChainedExit = DoorSetExitProc(SaveEntryOnExit);

  std::string keyword = ConfirmedAnswer(5, "Please Enter the whole key word e.g. INFORMATION TECHNOLOGY");
  ShowConfirmed(5, keyword, 12);
  EntryLines.push_back(("^" + keyword).substr(0, kAnswerLength));

  std::string abbreviation = ConfirmedAnswer(7, "Please Enter its abbreviation e.g. IT");
  ShowConfirmed(7, abbreviation, 10);
  EntryLines.push_back(("*" + abbreviation).substr(0, kAnswerLength));

  DoorGotoXY(1, 9);
  DoorSetColor(15, 0);
  DoorPrintLn("Please Enter description within the limits of the line shown below");
  DoorPrintLn("Type \".\" alone to end");
  DoorPrint(kGuideLine);
  DoorSetColor(14, 0);
  DoorPrintLn("");
  std::string line;
  do {
    EnteredLine = kNoLineYet;
    DoorReadLine(EnteredLine);
    line = EnteredLine.substr(0, kAnswerLength);
    EntryLines.push_back(line);
    EnteredLine = kNoLineYet;
  } while (line != ".");
  DoorSetExitProc(ChainedExit);
  AppendEntry();
  ++DoorCounts.EntriesSubmitted;

  DoorClearScreen();
  ShowHeader();
  DoorSetColor(15, 0);
  DoorPrintLn(SysopName + " thanks you for giving information to add to the dictionary");
  DoorPrintLn("");
  DoorPrintLn("This data will be entered when it is verified");
  DoorPrintLn("");
  DoorSetColor(15, 8);
  DoorPrintLn("Press any key to continue");
  DoorGetKey();
}
