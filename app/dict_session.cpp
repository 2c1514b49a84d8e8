// The session's two files, open from the start of RunSession to its end, what
// was read from them, and the header every screen of the session begins with.
#include <algorithm>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "platform/dos.h"

// ---- state: the session's files, from OpenSessionFiles to CloseSessionFiles ----------

DictText SessionText;
int SessionIndex = -1;
DictLines SessionLines;
std::vector<IndexRecord> SessionRecords;

// ---- the files ------------------------------------------------------------------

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

// ---- the header ---------------------------------------------------------------------

void ShowHeader() {
  DoorSetColor(12, 8);
  DoorPrint("Ridirizoro V1");
  DoorSetColor(10, 0);
  DoorPrintLn("");
  DoorPrintLn("");
}
