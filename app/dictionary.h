// The dictionary application's own view of itself: its configuration, the
// session's open files, and the operations of the menu.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/door.h"

// ---- configuration (dict_config.cpp), set once by ReadDictConfig ----------------

constexpr size_t kConfigLineLength = 80;
extern std::string BoardName;  // configuration line 3
extern std::string SysopName;  // configuration line 4
extern std::string DataPath;   // configuration line 7, ending in its separator

void ReadDictConfig();
std::string NormaliseDataPath(std::string path);
bool IsMaintenanceWord(const std::string& word);

// ---- text files by the dictionary's rules (dict_files.cpp) ------------------------
//
// The kit's DOS text reader (door.h), taking at most the first 80 characters
// of a line; a failed file operation ends the program.
constexpr size_t kDictLineLength = 80;

// Line numbers and keyword counts are 16-bit signed in the index.
constexpr int32_t kMaxDictLines = 32767;

struct DictText {
  TextFile file;
  std::string path;   // as opened, for error reports
  int32_t lines = 0;  // lines read since the start
};

// A whole text held in memory, each line already cut to 80 characters: the
// characters of all lines one after the other, and where each line ends.
struct DictLines {
  std::string chars;
  std::vector<size_t> ends;  // line n (1-based) is chars[ends[n-2] or 0, ends[n-1])
};

// Each of these ends the program with the DOS error number when the file
// operation fails (a clear line on the local screen first). Only files on a
// disk are opened; a device ends the program as a file that cannot be opened.
int DictOpenFile(const std::string& path);  // for reading; a DOS handle
void DictTextOpen(DictText& text, const std::string& path);
void DictRewind(DictText& text);
// Line numbers are 16-bit: a text goes no further than line 32767.
bool DictReadLine(DictText& text, std::string& line);       // false at the end of the text
bool DictNextLine(DictText& text, std::string_view& line);  // the same; `line` holds until the next read
// Passes over `count` lines (fewer where the text ends first), as as many
// reads of a line would.
void DictSkipLines(DictText& text, int32_t count);
// Passes over the lines up to the first that begins with `prefix` (text.lines
// counts them), so that the next line read is that one; `marked` becomes the
// last passed line that begins with `mark` (as it was if none).
void DictSkipToLineOf(DictText& text, std::string_view prefix, char mark, std::string& marked);
// The text from its start: at most 32768 lines (one more than a text may
// have, so that the caller can refuse it), and what it holds that no text should.
void DictReadAllLines(DictText& text, DictLines& lines, TextFaults& faults);
void DictTextClose(DictText& text);
void DictWriteAll(int handle, const std::string& bytes, const std::string& path);

// The same write, returning the DOS error (0 when all went out) for a caller
// that must tidy up before it ends.
int DictTryWriteAll(int handle, const std::string& bytes);

size_t LineCount(const DictLines& lines);
std::string_view LineAt(const DictLines& lines, size_t number);  // 1-based

// Ends the program after a failed file operation: a line on the local screen,
// exit code = the DOS error number.
[[noreturn]] void DictFileError(int dos_error, const char* action, const std::string& path);

// ---- the index commsdic.fil (dict_files.cpp) --------------------------------------

constexpr size_t kIndexRecordSize = 43;
constexpr size_t kKeywordLength = 40;

struct IndexRecord {
  std::string Keyword;  // at most 40 characters
  int16_t LineNo = 0;   // headword line in comms.dic, from 1
};

// The keyword order: byte by byte, unsigned, a beginning before the longer keyword.
bool KeywordBefore(const std::string& a, const std::string& b);

// One record as it stands in the file. A length byte above 40 reads as 40.
std::string_view RecordKeyword(const char* record);
int16_t RecordLineNo(const char* record);
void EncodeRecord(char* record, std::string_view keyword,
                  int16_t line_no);  // the rest of the keyword field untouched

// Records 0 (the placeholder) to N. Whole records only: a cut-off tail is no record.
void DecodeIndex(const std::string& bytes, std::vector<IndexRecord>& index);
std::string EncodeIndex(const std::vector<IndexRecord>& index);

// An open index: its whole records (at most the placeholder and 32767), and
// the bytes of records first to first + count - 1 (fewer at the file's end).
int32_t IndexRecordCount(int handle, const std::string& path);
void ReadIndexBytes(int handle, const std::string& path, int32_t first, int32_t count, std::string& bytes);

// Whether the index at `index_path` is the one a maintenance run writes with
// the text at `text_path`: the placeholder, then one record for each headword
// line in text order, and nothing after them. Reads both a page at a time.
bool IsIndexOf(const std::string& index_path, const std::string& text_path);

// ---- the dictionary's files and the pair's steps (dict_nodes.cpp) ---------------------
//
// Every name in DataPath, and the steps by which a new text and its index
// take the place of the old pair. The maintenance run walks them with DOS
// calls, vevireri-import with POSIX calls, and a session chooses what to open
// by the same rules, so that whichever program is cut short at whichever step
// leaves a state that each of them knows and the next run of either puts right.
enum class DictFile : uint8_t {
  kText,             // comms.dic: the text, edited by the sysop
  kIndex,            // commsdic.fil: its index
  kNewText,          // new.dic: a new text, written whole before the swap
  kNewIndex,         // commsdic.tmp: its index, likewise
  kOldText,          // comms.old: the old text, from the swap's first step to its end
  kBackup,           // comms.dic.bak.N: the text an import replaced, under the name comms.imp gives
  kImportMark,       // comms.imp: an import's swap is under way; says what becomes of comms.old
  kPairLock,         // comms.lck: held while the pair changes names, and while a session opens it
  kMaintenanceLock,  // maint.lck: held by a maintenance run or an import from its start to its end
  kAdd,              // add.dic: what callers send in
};
const char* DictFileName(DictFile file);  // kBackup: ImportBackupName
std::string DictFilePath(DictFile file);  // in DataPath

// An import keeps the text it replaced under the next number after the
// backups in place (the last few are kept), never over one of them.
constexpr char kBackupPrefix[] = "comms.dic.bak.";
extern std::string ImportBackupName;  // the one comms.imp names, as written or read

enum class PairAction : uint8_t { kRename, kDelete };  // a delete of a missing file is no error
struct PairStep {
  PairAction action;
  DictFile from, to;  // `to` only for a rename
};

// The swap, under comms.lck, once new.dic and commsdic.tmp are whole. After
// it, outside the lock, comms.old goes: a maintenance run deletes it; an
// import, which wrote comms.imp before the swap, keeps it as the backup that
// comms.imp names or deletes it, as comms.imp says, and then deletes comms.imp.
constexpr PairStep kSwapSteps[] = {
    {PairAction::kRename, DictFile::kText, DictFile::kOldText},
    {PairAction::kRename, DictFile::kNewText, DictFile::kText},
    {PairAction::kDelete, DictFile::kIndex, DictFile::kIndex},
    {PairAction::kRename, DictFile::kNewIndex, DictFile::kIndex},
};
// Putting the pair whole again, under comms.lck, after a swap cut short
// (DictChoosePair says which): the old text back, or the new index in place.
constexpr PairStep kOldTextBackSteps[] = {
    {PairAction::kRename, DictFile::kOldText, DictFile::kText},
};
constexpr PairStep kNewIndexInPlaceSteps[] = {
    {PairAction::kDelete, DictFile::kIndex, DictFile::kIndex},
    {PairAction::kRename, DictFile::kNewIndex, DictFile::kIndex},
};
// comms.old's end, after the swap or after a program cut short (DictOldTextFate):
// deleted, or kept as the backup in place of the one before.
constexpr PairStep kOldTextDeleteSteps[] = {
    {PairAction::kDelete, DictFile::kOldText, DictFile::kOldText},
};
constexpr PairStep kOldTextBackupSteps[] = {
    {PairAction::kRename, DictFile::kOldText, DictFile::kBackup},  // a name no file has: never over a backup
};

// Which of the pair's names exist, as a program finds them under comms.lck.
struct PairNames {
  bool text = false, index = false, new_index = false, old_text = false;
};
// The text and the index that belong together. `new_index_fits` says whether
// commsdic.tmp is exactly the index of comms.dic (a kill while it was written
// leaves a part); it is asked only where the answer decides.
struct PairChoice {
  DictFile text = DictFile::kText, index = DictFile::kIndex;
};
PairChoice DictChoosePair(const PairNames& names, bool (*new_index_fits)());

// comms.imp: one line, its first byte what becomes of comms.old, then for a
// kept one a blank and the backup's name.
constexpr char kImportKeepsOld = 'K';  // renamed to the backup
constexpr char kImportDropsOld = 'D';  // deleted (--no-backup)
std::string ImportMarkBytes(char fate, const std::string& backup_name);
// The fate, and ImportBackupName set; 0 for bytes that are no whole mark (cut
// short as it was written, or naming a file that is no backup).
char ReadImportMark(std::string_view bytes);

// What becomes of a comms.old that stands beside comms.dic once the pair is whole.
enum class OldTextFate : uint8_t {
  kNone,    // there is none
  kDelete,  // a maintenance run's, with comms.dic what a run makes of it; or an import's that said so
  kBackup,  // an import's, to be kept as the backup its comms.imp names
  kSysops,  // none of these: the sysop's, which no program touches
};
// `mark` is comms.imp's fate (0 when there is none); `is_rebuild` says
// whether comms.dic is exactly what a maintenance run makes of comms.old, and
// is asked only where the answer decides.
OldTextFate DictOldTextFate(bool old_text, char mark, bool (*is_rebuild)());
// What the program that put a comms.old right tells the sysop it did with
// it (kDelete and kBackup; ImportBackupName as comms.imp named it).
std::string DictOldTextFateDone(OldTextFate fate, char mark);

// The index a maintenance run writes with a text: the placeholder, then one
// record for each headword line in text order.
std::string IndexOfLines(const DictLines& text);
// A text held in memory, as DictReadAllLines reads one from a file.
void DictLinesOfBytes(std::string_view bytes, DictLines& lines, TextFaults& faults);
// What a maintenance run over `old` writes as the new text; false for a text
// it refuses.
bool DictRebuildOf(const DictLines& old, const TextFaults& faults, std::string& rebuilt);

// ---- several nodes on one DataPath (dict_nodes.cpp) --------------------------------
//
// comms.lck is never renamed: sessions open the text and the index while they
// hold its lock, and the maintenance run swaps files only while it holds it.
int DictLockAcquire();  // a handle to give back, or -1 where nothing can be locked
void DictLockRelease(int handle);

// The text and the index that belong together, as a maintenance run cut short
// between its renames may have left them: the pair a session opens, and the
// one the next run puts in place before anything else. Changes no file; called
// under comms.lck.
struct DictPair {
  std::string text, index;  // paths in DataPath
};
DictPair DictWorkingPair();

// add.dic: opened for reading and writing (created when missing). The lines
// of one call go out in one append under the file's lock, after the Ctrl-Z
// trim, each with CR LF and without any Ctrl-Z of its own; an append that
// fails is cut back whole and ends the program with its DOS error.
int AddDicOpen();
void AddDicAppend(int handle, const std::vector<std::string>& lines);
void AddDicClose(int handle);

// ---- the session's files and header (dict_session.cpp) -----------------------------

// The session's two files, open from the start of RunSession to its end and
// read on demand: an open file keeps what it held when it was opened.
extern DictText SessionText;  // comms.dic (comms.old while a run cut short left no comms.dic)
extern int SessionIndex;      // commsdic.fil (or the commsdic.tmp that is the text's index), DOS handle
int16_t KeywordCount();       // N: the records less the placeholder, at most 32767
IndexRecord SessionRecord(int32_t n);  // record n of the session's index, 1 to N

void OpenSessionFiles();
void CloseSessionFiles();
void ShowHeader();  // the first rows of every screen of the session

// ---- the session's menu (dict_menu.cpp) ---------------------------------------------

void RunSession();
char MainMenu();

// ---- the menu's actions (dict_list.cpp, dict_search.cpp, dict_submit.cpp, dict_rebuild.cpp)

void ListKeywords();
void SearchDefinition();
void SubmitEntry();
void RebuildDictionary();
// The maintenance run's sort and index over a text in memory (each line at
// most 80 characters, at most 32767 lines), for a tool that makes a whole new
// text: the entries in keyword order with their headword lines in upper case
// (lines before the first headword are not carried over), and its index. The
// text is the run's own from then on: a caller that is done with it moves it
// in.
void SortDictionaryText(DictLines text, std::string& sorted, std::string& index);

// ---- what a text holds that the sysop should hear of (dict_check.cpp) --------------

enum class DictFindingKind {
  kByteOrderMark,
  kBeforeFirstHeadword,
  kLeadingBlank,
  kDuplicate,
  kCut,
  kWide,
  kTab,
  kUtf8,
};
struct DictFinding {
  DictFindingKind kind;
  size_t line;       // in the text as read, from 1
  std::string text;  // what it is and what it does, code page 437
};
struct DictReport {
  size_t entries = 0, abbreviations = 0;
  size_t lines = 0;                   // those a maintenance run keeps
  std::vector<DictFinding> findings;  // in line order
};
// Each line cut (from the read's faults), each duplicate keyword, each
// headword with a blank after its ^, each line wider than the entry's frame,
// each tab, each run of UTF-8, a byte-order mark, and the lines before the
// first headword, which a maintenance run drops.
void CheckDictionaryText(const DictLines& text, const TextFaults& faults, DictReport& report);
// The summary: the counts, then one line a finding ("NAME line N: ..."), at
// most 20 of a kind named and the rest counted.
std::vector<std::string> DictReportLines(const std::string& name, const DictReport& report);
// "1 entry", "2 entries": a count and its noun, for the summaries a sysop reads.
std::string Counted(size_t count, const char* one, const char* many);

// Parts of the actions that tests reach directly.
int16_t NextTop(int16_t top, char key, int16_t count);  // the framed list's scrolling
int FindInIndex(const std::string& key);                // record number, 0 when no keyword begins with key
// The abbreviation pass from the text's start: the number of the line found
// (0 when none) and that line; the text stands after it.
size_t FindAbbreviation(const std::string& key, std::string& headword, std::string& line);
std::string MissLine(const std::string& key);
