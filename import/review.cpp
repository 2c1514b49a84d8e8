// vevireri-review: the sysop reviews what callers sent in. Each entry of
// add.dic is shown as the caller wrote it and accepted (into sysop.dic and
// comms.dic, sorted and indexed by the maintenance run's code), edited,
// rejected or skipped; the missed key words are listed most missed first,
// with the installed databases' entry offered where one exists. What was
// reviewed moves out of add.dic into a dated file beside it.
#include "import/review.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include "app/dictionary.h"
#include "import/import.h"
#include "platform/cp437.h"
#include "platform/program_words.h"

// Walks a sysop's decisions from the command line to the files in three stages: gather, decide,
// apply. ReadCommandLine sets the run's mode, ReadAddDic fills Add, and the review functions only
// collect in memory: entries to take over go to Accepted, line numbers to ReviewedLines. Apply
// alone turns the two into changes of the dictionary files, so a failure before it leaves them as
// they were. The modes that change files take the maintenance lock before add.dic is read and keep
// it to the end; listing, misses and checking return or exit without it. Text is held in code page
// 437 and turned into UTF-8 only for the terminal, the log and the editor.
constexpr char kUsage[] =
    "Usage: vevireri-review [OPTION] DATADIR\n"
    "       vevireri-review --help | --version\n"
    "Reviews what callers sent in to the door's dictionary in DATADIR: each entry\n"
    "of add.dic is accepted (into sysop.dic and comms.dic, sorted and indexed),\n"
    "edited ($VISUAL, $EDITOR), rejected or skipped; then the missed key words.\n"
    "What was reviewed moves into add.dic.YYYY-MM-DD beside add.dic.\n"
    "  --list             the entries, numbered, as the callers wrote them\n"
    "  --accept N[,N...]  accept these entries as they stand\n"
    "  --reject N[,N...]  reject these entries\n"
    "  --misses           the missed key words, most missed first, with counts\n"
    "  --check            what a maintenance run of comms.dic would cut, drop or hide\n"
    "  --databases LIST   dictd databases whose entries misses are offered from\n"
    "                     (names or paths, commas; default: foldoc,vera,jargon)\n"
    "Exit status: 0 done; 1 --check found something; 2 a bad command line;\n"
    "  3 no such entry, or one that cannot be accepted; 4 a maintenance run,\n"
    "  an import or another review is working on DATADIR; 5 a file could not be\n"
    "  read or written (the message says what was changed).\n";

// These numbers are promised to scripts under "Exit status" in kUsage; change both together.
constexpr int kExitOk = 0;
constexpr int kExitFindings = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoSuchEntry = 3;
constexpr int kExitBusy = 4;
constexpr int kExitFile = 5;

constexpr char kDefaultDatabases[] = "foldoc,vera,jargon";
constexpr int kAddDicLockSeconds = 30;  // the door holds it for one append

// ---- state: the run's, filled from the command line on ---------------------------------

enum class Mode { kInteractive, kList, kAccept, kReject, kMisses, kCheck };

// Stays interactive when no option names a mode.
static Mode RunMode = Mode::kInteractive;
static std::vector<size_t> Chosen;  // --accept, --reject: entry numbers from 1
static std::string DataDir;         // ends in '/'
static std::string DatabaseList = kDefaultDatabases;
static bool Colour = false;  // standard output is a terminal that shows colour
// Stays -1 in the modes that only read. Once taken it is not given back by hand: the lock goes
// when the process ends, after Apply is through.
static int MaintenanceLock = -1;

// Its bytes must stay exactly as read: LineBytes cuts lines out of them, the numbers in
// ReviewedLines count along them, and MoveReviewedOut compares the file with them before it
// writes.
static AddDic Add;                       // add.dic as read at the start
static std::vector<DoorEntry> Accepted;  // for sysop.dic and comms.dic, in the order accepted
static std::set<size_t> ReviewedLines;   // of add.dic, from 1: they move out

struct OfferedDatabase {
  DictdDatabase files;
  DictdStyle style = DictdStyle::kTagged;
};
// DatabaseHeadwords refers to these by position, so the order must not change once the headwords
// are gathered.
static std::vector<OfferedDatabase> Databases;
static std::map<std::string, std::pair<size_t, size_t>>
    DatabaseHeadwords;  // upper case: database, index entry

// Ends the process on the spot, with locks and descriptors left to the system to release. Each
// message says what was changed, so a call moved before or after a write needs its wording looked
// at again. Standard output is flushed first, so that what was already said stands ahead of the
// error.
[[noreturn]] static void Fail(const std::string& message, int exit_code) {
  std::fflush(stdout);
  std::fprintf(stderr, "vevireri-review: %s\n", message.c_str());
  std::exit(exit_code);
}

// ---- output: code page 437 to the terminal's UTF-8 ---------------------------------------

static std::string Utf8Of(std::string_view cp437) {
  std::string out;
  // The cast matters where char is signed: byte 0x84 would otherwise reach the conversion as a
  // negative number instead of 132.
  for (char c : cp437) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

// Takes code page 437 only; a line that has been through Utf8Of already, as AcceptedLine's has,
// must be printed directly or it would be converted twice.
static void Say(const std::string& cp437_line) { std::printf("%s\n", Utf8Of(cp437_line).c_str()); }

// With colour on, "1;34" puts ESC[1;34m before the text and ESC[m after it, which resets the
// terminal; with colour off the text comes back as it is, so callers need not ask.
static std::string Paint(const char* sgr, const std::string& utf8) {
  return Colour ? std::string("\033[") + sgr + "m" + utf8 + "\033[m" : utf8;
}

// What the sysop's log gets: the same line, where DOORPC_LOG sends the door's.
static void Log(const std::string& cp437_line) {
  // "none" drops the line and "stderr" prints it with the process number; any other value, or none
  // set, leads to the system log.
  const char* target = std::getenv("DOORPC_LOG");
  std::string line = Utf8Of(cp437_line);
  if (target && std::strcmp(target, "none") == 0) return;
  if (target && std::strcmp(target, "stderr") == 0) {
    std::fprintf(stderr, "vevireri-review[%d]: %s\n", static_cast<int>(getpid()), line.c_str());
    return;
  }
  static bool opened = false;
  if (!opened) openlog("vevireri-review", LOG_PID, LOG_USER);
  opened = true;
  // The line goes in as an argument, not as the format, so a percent sign in a keyword is logged
  // as it stands.
  syslog(LOG_INFO, "%s", line.c_str());
}

// ---- the command line ---------------------------------------------------------------------

static std::vector<size_t> NumbersOf(const std::string& list) {
  // Turns "3,1,3" into 1 and 3. Anything but numbers from 1 up ends the run as a bad command line,
  // before any file is opened.
  std::vector<size_t> numbers;
  size_t at = 0;
  // The end itself is still a valid start: after the comma of "1," the position equals the length,
  // the word there is empty, and the list is refused. After the last word the position is one past
  // the length and the loop stops.
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::string word = list.substr(at, end - at);
    // The order of the tests counts: only one to six digits reach std::stoul, which would throw on
    // a word without digits or on a number too large for it.
    if (word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(word) == 0)
      Fail("\"" + list + "\" is no list of entry numbers (1, 2, ... as --list shows them)", kExitUsage);
    numbers.push_back(std::stoul(word));
    at = end + 1;
  }
  // An entry named twice must be accepted once, or it would go into sysop.dic twice.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

static void ReadCommandLine(int argc, char** argv) {
  std::vector<std::string> words;
  bool chosen = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool needs_value = arg == "--accept" || arg == "--reject" || arg == "--databases";
    // Checked before any argv[++i] below, which would otherwise step past the last argument.
    if (needs_value && i + 1 >= argc) Fail(arg + " wants a value; see --help", kExitUsage);
    Mode mode = RunMode;
    if (arg == "--list")
      mode = Mode::kList;
    else if (arg == "--misses")
      mode = Mode::kMisses;
    else if (arg == "--check")
      mode = Mode::kCheck;
    else if (arg == "--accept" || arg == "--reject") {
      mode = arg == "--accept" ? Mode::kAccept : Mode::kReject;
      Chosen = NumbersOf(argv[++i]);
    } else if (arg == "--databases") {
      DatabaseList = argv[++i];
      // Skips the test for a second mode below, so the database list can stand beside any mode.
      continue;
    } else if (arg.size() > 1 && arg[0] == '-') {
      Fail("unknown option " + arg + "; see --help", kExitUsage);
    } else {
      // A lone "-" lands here too and is taken as a directory name.
      words.push_back(arg);
      continue;
    }
    // The same mode given twice is refused as well, so a second --accept cannot silently replace
    // the first one's numbers.
    if (chosen) Fail("choose one of --list, --accept, --reject, --misses and --check", kExitUsage);
    chosen = true;
    RunMode = mode;
  }
  if (words.size() != 1)
    Fail(words.empty() ? "no data directory given; see --help" : "one data directory only; see --help",
         kExitUsage);
  DataDir = words[0];
  // PathOf only joins the two strings, so the slash has to be there already.
  if (DataDir.back() != '/') DataDir += '/';
  struct stat st;
  if (stat(DataDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    Fail(DataDir + " is not a directory", kExitUsage);
}

static std::string PathOf(const char* name) { return DataDir + name; }
static std::string PathOf(DictFile file) { return DataDir + DictFileName(file); }

// ---- add.dic --------------------------------------------------------------------------------

static int OpenAddDic() {
  std::string path = PathOf(DictFile::kAdd);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  // A missing file is the one failure handed back, as -1, because the callers differ: ReadAddDic
  // takes it as nothing sent in, MoveReviewedOut as an error.
  if (fd < 0 && errno != ENOENT)
    Fail(path + ": " + std::strerror(errno) + "; nothing was changed", kExitFile);
  return fd;
}

// Reads from the start whatever the descriptor's position, and leaves the position at the end. On
// false, bytes may hold a part of the file and errno tells why, so the caller must use errno
// before another call changes it.
static bool ReadFd(int fd, std::string& bytes) {
  bytes.clear();
  if (lseek(fd, 0, SEEK_SET) < 0) return false;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// add.dic as it stands, read under the door's append lock so that no caller's
// entry is half in it.
static void ReadAddDic() {
  int fd = OpenAddDic();
  if (fd < 0) return;  // nothing was ever sent in
  if (!WaitLockFile(fd, kAddDicLockSeconds))
    Fail(PathOf(DictFile::kAdd) + " stayed locked by a session; nothing was changed", kExitFile);
  std::string bytes;
  bool read = ReadFd(fd, bytes);
  // Kept here because unlocking and closing may set errno anew before the message is built.
  int saved = errno;
  UnlockFile(fd);
  close(fd);
  if (!read) Fail(PathOf(DictFile::kAdd) + ": " + std::strerror(saved) + "; nothing was changed", kExitFile);
  ParseAddDic(bytes, Add);
}

// The local date, ten characters and the closing null in a buffer of 16. Two reviews on one day
// get the same name, and the second appends to the first one's file.
static std::string Today() {
  time_t now = time(nullptr);
  struct tm day;
  localtime_r(&now, &day);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

static std::string LineBytes(size_t number) {
  std::string bytes =
      Add.bytes.substr(Add.line_starts[number - 1], Add.line_starts[number] - Add.line_starts[number - 1]);
  // A last line without its line end gets one, or the line put after it in the dated file would
  // run into it.
  if (bytes.empty() || (bytes.back() != '\n' && bytes.back() != '\r')) bytes += "\r\n";
  return bytes;
}

// The reviewed lines go to the dated file first, then add.dic is written anew
// in place, under its lock: the lines not reviewed, and whatever callers
// appended since it was read. add.dic keeps its inode, so a session holding
// it open appends to it still. Written over itself from its start, a write cut
// short leaves every line not reviewed in the file (each stands at or after
// its new place), never fewer.
static void MoveReviewedOut() {
  // When everything was skipped, add.dic is neither locked nor written, and no dated file is made.
  if (ReviewedLines.empty()) return;
  std::string moved, kept;
  // The last element of line_starts is an end, not a line, hence the strict comparison. Each line
  // goes to exactly one of the two strings, in the file's order.
  for (size_t n = 1; n < Add.line_starts.size(); ++n) (ReviewedLines.count(n) ? moved : kept) += LineBytes(n);
  // The lock is held from here until the file is written and synced: an entry appended between the
  // reading below and the truncation would be lost.
  int fd = OpenAddDic();
  if (fd < 0 || !WaitLockFile(fd, kAddDicLockSeconds))
    Fail(PathOf(DictFile::kAdd) + " could not be locked: the reviewed entries are still in it", kExitFile);
  std::string now, error;
  if (!ReadFd(fd, now))
    Fail(PathOf(DictFile::kAdd) + ": " + std::strerror(errno) + "; the reviewed entries are still in it",
         kExitFile);
  // The file may have grown, but what was read at the start must still be its beginning; otherwise
  // the reviewed numbers would point at other lines. A file that became shorter fails the
  // comparison too.
  if (now.compare(0, Add.bytes.size(), Add.bytes) != 0)
    Fail(PathOf(DictFile::kAdd) +
             " was changed by hand during the review: the reviewed entries are still in it",
         kExitFile);
  std::string dated = PathOf(DictFile::kAdd) + "." + Today();
  if (!AppendFileWhole(dated, moved, error))
    Fail(error + "; the reviewed entries are still in add.dic", kExitFile);
  // What callers appended during the review: with 900 bytes read at the start and 1000 now, the
  // last 100 are kept unread and wait for the next review.
  kept += now.substr(Add.bytes.size());
  size_t done = 0;
  // pwrite may take fewer bytes than it is given, so the loop goes on from where it stopped. Any
  // other failure leaves done short of the size, which the test below reports.
  while (done < kept.size()) {
    ssize_t n = pwrite(fd, kept.data() + done, kept.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The tests run from left to right, so the file is cut to its new length only after every kept
  // byte is written; cutting it earlier could lose lines nobody has reviewed.
  if (done < kept.size() || ftruncate(fd, static_cast<off_t>(kept.size())) != 0 || fsync(fd) != 0)
    Fail(PathOf(DictFile::kAdd) + ": " + std::strerror(errno) + "; the reviewed lines are in " + dated +
             " and may still be in add.dic too",
         kExitFile);
  UnlockFile(fd);
  close(fd);
  std::printf("%zu lines moved out of %s into %s\n", ReviewedLines.size(), PathOf(DictFile::kAdd).c_str(),
              dated.c_str());
}

// ---- the databases offered for misses ------------------------------------------------------

static void LoadDatabases() {
  // Index paths already seen: a database given twice, say by name and by path, is loaded once if
  // both lead to the same index.
  std::set<std::string> named;
  for (size_t at = 0; at <= DatabaseList.size();) {
    // Without a further comma find gives npos, and the minimum turns that into the end of the
    // list; the next start is then past the end and the loop stops.
    size_t end = std::min(DatabaseList.find(',', at), DatabaseList.size());
    std::string source = DatabaseList.substr(at, end - at);
    at = end + 1;
    if (source.empty()) continue;
    OfferedDatabase db;
    DictdLocate(source, db.files);
    // A database whose index is not there is passed over without a word, since the default list
    // names some that may not be installed. One that is there but fails to load is reported, and
    // the others are still offered.
    if (!named.insert(db.files.index_path).second || access(db.files.index_path.c_str(), F_OK) != 0) continue;
    std::string error;
    if (!DictdLoad(db.files, error)) {
      std::fprintf(stderr, "vevireri-review: %s; its entries are not offered\n", error.c_str());
      continue;
    }
    db.style = StyleOf(db.files.name);
    Databases.push_back(std::move(db));
  }
  for (size_t d = 0; d < Databases.size(); ++d)
    for (size_t i = 0; i < Databases[d].files.index.size(); ++i) {
      const DictdHeadword& headword = Databases[d].files.index[i];
      if (IsDatabaseNote(headword.word)) continue;
      // emplace keeps the first entry of a word, so the order of --databases decides: with
      // foldoc,vera a word found in both is offered from foldoc. The key is upper-case code page
      // 437, the form DatabaseEntryOf looks it up in.
      DatabaseHeadwords.emplace(UpperStr(ToCp437(headword.word)), std::make_pair(d, i));
    }
}

static std::vector<std::string> HeadwordList() {
  std::vector<std::string> words;
  for (const auto& [word, where] : DatabaseHeadwords) words.push_back(word);
  return words;
}

// The database's entry of a key word, converted as the import converts it.
static bool DatabaseEntryOf(const std::string& key_word, DoorEntry& entry, std::string& database) {
  // Returns false for an unknown word and also when the conversion leaves no keyword. In the
  // second case entry and database are filled already, so callers must go by the result and not by
  // the contents.
  auto found = DatabaseHeadwords.find(key_word);
  if (found == DatabaseHeadwords.end()) return false;
  const OfferedDatabase& db = Databases[found->second.first];
  const DictdHeadword& headword = db.files.index[found->second.second];
  SourceEntry source;
  ParseEntry(std::string_view(db.files.text).substr(headword.offset, headword.length), db.style, source);
  source.index_words.push_back(LowerAscii(headword.word));
  entry = ConvertEntry(source);
  database = db.files.name;
  return !entry.keyword.empty();
}

// ---- the sysop's answers ----------------------------------------------------------------------

static bool AtTerminal() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

// One answer: the first letter of a line, lower case; 'q' at the end of input.
static char Ask(const std::string& question, const std::string& letters) {
  // The letters serve both as the prompt and as the list of valid answers: with "e,r,s,q" an "a"
  // is refused and the help shown, and a comma is never an answer. "Reject" counts as r, since
  // only the first letter is looked at. An empty line becomes "?", which brings the help and the
  // question again.
  for (;;) {
    std::printf("%s", Paint("1;34", question + " [" + letters + ",?]? ").c_str());
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) {
      std::printf("\n");
      return 'q';
    }
    if (!AtTerminal()) std::printf("%s\n", line.c_str());  // a transcript reads as the terminal would
    // std::tolower is defined only for values of an unsigned char (and EOF), so a byte above 127
    // must be cast first.
    char answer = line.empty() ? '?' : static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    if (answer != ',' && letters.find(answer) != std::string::npos) return answer;
    std::printf("%s", Paint("1;31",
                            "a - accept: into sysop.dic and comms.dic\n"
                            "e - edit it first in $VISUAL or $EDITOR\n"
                            "r - reject: out of add.dic, not into the dictionary\n"
                            "s - skip: leave it in add.dic for later\n"
                            "q - quit: keep what was decided, leave the rest\n")
                          .c_str());
  }
}

static void ShowLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::printf("    %s\n", Utf8Of(line).c_str());
}

// Both ends are included, as in a submission's first and last. The line ends are taken off because
// ShowLines prints its own.
static std::vector<std::string> AddDicLines(size_t first, size_t last) {
  std::vector<std::string> lines;
  for (size_t n = first; n <= last; ++n) {
    std::string bytes = LineBytes(n);
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
    lines.push_back(bytes);
  }
  return lines;
}

// The first line must be the headword line with its mark: the mark is cut off and the rest becomes
// the keyword, so an empty first line would throw. The lines themselves are kept as written.
static DoorEntry EntryOf(const std::vector<std::string>& lines) {
  DoorEntry entry;
  entry.keyword = MatchKeyOf(lines[0].substr(1));
  entry.written = lines;
  entry.from = PathOf(kSysopEntriesFile);
  return entry;
}

// The sysop's editor on the entry in UTF-8; back as code page 437 by the
// import's conversion. Empty when the editor failed or left no headword.
static std::vector<std::vector<std::string>> EditEntry(const std::vector<std::string>& lines) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string path = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/vevireri-review.XXXXXX";
  // mkstemp creates the file and writes the name it chose over the X's, so path holds the real
  // name only from here on.
  int fd = mkstemp(path.data());
  if (fd < 0) {
    std::printf("Cannot make a file to edit: %s\n", std::strerror(errno));
    return {};
  }
  std::string text;
  for (const std::string& line : lines) text += Utf8Of(line) + "\n";
  // A partial write counts as a failure: the editor is not started, since saving a shortened text
  // would cut the entry.
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  const char* editor = std::getenv("VISUAL");
  if (!editor || !*editor) editor = std::getenv("EDITOR");
  // Debian's choice of the system's editor is the alternative /usr/bin/editor.
  if (!editor || !*editor) editor = access("/usr/bin/editor", X_OK) == 0 ? "/usr/bin/editor" : "vi";
  std::vector<std::vector<std::string>> entries;
  // Stays -1 when fork fails, which WIFEXITED does not take for a normal exit, so that case ends
  // in the failure message too.
  int status = -1;
  if (written) {
    // What was said so far must be on the screen before the editor takes it over.
    std::fflush(stdout);
    // The editor owns the terminal, Ctrl-C included, as a shell gives it.
    struct sigaction ignore = {}, old_int = {}, old_quit = {};
    // Only this process ignores the two signals, and only while the editor runs; otherwise Ctrl-C
    // in the editor would end the review and lose every decision, as they are still in memory.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    pid_t pid = fork();
    if (pid == 0) {
      // Ignored signals stay ignored across exec, so the child puts the old handling back before
      // it becomes the editor.
      sigaction(SIGINT, &old_int, nullptr);
      sigaction(SIGQUIT, &old_quit, nullptr);
      std::string command =
          std::string(editor) + " \"$1\"";  // as the shell finds the sysop's editor, words and all
      // The arguments after the command become $0 and $1. With VISUAL set to "vi -n" the shell
      // runs vi -n "$1", so the editor's own options are split into words while the path stays one
      // word.
      execl("/bin/sh", "sh", "-c", command.c_str(), editor, path.c_str(), static_cast<char*>(nullptr));
      // Reached only when the shell could not be started. _exit leaves the parent's copied output
      // buffers alone, and 127 shows up above as a failed editor.
      _exit(127);
    }
    if (pid > 0)
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
  }
  std::string bytes, error;
  if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("The editor (%s) failed: the entry is as it was.\n", editor);
  } else if (ReadWholeFile(path, bytes, error)) {
    DictLines split;  // of UTF-8, a character up to four bytes
    TextFaults faults;
    // The limit is four times the dictionary's because it counts UTF-8 bytes here; the real limit
    // is applied below, after the conversion, when each character is one byte.
    DoorTextSplitAll(bytes, 4 * kDictLineLength, kMaxDictLines, split.chars, split.ends, faults);
    for (size_t n = 1; n <= LineCount(split); ++n) {
      std::string line = ToCp437(LineAt(split, n)).substr(0, kDictLineLength);
      // Every line beginning with ^ opens a new entry, so one edit can give several. Lines before
      // the first such line belong to none and are dropped.
      if (!line.empty() && line[0] == '^') entries.emplace_back();
      if (!entries.empty()) entries.back().push_back(line);
    }
    if (entries.empty())
      std::printf("The edited text has no line beginning with ^: the entry is as it was.\n");
    for (auto& entry : entries) entry[0] = UpperStr(entry[0]);
  }
  unlink(path.c_str());
  return entries;
}

// ---- the entries ------------------------------------------------------------------------------

static void NoteDescriptionMarks(const Submission& submission) {
  for (size_t i = 0; i < submission.description.size(); ++i) {
    const std::string& line = submission.description[i];
    if (!line.empty() && (line[0] == '^' || line[0] == '*'))
      std::printf(
          "    (the caller's line \"%s\" begins with %c: it goes in as a description line, after a blank)\n",
          Utf8Of(line).c_str(), line[0]);
  }
}

static void ShowSubmission(size_t number, const Submission& submission) {
  std::printf(
      "%s\n",
      Paint("1", "Entry " + std::to_string(number) + " of " + std::to_string(Add.submissions.size()) +
                     ", lines " + std::to_string(submission.first) + "-" + std::to_string(submission.last) +
                     " of add.dic" + (submission.complete ? "" : " (cut short: no closing \".\")"))
          .c_str());
  ShowLines(AddDicLines(submission.first, submission.last));
}

// Includes both ends and only notes the numbers; the lines leave add.dic in MoveReviewedOut.
static void MarkReviewed(size_t first, size_t last) {
  for (size_t n = first; n <= last; ++n) ReviewedLines.insert(n);
}

// For --accept, which takes a submission as it stands. The interactive review tests its proposed
// lines instead, because an edit can supply the missing keyword.
static bool CanAccept(const Submission& submission) { return !MatchKeyOf(submission.keyword).empty(); }

// comms.dic's entries by keyword, read once: an accepted entry takes the place
// of those of its keyword, and the sysop sees them before deciding.
static std::map<std::string, std::vector<std::vector<std::string>>> InPlace;
static bool InPlaceRead = false;

// The first call reads comms.dic and later ones answer from memory, so the answers describe the
// file as it was at that call. It must come before anything is written, both for that and because
// its failure message says nothing was changed. With --accept the first call is the one in Apply,
// through AcceptedLine, ahead of the append to sysop.dic.
static const std::vector<std::vector<std::string>>& InPlaceOf(const std::string& keyword) {
  if (!InPlaceRead) {
    std::vector<DoorEntry> entries;
    std::string error;
    if (!ReadDictionaryEntries(PathOf(DictFile::kText), entries, error))
      Fail(error + "; nothing was changed", kExitFile);
    for (const DoorEntry& entry : entries) InPlace[entry.keyword].push_back(entry.written);
    InPlaceRead = true;
  }
  // Static because a reference to it is returned; a local one would be gone by the time the caller
  // looks.
  static const std::vector<std::vector<std::string>> kNone;
  auto found = InPlace.find(keyword);
  return found == InPlace.end() ? kNone : found->second;
}

// What accepting replaces, said before the question.
static void ShowReplaced(const std::vector<std::vector<std::string>>& proposed) {
  for (const auto& entry : proposed)
    for (const auto& old : InPlaceOf(MatchKeyOf(entry[0].substr(1)))) {
      std::printf("%s\n", Paint("1;33",
                                "comms.dic has an entry of this keyword; accepting puts the new one in its "
                                "place (e: both in the editor, to keep both or join them):")
                              .c_str());
      ShowLines(old);
    }
}

static std::string AcceptedLine(const DoorEntry& entry) {
  bool replaces = !InPlaceOf(entry.keyword).empty();
  return "Accepted " + Utf8Of(entry.written[0]) +
         (replaces ? ", in place of comms.dic's entry of that keyword" : "");
}

// Returns false when the sysop quits.
static bool ReviewSubmission(size_t number, const Submission& submission) {
  ShowSubmission(number, submission);
  NoteDescriptionMarks(submission);
  // Never becomes empty: an edit replaces it only with a result that holds at least one entry, and
  // each entry has its first line. The indexing with [0][0] below depends on that.
  std::vector<std::vector<std::string>> proposed = {EntryLinesOf(submission)};
  bool edited = false;
  for (;;) {
    if (edited) {
      std::printf("%s\n", Paint("1", "As edited:").c_str());
      for (const auto& entry : proposed) ShowLines(entry);
    }
    bool acceptable = !MatchKeyOf(proposed[0][0].substr(1)).empty();
    if (!acceptable)
      std::printf("It has no keyword: edit it to accept it.\n");
    else
      ShowReplaced(proposed);
    char answer =
        Ask(edited ? "Accept it as edited" : "Accept this entry", acceptable ? "a,e,r,s,q" : "e,r,s,q");
    switch (answer) {
      case 'a':
        for (const auto& entry : proposed) Accepted.push_back(EntryOf(entry));
        // The caller's own lines are marked, however the entry was edited and however many entries
        // it became.
        MarkReviewed(submission.first, submission.last);
        return true;
      case 'e': {
        std::vector<std::string> all;
        for (const auto& entry : proposed) all.insert(all.end(), entry.begin(), entry.end());
        for (const auto& entry : proposed)
          for (const auto& old : InPlaceOf(MatchKeyOf(entry[0].substr(1))))
            all.insert(all.end(), old.begin(), old.end());
        std::vector<std::vector<std::string>> result = EditEntry(all);
        // An empty result means the editor failed or left no headword; the proposal stays as it
        // was and the question is asked again.
        if (!result.empty()) {
          proposed = result;
          edited = true;
        }
        break;
      }
      case 'r':
        MarkReviewed(submission.first, submission.last);
        return true;
      // Nothing is marked, so the lines are among those kept and come up at the next review.
      case 's':
        return true;
      // Quitting stops the questions only: Apply still runs and carries out what was decided
      // before.
      default:
        return false;
    }
  }
}

// ---- the misses --------------------------------------------------------------------------------

static std::vector<MissCount> Misses() {
  // The order is fixed: HeadwordList draws on what LoadDatabases gathered, and the misses are
  // counted after DecideKeyWords has worked on them. Call it once a run, since LoadDatabases adds
  // to Databases without clearing it.
  LoadDatabases();
  DecideKeyWords(Add.misses, HeadwordList());
  return CountMisses(Add.misses);
}

static void ListMisses(const std::vector<MissCount>& counts) {
  for (const MissCount& miss : counts) {
    DoorEntry entry;
    std::string database;
    bool offered = DatabaseEntryOf(miss.key_word, entry, database);
    std::string where = !InPlaceOf(MatchKeyOf(miss.key_word)).empty() ? "  (in comms.dic now)"
                        : offered                                     ? "  (in " + database + ")"
                                                                      : "";
    std::printf("%6zu  %s%s\n", miss.count, Utf8Of(miss.key_word).c_str(), where.c_str());
  }
}

// A key word comms.dic has by now (accepted since it was missed) is offered
// no database's entry: its miss lines can only go.
static bool ReviewMiss(const MissCount& miss) {
  DoorEntry entry;
  std::string database;
  bool there = !InPlaceOf(MatchKeyOf(miss.key_word)).empty();
  bool offered = !there && DatabaseEntryOf(miss.key_word, entry, database);
  std::printf("%s\n", Paint("1", Utf8Of(miss.key_word) + ": missed " + std::to_string(miss.count) + " time" +
                                     (miss.count == 1 ? "" : "s") +
                                     (there     ? "; comms.dic has it now"
                                      : offered ? "; " + database + "'s entry:"
                                                : "; in no database"))
                          .c_str());
  // Filled only when an entry is offered. The answer a is allowed only then as well, so EntryOf
  // below does not meet an empty list.
  std::vector<std::string> lines;
  if (offered) {
    AppendEntryLines(entry, lines);
    ShowLines(lines);
    ShowReplaced({lines});
  }
  char answer = Ask(offered ? "Accept the database's entry" : "Take its miss lines out of add.dic (r)",
                    offered ? "a,r,s,q" : "r,s,q");
  // The misses of one word can be scattered over add.dic, so each line is marked on its own and
  // not as a range.
  for (size_t line : miss.lines)
    if (answer == 'a' || answer == 'r') MarkReviewed(line, line);
  if (answer == 'a') Accepted.push_back(EntryOf(lines));
  return answer != 'q';
}

// ---- the dictionary ---------------------------------------------------------------------------------

static void TakeMaintenanceLock() {
  std::string error;
  MaintenanceLock = OpenLockFile(DataDir, DictFileName(DictFile::kMaintenanceLock), error);
  if (MaintenanceLock < 0) Fail(error + "; nothing was changed", kExitFile);
  // Does not wait: a sysop at the terminal is told at once that the directory is busy.
  if (!TryLockFile(MaintenanceLock))
    Fail("a maintenance run, an import or another review is working on " + DataDir + "; nothing was changed",
         kExitBusy);
}

static void Summarise(const std::string& name, bool log) {
  std::string bytes, error;
  if (!ReadWholeFile(PathOf(DictFile::kText), bytes, error)) Fail(error, kExitFile);
  DictLines text;
  TextFaults faults;
  DoorTextSplitAll(bytes, kDictLineLength, kMaxDictLines + 1, text.chars, text.ends, faults);
  DictReport report;
  CheckDictionaryText(text, faults, report);
  for (const std::string& line : DictReportLines(name, report)) {
    Say(line);
    if (log) Log("rebuild: " + line);
  }
  // With --check the run ends here, inside the function, and main counts on that: it goes on to
  // the lock and add.dic after the call.
  if (RunMode == Mode::kCheck) std::exit(report.findings.empty() ? kExitOk : kExitFindings);
}

// What was decided reaches the files with no signal between: the accepted
// entries into sysop.dic, comms.dic rebuilt with them, and then what was
// reviewed out of add.dic. Cut short by a kill, each step leaves what was
// before it whole.
static void Apply() {
  sigset_t ends, old;
  sigemptyset(&ends);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ends, signal);
  // A signal that arrives from here on stays pending and takes effect when the old mask is
  // restored at the end, after the files are written.
  sigprocmask(SIG_BLOCK, &ends, &old);
  // Rejections alone leave sysop.dic and comms.dic untouched; only add.dic is rewritten then.
  if (!Accepted.empty()) {
    std::string bytes, error;
    for (const DoorEntry& entry : Accepted) bytes += EntryBytes(entry);
    std::vector<std::string> said;  // what each replaces, known before comms.dic changes
    for (const DoorEntry& entry : Accepted) said.push_back(AcceptedLine(entry));
    if (!AppendFileWhole(PathOf(kSysopEntriesFile), bytes, error))
      Fail(error + "; nothing was changed", kExitFile);
    if (!RebuildWithEntries(DataDir, Accepted, error))
      Fail(error + "; the accepted entries are in " + PathOf(kSysopEntriesFile) + " and add.dic is as it was",
           kExitFile);
    for (const std::string& line : said) std::printf("%s\n", line.c_str());
    Summarise(PathOf(DictFile::kText), true);
  }
  MoveReviewedOut();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// ---- the run -----------------------------------------------------------------------------------------

static void ListSubmissions() {
  for (size_t i = 0; i < Add.submissions.size(); ++i) {
    ShowSubmission(i + 1, Add.submissions[i]);
    NoteDescriptionMarks(Add.submissions[i]);
  }
  if (Add.submissions.empty()) std::printf("No entries in %s\n", PathOf(DictFile::kAdd).c_str());
}

static void DecideChosen() {
  // All numbers are checked before the first is acted on: with three entries, --reject 2,9 fails
  // without saying that entry 2 was rejected.
  for (size_t number : Chosen)
    if (number > Add.submissions.size())
      Fail("add.dic holds " + std::to_string(Add.submissions.size()) + " entries, not " +
               std::to_string(number) + "; nothing was changed",
           kExitNoSuchEntry);
  for (size_t number : Chosen) {
    const Submission& submission = Add.submissions[number - 1];
    // Entries before this one may be in Accepted already, but that is memory only, so the message
    // holds.
    if (RunMode == Mode::kAccept && !CanAccept(submission))
      Fail("entry " + std::to_string(number) + " has no keyword; nothing was changed", kExitNoSuchEntry);
    if (RunMode == Mode::kAccept)
      Accepted.push_back(EntryOf(EntryLinesOf(submission)));
    else
      std::printf("Rejected %s\n", Utf8Of("^" + submission.keyword).c_str());
    MarkReviewed(submission.first, submission.last);
  }
}

static void Interactive() {
  bool going = true;
  // A quit ends this loop and also passes over the misses, for which the databases are then not
  // loaded.
  for (size_t i = 0; going && i < Add.submissions.size(); ++i)
    going = ReviewSubmission(i + 1, Add.submissions[i]);
  if (going && !Add.misses.empty()) {
    std::vector<MissCount> counts = Misses();
    std::printf("%s\n", Paint("1", "Missed key words, most missed first:").c_str());
    ListMisses(counts);
    for (size_t i = 0; going && i < counts.size(); ++i) going = ReviewMiss(counts[i]);
  }
  if (Add.submissions.empty() && Add.misses.empty())
    std::printf("Nothing to review in %s\n", PathOf(DictFile::kAdd).c_str());
}

static void PrintHelp() { std::fputs(kUsage, stdout); }

int main(int argc, char** argv) {
  if (AnswerHelpOrVersion(argc, argv, PrintHelp, "vevireri-review " VEVIRERI_VERSION)) return kExitOk;
  ReadCommandLine(argc, argv);
  const char* term = std::getenv("TERM");
  // Needs a terminal, no NO_COLOR in the environment (even an empty one counts as set) and a TERM
  // other than "dumb", so output sent to a file or a pipe has no escape sequences.
  Colour = isatty(STDOUT_FILENO) && !std::getenv("NO_COLOR") && term && std::strcmp(term, "dumb") != 0;
  if (RunMode == Mode::kCheck) Summarise(PathOf(DictFile::kText), false);  // reads only: no lock
  if (RunMode == Mode::kList || RunMode == Mode::kMisses) {
    ReadAddDic();
    if (RunMode == Mode::kList)
      ListSubmissions();
    else
      ListMisses(Misses());
    return kExitOk;
  }
  // Taken before add.dic is read, so that no other review can move lines out between the reading
  // and Apply.
  TakeMaintenanceLock();
  ReadAddDic();
  if (RunMode == Mode::kInteractive)
    Interactive();
  else
    DecideChosen();
  Apply();
  return kExitOk;
}
