// The maintenance run: index the headword lines of comms.dic, sort the index
// by keyword, write the entries anew in that order with their headword lines
// in upper case, put the new text in place of the old one with its index.
//
// The text is held in memory (a 16-bit text is at most 32767 lines of 80
// characters): one read, a sort of small records, and the new text and its
// index written from them in large chunks. The index of the new text is made
// as the new text is, so it is built and put in place once.
//
// Files that an open session may be reading are never rewritten in place: the
// new files take the old ones' names while the run holds the lock that
// sessions open their files under. One run at a time: maint.lck is held from
// the start to the end, and a second run stops at once. A run cut short (a
// kill, a crash) leaves one of a few states; the next run puts each right
// before it starts.
#include <algorithm>
#include <cstring>
#include <utility>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "platform/dos.h"

// ---- state: the run's, from RebuildDictionary's start to its end ---------------------

// One entry of the text: where it stands, its keyword's length, and the
// keyword's first eight bytes as a number that orders as the bytes do
// (keywords hold no NUL: a text with one is refused), so that most
// comparisons are one.
struct Entry {
  uint64_t head;
  uint16_t line;   // the headword line
  uint16_t last;   // the entry's last line
  uint8_t length;  // of the keyword, at most 40
};

static DictLines OldText;           // comms.dic as read
static TextFaults OldFaults;        // and what its read found
static std::vector<Entry> Entries;  // in text order, then sorted
static std::vector<Entry> SortScratch;
static std::string NewText;       // the rebuilt text, new.dic's bytes
static std::string NewIndex;      // its index, commsdic.fil's bytes
static int MaintenanceLock = -1;  // maint.lck, held for the whole run

static std::string PathOf(DictFile file) { return DictFilePath(file); }

// The run talks to the sysop's screen alone (DoorLocal...): its lines never go to a caller.

[[noreturn]] static void Refuse(const std::string& why, int exit_code,
                                const char* changed = "Nothing was changed.") {
  DoorLocalLine("\a\xFE " + why + " " + changed);
  DoorEnd(exit_code);
}

// ---- the files ------------------------------------------------------------------------

// A text as the run takes it, or false and what is wrong with it.
static bool ReadText(const std::string& path, DictLines& lines, std::string& fault) {
  DictText text;
  DictTextOpen(text, path);
  TextFaults& faults = OldFaults;
  DictReadAllLines(text, lines, faults);
  DictTextClose(text);
  std::string name = path.substr(std::min(path.size(), DataPath.size()));
  if (faults.nul_line)
    fault = name + " holds a NUL byte on line " + std::to_string(faults.nul_line) + ": it is not a text.";
  else if (faults.text_after_ctrl_z)
    fault = name + " goes on after the Ctrl-Z (end of text) on line " + std::to_string(faults.ctrl_z_line) +
            "; the rest would be lost. Remove the Ctrl-Z, or what follows it.";
  else if (LineCount(lines) > static_cast<size_t>(kMaxDictLines))  // keywords are never more than lines
    fault = name + " holds more than 32767 lines; the index numbers at most 32767.";
  return fault.empty();
}

static int CreateFile(const std::string& path) {
  int handle = -1;
  int error = DosCreate(path, handle);
  if (error != kDosOk) DictFileError(error, "creating", path);
  return handle;
}

static void CloseFile(int handle, const std::string& path) {
  int error = DosClose(handle);
  if (error != kDosOk) DictFileError(error, "closing", path);
}

static void Rename(const std::string& from, const std::string& to) {
  int error = DosRename(from, to);
  if (error != kDosOk) DictFileError(error, "renaming", from + " to " + to);
}

static void Delete(const std::string& path) {
  int error = DosDelete(path);
  if (error != kDosOk && error != kDosFileNotFound) DictFileError(error, "deleting", path);
}

// Whether the file holds exactly `bytes`.
static bool Holds(const std::string& path, const std::string& bytes) {
  int handle = DictOpenFile(path);
  int64_t size = 0;
  int error = DosFileSize(handle, size);
  bool same = error == kDosOk && size == static_cast<int64_t>(bytes.size());
  if (same) {
    std::string held(bytes.size(), '\0');
    uint32_t got = 0;
    error = DosRead(handle, held.data(), static_cast<uint32_t>(held.size()), got);
    same = got == held.size() && held == bytes;
  }
  DosClose(handle);
  if (error != kDosOk) DictFileError(error, "reading", path);
  return same;
}

// ---- one run at a time ------------------------------------------------------------------

static void TakeMaintenanceLock() {
  std::string path = PathOf(DictFile::kMaintenanceLock);
  int error = DosOpenAppend(path, MaintenanceLock);  // created once, never truncated or renamed
  if (error != kDosOk) DictFileError(error, "creating", path);
  error = DosTryLockFile(MaintenanceLock);
  if (error == kDosLockViolation)
    Refuse("Another maintenance run is working on " + DataPath + ": this one stops.", kDosLockViolation);
  if (error != kDosOk) DictFileError(error, "locking", path);
}

static void ReleaseMaintenanceLock() {
  std::string path = PathOf(DictFile::kMaintenanceLock);
  int error = DosUnlockFile(MaintenanceLock);
  if (error == kDosOk) error = DosClose(MaintenanceLock);
  MaintenanceLock = -1;
  if (error != kDosOk) DictFileError(error, "closing", path);
}

// ---- the steps ------------------------------------------------------------------------

static bool IsHeadword(std::string_view line) { return !line.empty() && line[0] == '^'; }

static uint64_t HeadOf(const char* keyword, size_t length) {
  uint64_t head = 0;
  for (size_t i = 0; i < 8; ++i) head = head << 8 | (i < length ? static_cast<unsigned char>(keyword[i]) : 0);
  return head;
}

// The headword lines in text order, each with the lines of its entry.
static void BuildIndex() {
  Entries.clear();
  Entries.reserve(LineCount(OldText));  // grown once: no copies, no memory given back and taken again
  for (size_t n = 1; n <= LineCount(OldText); ++n) {
    std::string_view line = LineAt(OldText, n);
    if (!IsHeadword(line)) continue;
    if (!Entries.empty()) Entries.back().last = static_cast<uint16_t>(n - 1);
    Entry entry;
    entry.length = static_cast<uint8_t>(std::min(line.size() - 1, kKeywordLength));
    entry.head = HeadOf(line.data() + 1, entry.length);
    entry.line = static_cast<uint16_t>(n);  // at most 32767: ReadText refuses longer texts
    Entries.push_back(entry);
  }
  if (!Entries.empty()) Entries.back().last = static_cast<uint16_t>(LineCount(OldText));
}

// The keyword order; equal keywords keep their order from the text, as
// neighbour exchanges that never swap equals leave them.
static bool EntryBefore(const Entry& a, const Entry& b) {
  if (a.head != b.head) return a.head < b.head;
  size_t common = std::min(a.length, b.length);
  if (common > 8) {
    int order =
        std::memcmp(LineAt(OldText, a.line).data() + 9, LineAt(OldText, b.line).data() + 9, common - 8);
    if (order != 0) return order < 0;
  }
  if (a.length != b.length) return a.length < b.length;
  return a.line < b.line;
}

// A stable radix sort by the first eight bytes (a byte at a time from the
// eighth), which leaves entries with equal beginnings in text order; the rest
// of their keywords then decides among them.
static void SortIndex() {
  size_t count = Entries.size();
  SortScratch.resize(count);
  for (int shift = 0; shift < 64; shift += 8) {
    size_t starts[257] = {};
    for (const Entry& entry : Entries) ++starts[((entry.head >> shift) & 0xFF) + 1];
    if (std::find(starts + 1, starts + 257, count) != starts + 257) continue;  // one value: nothing moves
    for (int value = 1; value <= 256; ++value) starts[value] += starts[value - 1];
    for (const Entry& entry : Entries) SortScratch[starts[(entry.head >> shift) & 0xFF]++] = entry;
    Entries.swap(SortScratch);
  }
  for (size_t first = 0; first < count;) {
    size_t end = first + 1;
    while (end < count && Entries[end].head == Entries[first].head) ++end;
    if (end - first > 1) std::sort(Entries.begin() + first, Entries.begin() + end, EntryBefore);
    first = end;
  }
}

static void AppendLine(std::string& bytes, std::string_view line) {
  bytes.append(line);
  bytes.push_back('\r');  // not an append of the pair: a library call for two bytes
  bytes.push_back('\n');
}

// The new text and its index leave for their files a chunk at a time, so that
// the run touches little more memory than the old text and its records; with
// no files they are built whole in NewText and NewIndex.
struct NewFiles {
  int text = -1, index = -1;  // DOS handles, -1: build in memory
};
constexpr size_t kWriteChunk = 64 * 1024;

static void Spill(std::string& bytes, int handle, DictFile file, size_t at_least) {
  if (handle < 0 || bytes.size() < at_least) return;
  DictWriteAll(handle, bytes, PathOf(file));
  bytes.clear();
}

// The entries in index order, each headword line upper-cased, and the index
// of that text: record k names the headword line of the k-th entry.
static void WriteSortedDictionary(const NewFiles& files = {}) {
  size_t text_size = OldText.chars.size() + 2 * LineCount(OldText),
         index_size = (Entries.size() + 1) * kIndexRecordSize;
  NewText.clear();
  NewText.reserve(files.text >= 0 ? std::min(text_size, kWriteChunk + kDictLineLength + 2) : text_size);
  NewIndex.assign(kIndexRecordSize, '\0');  // the placeholder
  NewIndex.reserve(files.index >= 0 ? std::min(index_size, kWriteChunk + kIndexRecordSize) : index_size);
  int16_t line_no = 0;
  for (const Entry& entry : Entries) {
    size_t headword = NewText.size();
    AppendLine(NewText, LineAt(OldText, entry.line));
    UpperFrom(NewText, headword);  // in upper case, where it stands
    ++line_no;
    char record[kIndexRecordSize] = {};  // bytes past the keyword: zero
    EncodeRecord(record, std::string_view(NewText).substr(headword + 1, entry.length), line_no);
    NewIndex.append(record, kIndexRecordSize);
    for (size_t n = entry.line + 1u; n <= entry.last; ++n) {
      AppendLine(NewText, LineAt(OldText, n));
      ++line_no;
    }
    Spill(NewText, files.text, DictFile::kNewText, kWriteChunk);
    Spill(NewIndex, files.index, DictFile::kNewIndex, kWriteChunk);
  }
  Spill(NewText, files.text, DictFile::kNewText, 0);
  Spill(NewIndex, files.index, DictFile::kNewIndex, 0);
}

// What a run over `path` would write as the new text.
static bool RebuildOf(const std::string& path) {
  std::string fault;
  if (!ReadText(path, OldText, fault)) return false;
  BuildIndex();
  SortIndex();
  WriteSortedDictionary();
  return true;
}

bool DictRebuildOf(const DictLines& old, const TextFaults& faults, std::string& rebuilt) {
  if (faults.nul_line || faults.text_after_ctrl_z || LineCount(old) > static_cast<size_t>(kMaxDictLines))
    return false;
  std::string index;
  SortDictionaryText(old, rebuilt, index);
  return true;
}

// ---- a run cut short -------------------------------------------------------------------

static void Walk(const PairStep* step, const PairStep* end) {
  for (; step != end; ++step)
    if (step->action == PairAction::kRename)
      Rename(PathOf(step->from), PathOf(step->to));
    else
      Delete(PathOf(step->from));
}

template <size_t N>
static void Walk(const PairStep (&steps)[N]) {
  Walk(steps, steps + N);
}

// First the pair is made whole, under the sessions' lock, as sessions have
// opened it meanwhile (DictWorkingPair): the old text back as comms.dic, or
// the new text's index put in place. Each step is one rename or delete, so a
// run cut short here in turn leaves one of the same few states.
static bool MakePairWhole() {
  std::string text = PathOf(DictFile::kText), index = PathOf(DictFile::kIndex);
  int lock = DictLockAcquire();
  DictPair pair = DictWorkingPair();
  if (pair.text != text) {
    Walk(kOldTextBackSteps);
    DoorLocalLine("comms.old stood without comms.dic (a run was cut short): renamed it back to comms.dic.");
  }
  if (pair.index != index) {
    Walk(kNewIndexInPlaceSteps);
    DoorLocalLine(
        "commsdic.tmp is the index of comms.dic (a run was cut short): put it in place as commsdic.fil.");
  }
  DictLockRelease(lock);
  return pair.text != text || pair.index != index;
}

// What comms.imp says (ReadImportMark), 0 for a mark cut short as it was written.
static char ImportMark() {
  std::string path = PathOf(DictFile::kImportMark);
  int handle = DictOpenFile(path);
  char bytes[64];  // one short line
  uint32_t got = 0;
  int error = DosRead(handle, bytes, sizeof bytes, got);
  DosClose(handle);
  if (error != kDosOk) DictFileError(error, "reading", path);
  return ReadImportMark(std::string_view(bytes, got));
}

static bool OldTextIsRebuilt() {
  return RebuildOf(PathOf(DictFile::kOldText)) && Holds(PathOf(DictFile::kText), NewText);
}

// Then comms.old: beside the comms.dic that a run made of it, it is a run's
// left-over; beside comms.imp, the text an import replaced, which goes where
// the import would have put it. Anything else is the sysop's, and the run
// does not touch it. comms.imp goes last, once comms.old has gone.
static void RecoverCutShortRun() {
  bool made_whole = MakePairWhole();
  std::string old = PathOf(DictFile::kOldText);
  bool marked = DosFileExists(PathOf(DictFile::kImportMark));
  char mark = marked ? ImportMark() : 0;
  OldTextFate fate = DictOldTextFate(DosFileExists(old), mark, OldTextIsRebuilt);
  switch (fate) {
    case OldTextFate::kNone:
      break;
    case OldTextFate::kDelete:
      Walk(kOldTextDeleteSteps);
      DoorLocalLine(DictOldTextFateDone(fate, mark));
      break;
    case OldTextFate::kBackup:
      Walk(kOldTextBackupSteps);  // the import would have replaced the backup before it too
      DoorLocalLine(DictOldTextFateDone(fate, mark));
      break;
    case OldTextFate::kSysops:
      Refuse(
          "comms.old stands beside comms.dic, and comms.dic is not what a run made of it. "
          "Keep comms.old under another name or delete it, then run again.",
          kDosAccessDenied,  // what DOS's rename onto comms.old would have answered
          made_whole ? "Nothing else was changed." : "Nothing was changed.");
  }
  if (marked) Delete(PathOf(DictFile::kImportMark));
}

// The text and its index change together, under the sessions' lock: a
// session opens the old pair or the new one.
static void SwapInNewPair() {
  int lock = DictLockAcquire();
  Walk(kSwapSteps);
  DictLockRelease(lock);
  Walk(kOldTextDeleteSteps);
}

void SortDictionaryText(DictLines text, std::string& sorted, std::string& index) {
  OldText = std::move(text);
  BuildIndex();
  SortIndex();
  WriteSortedDictionary();
  sorted.swap(NewText);
  index.swap(NewIndex);
}

// What the run did, and each place where it cut, dropped or hid the sysop's
// text, for the sysop's log (the screen stays as it always was). Made before
// anything is written, so that a run short of memory fails while the old pair
// stands, never after the new one took its place.
static std::vector<std::string> RunReport() {
  DictReport report;
  CheckDictionaryText(OldText, OldFaults, report);
  return DictReportLines(PathOf(DictFile::kText), report);
}

// The run's buffers given back once the new pair stands: the report's lines
// then go to the log with memory to spare.
static void FreeRunBuffers() {
  OldText = DictLines();
  Entries = std::vector<Entry>();
  SortScratch = std::vector<Entry>();
  NewText = std::string();
  NewIndex = std::string();
}

void RebuildDictionary() {
  DoorLocalClearScreen();
  DoorLocalLine("Initialize");
  TakeMaintenanceLock();
  RecoverCutShortRun();
  std::string fault;
  if (!ReadText(PathOf(DictFile::kText), OldText, fault)) Refuse(fault, kDosInvalidData);
  BuildIndex();
  const std::vector<std::string> report = RunReport();

  DoorLocalLine("Sorting");
  SortIndex();

  DoorLocalPrint("Creating new Dictionary");
  NewFiles files;
  files.text = CreateFile(PathOf(DictFile::kNewText));
  files.index = CreateFile(PathOf(DictFile::kNewIndex));
  WriteSortedDictionary(files);
  DoorLocalPrint(std::string(Entries.size(), '.'));
  DoorLocalLine("");
  CloseFile(files.text, PathOf(DictFile::kNewText));
  CloseFile(files.index, PathOf(DictFile::kNewIndex));
  SwapInNewPair();

  DoorLocalSetColor(3, 0);
  DoorLocalLine("Final Stage");
  DoorLocalSetColor(0, 0);
  DoorLocalLine("Initialize");
  DoorLocalSetColor(15, 0);
  DoorLocalLine("Ready.");
  ReleaseMaintenanceLock();
  FreeRunBuffers();
  for (const std::string& line : report) DoorReportLine(line);
}
