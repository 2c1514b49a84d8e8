// Several nodes on one DataPath: the lock that pairs the text with its index
// (comms.lck), the pair that belongs together after a run cut short, and
// add.dic, appended to under its own lock.
#include <algorithm>
#include <cstring>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "platform/dos.h"

// Nothing here keeps state: the handles belong to whoever opened them.

static void Checked(int error, const char* action, const std::string& path) {
  if (error != kDosOk) DictFileError(error, action, path);
}

int DictLockAcquire() {
  std::string path = DictFilePath(DictFile::kPairLock);
  int handle = -1;
  // Created once and never truncated. A caller who may not write in DataPath
  // cannot take a write lock either; such a session goes without it, and can
  // then meet only the short moment of a swap.
  if (DosOpenAppend(path, handle) != kDosOk) return -1;
  Checked(DosLockFile(handle), "locking", path);
  return handle;
}

void DictLockRelease(int handle) {
  if (handle < 0) return;
  std::string path = DictFilePath(DictFile::kPairLock);
  Checked(DosUnlockFile(handle), "unlocking", path);
  Checked(DosClose(handle), "closing", path);
}

// ---- the names and the steps -------------------------------------------------------

const char* DictFileName(DictFile file) {
  switch (file) {
    case DictFile::kText:
      return "comms.dic";
    case DictFile::kIndex:
      return "commsdic.fil";
    case DictFile::kNewText:
      return "new.dic";
    case DictFile::kNewIndex:
      return "commsdic.tmp";
    case DictFile::kOldText:
      return "comms.old";
    case DictFile::kBackup:
      return ImportBackupName.c_str();
    case DictFile::kImportMark:
      return "comms.imp";
    case DictFile::kPairLock:
      return "comms.lck";
    case DictFile::kMaintenanceLock:
      return "maint.lck";
    case DictFile::kAdd:
      return "add.dic";
  }
  return "";
}

std::string DictFilePath(DictFile file) { return DataPath + DictFileName(file); }

std::string ImportBackupName;

std::string ImportMarkBytes(char fate, const std::string& backup_name) {
  return fate == kImportKeepsOld ? std::string(1, fate) + " " + backup_name + "\r\n"
                                 : std::string(1, fate) + "\r\n";
}

// The name is only ever the prefix and a number: a mark that someone else
// wrote cannot send comms.old anywhere else.
static bool IsBackupName(std::string_view name) {
  size_t prefix = std::strlen(kBackupPrefix);
  if (name.size() <= prefix || name.size() > prefix + 9 || name.substr(0, prefix) != kBackupPrefix)
    return false;
  return name.find_first_not_of("0123456789", prefix) == std::string_view::npos;
}

char ReadImportMark(std::string_view bytes) {
  size_t end = bytes.find("\r\n");
  if (end == std::string_view::npos || end == 0) return 0;
  char fate = bytes[0];
  if (fate == kImportDropsOld) return end == 1 ? fate : 0;
  if (fate != kImportKeepsOld || end < 2 || bytes[1] != ' ' || !IsBackupName(bytes.substr(2, end - 2)))
    return 0;
  ImportBackupName = std::string(bytes.substr(2, end - 2));
  return fate;
}

// The swap (kSwapSteps) cut short after its first step leaves the old text
// as comms.old beside its index; after the second, the new text as comms.dic
// with its index as commsdic.tmp; after the third, the same without the old
// index. commsdic.tmp is that index only when it is read to be: a program cut
// short while writing it leaves a part.
PairChoice DictChoosePair(const PairNames& names, bool (*new_index_fits)()) {
  PairChoice choice;
  if (names.old_text && !names.text) {
    choice.text = DictFile::kOldText;
  } else if ((names.old_text || !names.index) && names.new_index && names.text && new_index_fits()) {
    choice.index = DictFile::kNewIndex;
  }
  return choice;
}

OldTextFate DictOldTextFate(bool old_text, char mark, bool (*is_rebuild)()) {
  if (!old_text) return OldTextFate::kNone;
  if (mark == kImportKeepsOld) return OldTextFate::kBackup;
  if (mark == kImportDropsOld) return OldTextFate::kDelete;
  return is_rebuild() ? OldTextFate::kDelete : OldTextFate::kSysops;
}

std::string DictOldTextFateDone(OldTextFate fate, char mark) {
  if (fate == OldTextFate::kBackup)
    return "comms.old was left by an import cut short: kept it as " + ImportBackupName +
           ", as the import would have.";
  return mark ? "comms.old was left by an import cut short that was not to keep it: deleted it."
              : "comms.old was left by a run cut short after comms.dic was in place: deleted it.";
}

static bool NewIndexFits() {
  return IsIndexOf(DictFilePath(DictFile::kNewIndex), DictFilePath(DictFile::kText));
}

DictPair DictWorkingPair() {
  PairNames names;
  names.text = DosFileExists(DictFilePath(DictFile::kText));
  names.index = DosFileExists(DictFilePath(DictFile::kIndex));
  names.old_text = DosFileExists(DictFilePath(DictFile::kOldText));
  // Only a swap cut short leaves a commsdic.tmp that matters: one call less at a session's start.
  names.new_index = (names.old_text || !names.index) && DosFileExists(DictFilePath(DictFile::kNewIndex));
  PairChoice choice = DictChoosePair(names, NewIndexFits);
  return {DictFilePath(choice.text), DictFilePath(choice.index)};
}

static std::string AddDicPath() { return DictFilePath(DictFile::kAdd); }

int AddDicOpen() {
  std::string path = AddDicPath();
  int handle = -1;
  int error = DosOpen(path, DosAccess::kReadWrite, handle);
  if (error == kDosFileNotFound) {
    // Created by an append open, which never truncates what another node has
    // just written into a file it created a moment before.
    Checked(DosOpenAppend(path, handle), "creating", path);
    Checked(DosClose(handle), "closing", path);
    error = DosOpen(path, DosAccess::kReadWrite, handle);
  }
  Checked(error, "opening", path);
  return handle;
}

constexpr int64_t kCtrlZTail = 128;

// A Ctrl-Z that a caller typed would end add.dic for every reader, and the
// next node's append would cut it away with all that follows it.
static std::string AddDicBytes(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) {
    for (char c : line)
      if (static_cast<uint8_t>(c) != kCtrlZ) bytes += c;
    bytes += "\r\n";
  }
  return bytes;
}

// The trim and the write happen under one lock, so two nodes never both find
// the same end, and a Ctrl-Z that one trims is not written over by another.
// An append that does not go out whole (a full disk, a file-size limit) is cut
// back to where it began before the lock is let go: the next node's lines
// never follow a torn one. A hang-up or an end signal waits until the lines
// are in the file: the caller has already taken them from wherever an exit
// procedure would find them, so nobody else would write them.
void AddDicAppend(int handle, const std::vector<std::string>& lines) {
  DoorHoldEnds();
  std::string path = AddDicPath();
  Checked(DosLockFile(handle), "locking", path);
  int64_t size = 0, start = 0;
  Checked(DosFileSize(handle, size), "reading", path);
  int64_t tail = std::min(size, kCtrlZTail);
  char bytes[kCtrlZTail];
  uint32_t got = 0;
  Checked(DosSeek(handle, size - tail, DosSeekFrom::kStart, start), "seeking in", path);
  Checked(DosRead(handle, bytes, static_cast<uint32_t>(tail), got), "reading", path);
  const char* stop = static_cast<const char*>(std::memchr(bytes, kCtrlZ, got));
  if (stop) {
    Checked(DosSeek(handle, size - tail + (stop - bytes), DosSeekFrom::kStart, start), "seeking in", path);
    Checked(DosTruncate(handle), "cutting", path);
  } else {
    Checked(DosSeek(handle, 0, DosSeekFrom::kEnd, start), "seeking in", path);
  }
  int error = DictTryWriteAll(handle, AddDicBytes(lines));
  if (error != kDosOk) {
    int64_t position = 0;
    if (DosSeek(handle, start, DosSeekFrom::kStart, position) == kDosOk) DosTruncate(handle);
    DosUnlockFile(handle);
    DictFileError(error, "writing", path);  // the write's error is the one to report, whatever the cut gave
  }
  Checked(DosUnlockFile(handle), "unlocking", path);
  DoorReleaseEnds();
}

void AddDicClose(int handle) { Checked(DosClose(handle), "closing", AddDicPath()); }
