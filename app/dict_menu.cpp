// Program start's application half: the configuration lines, the choice
// between a session and the maintenance run, the session's menu, the header.
#include <algorithm>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "platform/dos.h"

// ---- state: set once by ReadDictConfig, and the session's files -----------------------

std::string BoardName;
std::string SysopName;
std::string DataPath;

DictText SessionText;
int SessionIndex = -1;
DictLines SessionLines;
std::vector<IndexRecord> SessionRecords;

constexpr int kConfigLines = 7;

// ---- configuration ------------------------------------------------------------------

std::string NormaliseDataPath(std::string path) {
  if (!path.empty() && path.back() == '/') path.back() = '\\';
  if (path.empty() || path.back() != '\\') path += '\\';
  if (path.size() > kConfigLineLength) path.resize(kConfigLineLength);
  return path;
}

void ReadDictConfig() {
  DictText config;
  DictTextOpen(config, DoorArg(1));
  std::string lines[kConfigLines];
  for (std::string& line : lines) DictReadLine(config, line);  // past the end: empty
  DictTextClose(config);
  BoardName = lines[2];
  SysopName = lines[3];
  DataPath = NormaliseDataPath(lines[6]);
}

bool IsMaintenanceWord(const std::string& word) {
  return UpperStr(word.substr(0, 5)) == "MAINT";
}

// ---- screens ----------------------------------------------------------------------

void ShowHeader() {
  DoorSetColor(12, 8);
  DoorPrint("Ridirizoro V1");
  DoorSetColor(10, 0);
  DoorPrintLn("");
  DoorPrintLn("");
}

char MainMenu() {
  DoorClearScreen();
  ShowHeader();
  DoorSetColor(15, 0);
  for (const char* line : {"Main Menu", " ", "1...List Available keywords", "2...Search for a definition",
                           "3...Add to dictionary", "4...Return to BBS", "5...Hangup", ""})
    DoorPrintLn(line);
  DoorSetColor(10, 0);
  DoorPrint("(");
  DoorSetColor(14, 0);
  DoorPrintInt(TimeLeft());
  DoorSetColor(10, 0);
  DoorPrint(")");
  DoorSetColor(13, 0);
  DoorPrint(" Enter Selection");
  for (;;) {
    char c = DoorGetKey();
    if (c >= '1' && c <= '5') return c;
  }
}

// ---- the session ------------------------------------------------------------------

// Both files are opened under the lock, so the pair is one that a maintenance
// run left together; what they hold is read once. An open file outlives its
// name, so a later maintenance run changes nothing for this session.
void OpenSessionFiles() {
  int lock = DictLockAcquire();
  DictTextOpen(SessionText, DataPath + "comms.dic");
  std::string index_path = DataPath + "commsdic.fil";
  int error = DosOpen(index_path, DosAccess::kRead, SessionIndex);
  if (error != kDosOk) DictFileError(error, "opening", index_path);
  DictLockRelease(lock);
  DictReadAllLines(SessionText, SessionLines);
  ReadIndexFile(SessionIndex, index_path, SessionRecords);
}

void CloseSessionFiles() {
  std::string index_path = DataPath + "commsdic.fil";
  int error = DosClose(SessionIndex);
  if (error != kDosOk) DictFileError(error, "closing", index_path);
  SessionIndex = -1;
  DictTextClose(SessionText);
}

// The format numbers records with 16 bits; records past that are no keywords.
int16_t KeywordCount() {
  if (SessionRecords.size() < 2) return 0;
  return static_cast<int16_t>(std::min<size_t>(SessionRecords.size() - 1, kMaxDictLines));
}

void RunSession() {
  OpenSessionFiles();
  DoorClearScreen();
  bool quit = false;
  while (!quit) {
    switch (MainMenu()) {
      case '1': ListKeywords(); break;
      case '2': SearchDefinition(); break;
      case '3': SubmitEntry(); break;
      case '4': quit = true; break;
      case '5': DoorHangUp(); quit = true; break;
    }
  }
  CloseSessionFiles();
  DoorClearScreen();
  ShowHeader();
  DoorSetColor(13, 0);
  DoorPrintLn("Thanks for Using Dictionary");
  DoorPrintLn("");
}
