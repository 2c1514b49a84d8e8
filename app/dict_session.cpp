// The session's two files, open from the start of RunSession to its end and
// read on demand, and the header every screen of the session begins with.
#include <algorithm>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "platform/dos.h"

// ---- state: the session's files, from OpenSessionFiles to CloseSessionFiles ----------

DictText SessionText;
int SessionIndex = -1;
static int32_t SessionIndexRecords = 0;  // whole records of the index as opened
static std::string SessionIndexPath;     // for the messages of a failed read

// ---- the files ------------------------------------------------------------------

// Both files are opened under the lock, so the pair is one that a maintenance
// run left together, or the one the next run restores when a run was cut short
// between its renames. Nothing is read yet: the search and the list read what
// they need from the open files. An open file outlives its name, so a later
// maintenance run changes nothing for this session.
void OpenSessionFiles() {
  int lock = DictLockAcquire();
  DictPair pair = DictWorkingPair();
  DictTextOpen(SessionText, pair.text);
  SessionIndexPath = pair.index;
  SessionIndex = DictOpenFile(SessionIndexPath);
  DictLockRelease(lock);
  SessionIndexRecords = IndexRecordCount(SessionIndex, SessionIndexPath);
}

void CloseSessionFiles() {
  int error = DosClose(SessionIndex);
  if (error != kDosOk) DictFileError(error, "closing", SessionIndexPath);
  SessionIndex = -1;
  SessionIndexRecords = 0;
  DictTextClose(SessionText);
}

// The format numbers records with 16 bits; records past that are no keywords.
int16_t KeywordCount() { return static_cast<int16_t>(std::max<int32_t>(SessionIndexRecords - 1, 0)); }

IndexRecord SessionRecord(int32_t n) {
  std::string bytes;
  ReadIndexBytes(SessionIndex, SessionIndexPath, n, 1, bytes);
  IndexRecord record;
  if (bytes.size() == kIndexRecordSize) {
    record.Keyword = std::string(RecordKeyword(bytes.data()));
    record.LineNo = RecordLineNo(bytes.data());
  }
  return record;
}

// ---- the header ---------------------------------------------------------------------

void ShowHeader() {
  DoorSetColor(12, 8);
  DoorPrint("Ridirizoro V1");
  DoorSetColor(10, 0);
  DoorPrintLn("");
  DoorPrintLn("");
}
