// Program start's application half: the configuration lines, the choice
// between a session and the maintenance run, the session's menu, the header.
#include "app/dictionary.h"
#include "doorkit/door.h"
#include "platform/dos.h"

// ---- state: set once by ReadDictConfig, and the session's files -----------------------

std::string BoardName;
std::string SysopName;
std::string DataPath;

DictText SessionText;
int SessionIndex = -1;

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
  std::string upper = word.substr(0, 5);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper == "MAINT";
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

void RunSession() {
  DictTextOpen(SessionText, DataPath + "comms.dic");
  std::string index_path = DataPath + "commsdic.fil";
  int error = DosOpen(index_path, DosAccess::kRead, SessionIndex);
  if (error != kDosOk) DictFileError(error, "opening", index_path);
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
  error = DosClose(SessionIndex);
  if (error != kDosOk) DictFileError(error, "closing", index_path);
  SessionIndex = -1;
  DictTextClose(SessionText);
  DoorClearScreen();
  ShowHeader();
  DoorSetColor(13, 0);
  DoorPrintLn("Thanks for Using Dictionary");
  DoorPrintLn("");
}
