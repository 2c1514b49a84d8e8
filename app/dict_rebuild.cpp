// The maintenance run: index the headword lines of comms.dic, sort the index
// by keyword, write the entries anew in that order with their headword lines
// in upper case, put the new text in place of the old one and index it again.
//
// The text and the index are held in memory (a 16-bit text is at most 32767
// lines of 80 characters), so the run is one pass to read, a stable sort and
// one pass to write. Files that an open session may be reading are never
// rewritten in place: a new file takes the old one's name while the run holds
// the lock that sessions open their files under.
#include <algorithm>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "platform/dos.h"

// ---- state: the run's, from RebuildDictionary's start to its end ---------------------

static DictLines OldText;              // comms.dic as read
static DictLines NewText;              // the rebuilt text, as written to new.dic
static std::vector<IndexRecord> Index;  // record 0, the placeholder, first

constexpr int kDosInvalidData = 13;  // what a text beyond the format's numbers is, to DOS

static std::string PathOf(const char* name) { return DataPath + name; }

// The run talks to the sysop's screen alone (DoorLocal...): its lines never go to a caller.

[[noreturn]] static void TooLarge(size_t lines) {
  DoorLocalLine("\a\xFE comms.dic holds " + std::to_string(lines) +
                " lines; the index numbers at most 32767. Nothing was changed.");
  DoorEnd(kDosInvalidData);
}

// ---- the files ------------------------------------------------------------------------

static void ReadText(const std::string& path, DictLines& lines) {
  DictText text;
  DictTextOpen(text, path);
  DictReadAllLines(text, lines);
  DictTextClose(text);
}

static void WriteFile(const std::string& path, const std::string& bytes) {
  int handle = -1;
  int error = DosCreate(path, handle);
  if (error != kDosOk) DictFileError(error, "creating", path);
  DictWriteAll(handle, bytes, path);
  error = DosClose(handle);
  if (error != kDosOk) DictFileError(error, "closing", path);
}

static void Rename(const std::string& from, const std::string& to) {
  int error = DosRename(from, to);
  if (error != kDosOk) DictFileError(error, "renaming", from + " to " + to);
}

// commsdic.fil is replaced whole, never truncated and rewritten: a session
// that opens it finds the old index or the new one. The caller holds the lock.
static void SwapInIndex() {
  std::string index_path = PathOf("commsdic.fil");
  std::string fresh_path = PathOf("commsdic.tmp");
  WriteFile(fresh_path, EncodeIndex(Index));
  int error = DosDelete(index_path);
  if (error != kDosOk && error != kDosFileNotFound) DictFileError(error, "deleting", index_path);
  Rename(fresh_path, index_path);
}

// ---- the steps ------------------------------------------------------------------------

static void BuildIndex(const DictLines& text) {
  Index.assign(1, IndexRecord());
  for (size_t n = 1; n <= LineCount(text); ++n) {
    std::string_view line = LineAt(text, n);
    if (line.empty() || line[0] != '^') continue;
    IndexRecord record;
    record.Keyword = std::string(line.substr(1, kKeywordLength));
    record.LineNo = static_cast<int16_t>(n);  // at most 32767: RebuildDictionary checks first
    Index.push_back(record);
  }
}

// Equal keywords keep their order from the text, as neighbour exchanges that
// never swap equals leave them.
static void SortIndex() {
  std::stable_sort(Index.begin() + 1, Index.end(),
                   [](const IndexRecord& a, const IndexRecord& b) { return KeywordBefore(a.Keyword, b.Keyword); });
}

static bool IsHeadword(std::string_view line) { return !line.empty() && line[0] == '^'; }

static void WriteSortedDictionary() {
  DoorLocalPrint("Creating new Dictionary");
  NewText = DictLines();
  std::string bytes;
  auto take = [&bytes](std::string_view line) {
    AppendLine(NewText, line);
    bytes.append(line);
    bytes += "\r\n";
  };
  for (size_t k = 1; k < Index.size(); ++k) {
    size_t n = static_cast<size_t>(Index[k].LineNo);
    take(UpperStr(std::string(LineAt(OldText, n))));
    for (++n; n <= LineCount(OldText) && !IsHeadword(LineAt(OldText, n)); ++n) take(LineAt(OldText, n));
    DoorLocalPrint(".");
  }
  DoorLocalLine("");
  WriteFile(PathOf("new.dic"), bytes);
}

void RebuildDictionary() {
  DoorLocalClearScreen();
  DoorLocalLine("Initialize");
  ReadText(PathOf("comms.dic"), OldText);
  // Keywords are never more than lines, so this bounds both.
  if (LineCount(OldText) > static_cast<size_t>(kMaxDictLines)) TooLarge(LineCount(OldText));
  BuildIndex(OldText);

  DoorLocalLine("Sorting");
  SortIndex();
  int lock = DictLockAcquire();
  SwapInIndex();
  DictLockRelease(lock);

  WriteSortedDictionary();

  // The text and its index change together: no session opens the new text
  // with the old index between the renames and the new index.
  lock = DictLockAcquire();
  Rename(PathOf("comms.dic"), PathOf("comms.old"));
  Rename(PathOf("new.dic"), PathOf("comms.dic"));
  BuildIndex(NewText);
  SwapInIndex();
  DictLockRelease(lock);
  int error = DosDelete(PathOf("comms.old"));
  if (error != kDosOk) DictFileError(error, "deleting", PathOf("comms.old"));

  DoorLocalSetColor(3, 0);
  DoorLocalLine("Final Stage");
  DoorLocalSetColor(0, 0);
  DoorLocalLine("Initialize");
  DoorLocalSetColor(15, 0);
  DoorLocalLine("Ready.");
}
