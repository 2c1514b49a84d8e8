// vevireri-import through the real binary: dictd databases made here (an
// index and a gzip text), the dictionary it writes, and the door serving it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>

#include "app/dictionary.h"
#include "tests/dictd_fixture.h"
#include "tests/e2e_support.h"
#include "tests/search_model.h"

namespace {

// ---- databases made in the test ---------------------------------------------------------

const std::vector<Block> kFoldoc = {
    {{"00-database-short"}, "00-database-short\n     Test Computing Dictionary (2026)\n"},
    {{"modem"},
     "modem\n\n   <hardware, communications> (Modulator/demodulator) An\n   electronic device between serial "
     "data (typically {EIA-232})\n   and a telephone line.\n\n   (2001-01-01)\n"},
    {{"universal asynchronous receiver/transmitter", "uart"},
     "Universal Asynchronous Receiver/Transmitter\nUART\n\n   <communications, hardware> (UART) An "
     "{integrated\n"
     "   circuit} for serial lines, as in the \"Groupe Sp\xC3\xA9"
     "ciale\" \xE2\x80\x94 see\n"
     "   Supercalifragilisticexpialidocious" +
         std::string(60, 'x') + ".\n"},
    {{"electronic industries association"},
     "Electronic Industries Association\n\n   <communications, body> The body behind {RS-232}.\n"},
    {{"kermit"}, "Kermit\n\n   <protocol> A file transfer protocol.\n"},
    {{"kermit"}, "Kermit\n\n   <communications> Also a program of that name.\n"},
    {{"lisp"}, "Lisp\n\n   <language> A language of lists.\n"},
};

// Here the headword is the abbreviation, the expansion stands below it, and the subject is in
// parentheses at the end. The title's headword has no hyphens, unlike the one in kFoldoc, and must
// be recognised all the same. EIA and UART meet their kFoldoc entries through the expansion.
const std::vector<Block> kVera = {
    {{"00databaseshort"}, "00-database-short\n     Test Acronyms (2026)\n"},
    {{"EIA"}, "EIA\n       Electronic Industries Association (org., USA)\n       \n"},
    {{"UART"}, "UART\n       Universal Asynchronous Receive and Transmit\n       \n"},
    {{"ISDN"}, "ISDN\n       Integrated Services Digital Network (telecommunication)\n       \n"},
    {{"LISP"}, "LISP\n       LISt Processing (language)\n       \n"},
};

// ---- the program ---------------------------------------------------------------------------

struct ImportRun {
  // Stays -1 for a program ended by a signal, which no expected exit code equals.
  int exit_code = -1;
  std::string out, err;
};

// The import with `args`, under strace when `traced` is given; a run that a
// signal ended has 128 + its number as exit code.
ImportRun RunImport(const std::string& dir, const std::vector<std::string>& args,
                    const StraceRun* traced = nullptr, rlim_t address_space = RLIM_INFINITY) {
  std::string out = dir + "/import.out", err = dir + "/import.err";
  std::string binary = traced ? kStrace : IMPORT_BIN;
  std::vector<std::string> words = traced ? StraceArgs(*traced, IMPORT_BIN, args) : args;
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
        e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    if (traced) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // the leak check cannot run under a tracer
    struct rlimit limit = {address_space, address_space};
    if (address_space != RLIM_INFINITY) setrlimit(RLIMIT_AS, &limit);
    // A board made here ships its own (empty) headword list and entries.
    std::string share = dir + "/share";
    if (access(share.c_str(), F_OK) == 0)
      setenv("VEVIRERI_IMPORT_DATA", share.c_str(), 1);
    else
      unsetenv("VEVIRERI_IMPORT_DATA");
    std::vector<char*> argv{const_cast<char*>(binary.c_str())};
    for (const std::string& arg : words) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ImportRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

// The old text: an entry the databases hold, which the import puts anew.
const char kOldText[] = "^MODEM\r\nAn old text of the board.\r\n";

// A board's directory: the databases in db/, the dictionary in dict/ with an
// old text and a caller's add.dic.
std::string MakeBoard() {
  std::string dir = MakeTempDir();
  mkdir((dir + "/db").c_str(), 0700);
  mkdir((dir + "/dict").c_str(), 0700);
  mkdir((dir + "/share").c_str(), 0700);
  WriteFile(dir + "/share/headwords.txt", "");
  WriteFile(dir + "/share/bbs.dic", "");
  WriteDatabase(dir + "/db/foldoc", kFoldoc);
  WriteDatabase(dir + "/db/vera", kVera);
  WriteFile(dir + "/dict/comms.dic", kOldText);
  WriteFile(dir + "/dict/add.dic", "&SAMMODEM\r\n");
  return dir;
}

// Splits at CR LF and drops the pair: "A\r\n\r\n" gives "A" and an empty line, an empty text gives
// nothing. Every line must end in CR LF, the last one too, because the step to the next line
// counts on a pair having been found.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Keeps the file's order and any duplicates, so comparing the result with a list checks the
// sorting and merging as well as the selection.
std::vector<std::string> Keywords(const std::string& text) {
  std::vector<std::string> keywords;
  for (const std::string& line : Lines(text))
    if (!line.empty() && line[0] == '^') keywords.push_back(line.substr(1));
  return keywords;
}

const char kExpectedText[] =
    "^ABOUT THIS DICTIONARY\r\n"
    "*DICTIONARY\r\n"
    "*LICENCE\r\n"
    "Made by vevireri-import from these dictd databases:\r\n"
    "\r\n"
    "Test Computing Dictionary (2026) (foldoc). Terms: GNU Free\r\n"
    "Documentation License 1.1 or later; cite as The Free On-line\r\n"
    "Dictionary of Computing, http://foldoc.org/, Editor Denis Howe.\r\n"
    "\r\n"
    "Test Acronyms (2026) (vera). Terms: GNU Free Documentation License 1.1\r\n"
    "or later; by Oliver Heidelbach.\r\n"
    "^ELECTRONIC INDUSTRIES ASSOCIATION\r\n"
    "*EIA\r\n"
    "The body behind RS-232.\r\n"
    "^INTEGRATED SERVICES DIGITAL NETWORK\r\n"
    "*ISDN\r\n"
    "Integrated Services Digital Network (telecommunication)\r\n"
    "^KERMIT\r\n"
    "A file transfer protocol.\r\n"
    "\r\n"
    "Also a program of that name.\r\n"
    "^MODEM\r\n"
    "(Modulator/demodulator) An electronic device between serial data\r\n"
    "(typically EIA-232) and a telephone line.\r\n"
    "^UNIVERSAL ASYNCHRONOUS RECEIVER\r\n"
    "*UART\r\n"
    "Universal Asynchronous Receiver/Transmitter\r\n"
    "\r\n"
    "An integrated circuit for serial lines, as in the \"Groupe Sp\x82"
    "ciale\" -\r\n"
    "see\r\n"
    "Supercalifragilisticexpialidociousxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\r\n"
    "xxxxxxxxxxxxxxxxxxxxxxxx.\r\n";

TEST(Import, DefaultSelectionWrittenWholeSortedAndIndexedAsTheMaintenanceRunDoes) {
  std::string dir = MakeBoard();
  ImportRun run = RunImport(dir, {dir + "/dict", dir + "/db/foldoc", dir + "/db/vera"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(
      run.out.find("comms.dic: 6 entries, 5 abbreviations, 32 lines; the old one kept as comms.dic.bak.1"),
      std::string::npos)
      << run.out;
  std::string dict = dir + "/dict/";
  std::string text = ReadFile(dict + "comms.dic");
  EXPECT_EQ(text, kExpectedText);
  EXPECT_EQ(ReadFile(dict + "comms.dic.bak.1"), kOldText);
  EXPECT_EQ(ReadFile(dict + "add.dic"), "&SAMMODEM\r\n");
  for (const char* left : {"new.dic", "commsdic.tmp", "comms.old", "sysop.dic"})
    EXPECT_NE(access((dict + left).c_str(), F_OK), 0) << left;
  std::vector<IndexRecord> index;
  DecodeIndex(ReadFile(dict + "commsdic.fil"), index);
  ASSERT_EQ(index.size(), 7u);
  std::vector<std::string> lines = Lines(text);
  for (size_t n = 1; n < index.size(); ++n)
    EXPECT_EQ("^" + index[n].Keyword, lines[static_cast<size_t>(index[n].LineNo) - 1]) << "record " << n;

  // The door's own maintenance run finds nothing to change: the sources and
  // their terms stand in an entry of their own, which it keeps.
  WriteFile(dir + "/door.sys", DropFileFixture("door_local.sys"));
  WriteFile(dir + "/door.cfg", DoorConfig({"GAP", dir, "The Test Board", "Sam", "0", "", dict}, "\n"));
  Program door = StartProgram(VEVIRERI_BIN, {dir + "/door.cfg", "MAINT"});
  ASSERT_EQ(WaitForExit(door), 0);
  EXPECT_EQ(ReadFile(dict + "comms.dic"), text);
  std::vector<IndexRecord> rebuilt;
  DecodeIndex(ReadFile(dict + "commsdic.fil"), rebuilt);
  ASSERT_EQ(rebuilt.size(), index.size());
  for (size_t n = 1; n < index.size(); ++n) {
    EXPECT_EQ(rebuilt[n].Keyword, index[n].Keyword);
    EXPECT_EQ(rebuilt[n].LineNo, index[n].LineNo);
  }
}

TEST(Import, SelectionBySubjectHeadwordsOrAll) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> keywords;
  };
  std::string dir = MakeBoard();
  WriteFile(dir + "/headwords", "Kermit\nEIA\n\nlisp\n");
  for (const Case& c : std::vector<Case>{
           {{"--subjects", "protocol"}, {"ABOUT THIS DICTIONARY", "KERMIT"}},
           {{"--subjects", "Language, telecommunication"},
            {"ABOUT THIS DICTIONARY", "INTEGRATED SERVICES DIGITAL NETWORK", "LISP", "LIST PROCESSING"}},
           {{"--headwords", dir + "/headwords"},
            {"ABOUT THIS DICTIONARY", "ELECTRONIC INDUSTRIES ASSOCIATION", "KERMIT", "LISP",
             "LIST PROCESSING"}},
           {{"--all"},
            {"ABOUT THIS DICTIONARY", "ELECTRONIC INDUSTRIES ASSOCIATION",
             "INTEGRATED SERVICES DIGITAL NETWORK", "KERMIT", "LISP", "LIST PROCESSING", "MODEM",
             "UNIVERSAL ASYNCHRONOUS RECEIVER"}},
       }) {
    SCOPED_TRACE(c.options[0] + " " + c.options.back());
    std::vector<std::string> args = c.options;
    args.insert(args.end(),
                {"--no-backup", dir + "/dict", dir + "/db/foldoc.index", dir + "/db/vera.dict.dz"});
    ImportRun run = RunImport(dir, args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Keywords(ReadFile(dir + "/dict/comms.dic")), c.keywords);
  }
  EXPECT_NE(access((dir + "/dict/comms.dic.bak.1").c_str(), F_OK), 0) << "--no-backup keeps no old text";
  // A database named twice is read once: its entries do not merge with themselves.
  std::string dict = dir + "/dict", once, twice;
  ASSERT_EQ(RunImport(dir, {dict, dir + "/db/foldoc"}).exit_code, 0);
  once = ReadFile(dict + "/comms.dic");
  ASSERT_EQ(RunImport(dir, {dict, dir + "/db/foldoc", dir + "/db/foldoc.dict.dz"}).exit_code, 0);
  twice = ReadFile(dict + "/comms.dic");
  EXPECT_EQ(twice, once);
}

// The sysop's own entries live in sysop.dic and survive every import: an
// entry found only in comms.dic moves there (named in the summary), an entry
// of sysop.dic stands in place of the databases' entry of its keyword, and
// each old text is kept under a number of its own, the last five of them.
TEST(Import, TheSysopsEntriesSurviveEveryReimport) {
  std::string dir = MakeBoard(), dict = dir + "/dict/";
  const std::string fossil = "^FOSSIL\r\n*FOS\r\nThe serial driver standard of DOS boards.\r\n";
  const std::string first = std::string(kOldText) + fossil;
  WriteFile(dict + "comms.dic", first);
  std::vector<std::string> args = {dict, dir + "/db/foldoc", dir + "/db/vera"};
  ImportRun run = RunImport(dir, args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(
      run.out.find("1 entry of the old comms.dic is in no database and was not in sysop.dic: moved into " +
                   dict + "sysop.dic,\n  FOSSIL\n"),
      std::string::npos)
      << run.out;
  EXPECT_EQ(ReadFile(dict + "sysop.dic"), fossil);
  std::string text = ReadFile(dict + "comms.dic");
  EXPECT_NE(text.find(fossil), std::string::npos) << text;
  EXPECT_EQ(ReadFile(dict + "comms.dic.bak.1"), first);

  // The sysop's own KERMIT in place of the database's; FOSSIL is in sysop.dic now, so nothing moves.
  const std::string kermit = "^kermit\r\nOur board's Kermit notes.\r\n*KER\r\n";
  WriteFile(dict + "sysop.dic", "A note before the first entry.\r\n" + fossil + kermit);
  run = RunImport(dir, args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(
      run.out.find(dict + "sysop.dic: 2 entries merged, standing in place of 1 of the databases' entries"),
      std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("moved into"), std::string::npos) << run.out;
  text = ReadFile(dict + "comms.dic");
  EXPECT_NE(text.find("^KERMIT\r\nOur board's Kermit notes.\r\n*KER\r\n^MODEM"), std::string::npos) << text;
  EXPECT_EQ(text.find("file transfer protocol"), std::string::npos)
      << "the database's KERMIT is not merged in";
  EXPECT_NE(text.find(fossil), std::string::npos);
  EXPECT_EQ(text.find("A note before"), std::string::npos);
  std::vector<IndexRecord> index;
  DecodeIndex(ReadFile(dict + "commsdic.fil"), index);
  std::vector<std::string> lines = Lines(text);
  for (size_t n = 1; n < index.size(); ++n)
    EXPECT_EQ("^" + index[n].Keyword, lines[static_cast<size_t>(index[n].LineNo) - 1]) << "record " << n;
  EXPECT_EQ(ReadFile(dict + "comms.dic.bak.1"), first) << "an earlier backup is never overwritten";

  // Five more imports: the last five old texts are kept, each under its own number.
  std::vector<std::string> olds;
  for (int i = 0; i < 5; ++i) {
    olds.push_back(ReadFile(dict + "comms.dic"));
    WriteFile(dict + "comms.dic", olds.back() + "^OWN" + std::to_string(i) + "\r\nline\r\n");
    olds.back() = ReadFile(dict + "comms.dic");
    ASSERT_EQ(RunImport(dir, args).exit_code, 0);
  }
  for (int n : {1, 2}) EXPECT_NE(access((dict + "comms.dic.bak." + std::to_string(n)).c_str(), F_OK), 0) << n;
  for (int n = 3; n <= 7; ++n)
    EXPECT_EQ(ReadFile(dict + "comms.dic.bak." + std::to_string(n)), olds[n - 3]) << n;
  std::string own = ReadFile(dict + "sysop.dic");
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(own.find("^OWN" + std::to_string(i) + "\r\nline\r\n"), std::string::npos) << i;
}

// The shipped headword list widens the default selection only; the shipped
// entries stand in every import, after the sysop's own.
TEST(Import, TheShippedHeadwordsAndBoardEntries) {
  std::string dir = MakeBoard(), dict = dir + "/dict";
  WriteFile(dir + "/share/headwords.txt", "Lisp\n");
  WriteFile(dir + "/share/bbs.dic",
            "Shipped with the door.\r\n^DOOR\r\nA program the board starts.\r\n"
            "^KERMIT\r\nThe shipped Kermit.\r\n");
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> keywords;
  };
  for (const Case& c : std::vector<Case>{
           {{},
            {"ABOUT THIS DICTIONARY", "DOOR", "ELECTRONIC INDUSTRIES ASSOCIATION",
             "INTEGRATED SERVICES DIGITAL NETWORK", "KERMIT", "LISP", "LIST PROCESSING", "MODEM",
             "UNIVERSAL ASYNCHRONOUS RECEIVER"}},
           {{"--subjects", "protocol"}, {"ABOUT THIS DICTIONARY", "DOOR", "KERMIT"}},
       }) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {dict, dir + "/db/foldoc", dir + "/db/vera"});
    ImportRun run = RunImport(dir, args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::string text = ReadFile(dict + "/comms.dic");
    EXPECT_EQ(Keywords(text), c.keywords);
    EXPECT_NE(text.find("^KERMIT\r\nThe shipped Kermit.\r\n"), std::string::npos) << "the shipped entry wins";
    EXPECT_NE(run.out.find(
                  dir + "/share/bbs.dic: 2 entries merged, standing in place of 1 of the databases' entries"),
              std::string::npos)
        << run.out;
  }
  // The sysop's own entry stands before the shipped one.
  WriteFile(dict + "/sysop.dic", "^DOOR\r\nOur board's doors.\r\n");
  ASSERT_EQ(RunImport(dir, {dict, dir + "/db/foldoc"}).exit_code, 0);
  std::string text = ReadFile(dict + "/comms.dic");
  EXPECT_NE(text.find("^DOOR\r\nOur board's doors.\r\n^"), std::string::npos) << text;
  EXPECT_EQ(text.find("A program the board starts."), std::string::npos);
  // A selection that matches nothing (a subject mistyped) changes nothing, with
  // the sysop's entries beside or without them: the board keeps its dictionary.
  for (bool own : {true, false}) {
    SCOPED_TRACE(own ? "with sysop.dic" : "without sysop.dic");
    if (!own) unlink((dict + "/sysop.dic").c_str());
    std::string before = ReadFile(dict + "/comms.dic");
    ImportRun none = RunImport(dir, {"--subjects", "cooking", dict, dir + "/db/foldoc"});
    EXPECT_EQ(none.exit_code, 4) << none.err;
    EXPECT_NE(none.err.find("no entry was selected"), std::string::npos) << none.err;
    EXPECT_EQ(ReadFile(dict + "/comms.dic"), before);
    if (own) {
      EXPECT_EQ(ReadFile(dict + "/sysop.dic"), "^DOOR\r\nOur board's doors.\r\n");
    }
  }
}

// Nothing changes when the import cannot be made whole.
TEST(Import, AFaultyDatabaseOrABusyDictionaryChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> damage;
    std::vector<std::string> args;  // after the dictionary directory
    int exit_code;
    std::string message;
  };
  int held = -1;
  std::vector<Case> cases = {
      {"missing", nullptr, {"db/nosuch"}, 2, "db/nosuch.index: No such file or directory"},
      {"truncated",
       [](const std::string& dir) {
         std::string dz = ReadFile(dir + "/db/foldoc.dict.dz");
         WriteFile(dir + "/db/foldoc.dict.dz", dz.substr(0, dz.size() / 2));
       },
       {"db/foldoc"},
       2,
       "db/foldoc.dict.dz: cut short"},
      {"index past the end",
       [](const std::string& dir) {
         std::string index = ReadFile(dir + "/db/foldoc.index");
         WriteFile(dir + "/db/foldoc.index", index + "zmodem\tZZZZ\tBA\n");
       },
       {"db/foldoc"},
       2,
       "db/foldoc.index: \"zmodem\" points past the end of"},
      {"bad index line",
       [](const std::string& dir) { WriteFile(dir + "/db/vera.index", "EIA\tA\n"); },
       {"db/foldoc", "db/vera"},
       2,
       "db/vera.index: line 1 is not"},
      {"nothing selected", nullptr, {"--subjects", "cooking", "db/foldoc"}, 4, "no entry was selected"},
      {"a comms.old of the sysop's",
       [](const std::string& dir) { WriteFile(dir + "/dict/comms.old", "^OLDER\r\n"); },
       {"db/foldoc"},
       5,
       "comms.old stands beside comms.dic, and comms.dic is not what a run made of it. Keep comms.old"},
      {"a maintenance run working",
       [&held](const std::string& dir) {
         held = open((dir + "/dict/maint.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         struct flock lock = {};
         lock.l_type = F_WRLCK;
         fcntl(held, F_OFD_SETLK, &lock);
       },
       {"db/foldoc"},
       5,
       "a maintenance run or another import is working on"},
      {"unknown option", nullptr, {"--everything", "db/foldoc"}, 1, "unknown option --everything"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dir = MakeBoard();
    if (c.damage) c.damage(dir);
    std::vector<std::string> args = {dir + "/dict"};
    for (const std::string& arg : c.args) args.push_back(arg.rfind("db/", 0) == 0 ? dir + "/" + arg : arg);
    ImportRun run = RunImport(dir, args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(dir + "/dict/comms.dic"), kOldText);
    EXPECT_EQ(ReadFile(dir + "/dict/add.dic"), "&SAMMODEM\r\n");
    for (const char* left : {"new.dic", "commsdic.tmp", "comms.dic.bak.1", "commsdic.fil", "sysop.dic"})
      EXPECT_NE(access((dir + "/dict/" + left).c_str(), F_OK), 0) << left;
    if (held >= 0) close(held);
    held = -1;
  }
}

// The sessions' lock held as a session holds it while it opens its pair;
// closing `session` lets it go.
static void HoldSessionsLock(const std::string& dict, int& session) {
  session = open((dict + "comms.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(fcntl(session, F_OFD_SETLK, &lock), 0);
}

// The new pair takes its names only while the sessions' lock is free: an
// import meets a session opening its files and waits for it.
TEST(Import, TheNewPairTakesItsNamesUnderTheSessionsLock) {
  std::string dir = MakeBoard(), dict = dir + "/dict/";
  int session = -1;
  ASSERT_NO_FATAL_FAILURE(HoldSessionsLock(dict, session));
  pid_t import = fork();
  if (import == 0) {
    setenv("VEVIRERI_IMPORT_DATA", (dir + "/share").c_str(), 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(IMPORT_BIN, IMPORT_BIN, dict.c_str(), (dir + "/db/foldoc").c_str(), (dir + "/db/vera").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  KillAtEnd(import);
  // new.dic and commsdic.tmp are written whole before the lock is asked for.
  for (int i = 0; i < 1000 && access((dict + "commsdic.tmp").c_str(), F_OK) != 0; ++i) usleep(10000);
  usleep(200000);
  EXPECT_EQ(ReadFile(dict + "comms.dic"), kOldText) << "renamed while a session held the lock";
  EXPECT_EQ(ReadFile(dict + "new.dic"), kExpectedText);
  close(session);  // the session has opened its pair
  int status = 0;
  ASSERT_EQ(waitpid(import, &status, 0), import);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFile(dict + "comms.dic"), kExpectedText);
  EXPECT_EQ(ReadFile(dict + "comms.dic.bak.1"), kOldText);
}

// An end request while the import waits for the sessions' lock ends it at
// once, its new files removed and the dictionary as it was; the lock files
// it creates are the door's user's alone.
TEST(Import, AnEndRequestInTheLockWaitEndsItWithNothingChanged) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    std::string dir = MakeBoard(), dict = dir + "/dict/";
    int session = -1;
    ASSERT_NO_FATAL_FAILURE(HoldSessionsLock(dict, session));
    pid_t import = fork();
    if (import == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(IMPORT_BIN, IMPORT_BIN, dict.c_str(), (dir + "/db/foldoc").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    KillAtEnd(import);
    for (int i = 0; i < 1000 && access((dict + "comms.imp").c_str(), F_OK) != 0; ++i) usleep(10000);
    usleep(100000);
    kill(import, signal);
    int status = 0;
    ASSERT_EQ(waitpid(import, &status, 0), import);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
    close(session);
    EXPECT_EQ(ReadFile(dict + "comms.dic"), kOldText);
    for (const char* left : {"new.dic", "commsdic.tmp", "comms.imp", "commsdic.fil"})
      EXPECT_NE(access((dict + left).c_str(), F_OK), 0) << left;
    struct stat st;
    ASSERT_EQ(stat((dict + "maint.lck").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Entries of 22 lines each: 1600 of them are more than 32767 lines.
TEST(Import, ASelectionOverTheLimitKeepsWholeEntriesAndSaysWhatToNarrow) {
  std::string dir = MakeBoard();
  std::vector<Block> blocks;
  std::string body;
  for (int p = 0; p < 11; ++p) body += "   Paragraph " + std::to_string(p) + ".\n\n";
  for (int n = 0; n < 1600; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "term%04d", n);
    blocks.push_back(
        {{name}, std::string(name) + "\n\n   <" + (n % 4 ? "networking" : "chat") + "> " + body});
  }
  WriteDatabase(dir + "/db/big", blocks);
  unlink((dir + "/dict/comms.dic").c_str());  // a board's first import
  ImportRun run = RunImport(dir, {dir + "/dict", dir + "/db/big"});
  EXPECT_EQ(run.exit_code, 3);
  std::string text = ReadFile(dir + "/dict/comms.dic");
  std::vector<std::string> lines = Lines(text), keywords = Keywords(text);
  ASSERT_EQ(keywords.front(), "ABOUT THIS DICTIONARY") << "the sources' entry is always kept";
  size_t notice = static_cast<size_t>(std::find(lines.begin() + 1, lines.end(), "^TERM0000") - lines.begin());
  EXPECT_EQ(lines.size(), notice + (keywords.size() - 1) * 22);
  EXPECT_LE(lines.size(), 32767u);
  EXPECT_EQ(keywords.size() - 1, (32767 - notice) / 22);
  EXPECT_EQ(keywords.back(), "TERM1488");
  EXPECT_EQ(lines.back(), "Paragraph 10.") << "whole entries only";
  EXPECT_NE(
      run.err.find("111 of 1600 selected entries did not fit in 32767 lines and were left out, from TERM1489 "
                   "on; narrow the selection, e.g. of the subjects networking (84), chat (27)"),
      std::string::npos)
      << run.err;
  std::vector<IndexRecord> index;
  DecodeIndex(ReadFile(dir + "/dict/commsdic.fil"), index);
  EXPECT_EQ(index.size(), keywords.size() + 1);
  EXPECT_NE(run.out.find("left out: 111 entries over the 32767 lines"), std::string::npos) << run.out;
}

const std::string kTop = "\xD5" + std::string(74, '\xCD') + "\xBB";

// One row of the entry's frame, 76 columns wide like kTop: a border, three spaces, 71 columns of
// text and a border. "MODEM" gets 66 spaces after it. The size test keeps the unsigned subtraction
// from wrapping for a text longer than 71.
std::string FrameRow(const std::string& text) {
  return "\xB3   " + text + std::string(text.size() < 71 ? 71 - text.size() : 0, ' ') + "\xBA";
}

bool DebianDatabases() {
  for (const char* name : {"foldoc", "vera", "jargon"})
    if (access((std::string("/usr/share/dictd/") + name + ".index").c_str(), R_OK) != 0) return false;
  return true;
}

SearchModel ModelOfDictionary(const std::string& dict) {
  return ModelOf(ReadFile(dict + "/comms.dic"), ReadFile(dict + "/commsdic.fil"));
}

// The door's search, modelled over the whole written text and index, brings
// every abbreviation line to its entry, whatever the selection.
TEST(ImportDebian, EveryAbbreviationFindsItsEntry) {
  if (!DebianDatabases()) GTEST_SKIP() << "dict-foldoc, dict-vera and dict-jargon are not installed";
  struct Selection {
    std::vector<std::string> options, databases;
  };
  for (const Selection& selection :
       std::vector<Selection>{{{}, {}},
                              {{"--all"}, {"jargon"}},
                              {{"--subjects", "networking,hardware"}, {}},
                              {{"--subjects", "chat"}, {"foldoc", "vera", "jargon"}},
                              {{"--all"}, {"foldoc", "vera", "jargon"}}}) {
    // A board of its own each: an import keeps the entries of the old text
    // that its databases lack.
    std::string dir = MakeTempDir(), dict = dir + "/dict";
    mkdir(dict.c_str(), 0700);
    std::vector<std::string> args = selection.options;
    args.insert(args.end(), {"--no-backup", dict});
    args.insert(args.end(), selection.databases.begin(), selection.databases.end());
    std::string options;
    for (const std::string& word : args) options += word + " ";
    SCOPED_TRACE(options);
    ImportRun run = RunImport(dir, args);
    bool over = selection.databases.size() == 3 && selection.options[0] == "--all";
    ASSERT_EQ(run.exit_code, over ? 3 : 0) << run.err;
    SearchModel model = ModelOfDictionary(dict);
    EXPECT_EQ(UnreachedAbbreviations(model), std::vector<std::string>{});
    // What reaching the abbreviations adds is cut with the rest: the text
    // still comes close to the limit.
    if (over) {
      EXPECT_GT(model.lines.size(), 32000u);
    }
    if (selection.options.empty()) {
      // The entries made for the abbreviations and the notice are the
      // import's own: a second import takes none of them for the sysop's.
      std::string first = ReadFile(dict + "/comms.dic");
      ASSERT_EQ(RunImport(dir, args).exit_code, 0);
      EXPECT_NE(access((dict + "/sysop.dic").c_str(), F_OK), 0);
      EXPECT_TRUE(ReadFile(dict + "/comms.dic") == first) << "the second import wrote another text";
      EXPECT_EQ(ModelKeyword(model, ModelSearch(model, "MOD")), "MODEM");
      EXPECT_EQ(ModelKeyword(model, ModelSearch(model, "ISDN")), "ISDN");
      EXPECT_EQ(ModelKeyword(model, ModelSearch(model, "RS-232")), "RS-232");
      // FOLDOC's waveforms keep their lines.
      std::vector<std::string> manchester = ModelText(model, ModelSearch(model, "MANCHESTER ENCODING"));
      auto at =
          std::find(manchester.begin(), manchester.end(), " Signal:      High    __    __       __    __");
      ASSERT_NE(at, manchester.end());
      EXPECT_EQ(at[1], "       Low       |__|  |_____|  |__|");
      EXPECT_NE(run.out.find("kept line by line"), std::string::npos) << run.out;
    }
  }
}

// One entry too long for any dictionary sorts first: it alone is left out,
// the others are written; with no other entry, nothing changes at all.
TEST(Import, AnEntryTooLongForADictionaryIsLeftOutAlone) {
  std::string huge = "aaa huge\n\n   <networking> ";
  for (int p = 0; p < 17000; ++p) huge += "Paragraph.\n\n   ";
  std::vector<Block> blocks = kFoldoc;
  blocks.push_back({{"aaa huge"}, huge});
  for (bool backup : {true, false}) {
    SCOPED_TRACE(backup ? "with a backup" : "--no-backup");
    std::string dir = MakeBoard();
    WriteDatabase(dir + "/db/foldoc", blocks);
    std::vector<std::string> args = {dir + "/dict", dir + "/db/foldoc", dir + "/db/vera"};
    if (!backup) args.insert(args.begin(), "--no-backup");
    ImportRun run = RunImport(dir, args);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_NE(
        run.err.find("AAA HUGE was left out alone: its 34000 lines are more than a dictionary may hold"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(dir + "/dict/comms.dic"), kExpectedText);

    // Only the long entry, and a dictionary in place of no entry but the
    // database's: the dictionary stays as it was.
    std::string alone = MakeBoard();
    WriteDatabase(alone + "/db/foldoc", {blocks.back()});
    WriteFile(alone + "/dict/comms.dic", "^AAA HUGE\r\nThe old text.\r\n");
    args = {alone + "/dict", alone + "/db/foldoc"};
    if (!backup) args.insert(args.begin(), "--no-backup");
    run = RunImport(alone, args);
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_NE(run.err.find("no entry of the databases is left to write, so nothing was changed"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(alone + "/dict/comms.dic"), "^AAA HUGE\r\nThe old text.\r\n");
    for (const char* left : {"new.dic", "commsdic.tmp", "commsdic.fil", "comms.dic.bak.1", "comms.imp"})
      EXPECT_NE(access((alone + "/dict/" + left).c_str(), F_OK), 0) << left;
  }
}

// (The sanitizers' allocator reserves more address space than any limit here.)
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITH_SANITIZERS() \
  GTEST_SKIP() << "the sanitizers' allocator cannot run under an address-space limit"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKIP_WITH_SANITIZERS() \
  GTEST_SKIP() << "the sanitizers' allocator cannot run under an address-space limit"
#endif
#endif
#ifndef SKIP_WITH_SANITIZERS
#define SKIP_WITH_SANITIZERS() (void)0
#endif

// A text of 1 MB that inflates to 1 GB: the first member holds the entries,
// a thousand more a megabyte of zeros each.
std::string Bomb(const std::vector<Block>& blocks, std::string& index) {
  std::string zeros = Gzip(std::string(1 << 20, '\0'));
  std::string dz = Gzip(TextAndIndex(blocks, index));
  for (int i = 0; i < 1000; ++i) dz += zeros;
  return dz;
}

// Memory goes as far as the index asks for, and no further: under a limit of
// 256 MB the bomb's entries are imported; an index that names the bomb's far
// end is "not enough memory", with nothing changed; a headword list that
// never ends is refused.
TEST(Import, MemoryGoesOnlyAsFarAsTheIndexNames) {
  SKIP_WITH_SANITIZERS();
  const rlim_t kLimit = 256u << 20;
  std::string dir = MakeBoard(), index;
  WriteFile(dir + "/db/foldoc.dict.dz", Bomb(kFoldoc, index));
  WriteFile(dir + "/db/foldoc.index", index);
  ImportRun run = RunImport(dir, {dir + "/dict", dir + "/db/foldoc", dir + "/db/vera"}, nullptr, kLimit);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir + "/dict/comms.dic"), kExpectedText);

  std::string far = MakeBoard();
  WriteFile(far + "/db/foldoc.dict.dz", Bomb(kFoldoc, index));
  WriteFile(far + "/db/foldoc.index", index + "zeros\tA\t" + Base64Number(900u << 20) + "\n");
  run = RunImport(far, {far + "/dict", far + "/db/foldoc"}, nullptr, kLimit);
  EXPECT_EQ(run.exit_code, 6);
  EXPECT_EQ(run.err, "vevireri-import: not enough memory; nothing was changed\n");
  EXPECT_EQ(ReadFile(far + "/dict/comms.dic"), kOldText);
  for (const char* left : {"new.dic", "commsdic.tmp", "commsdic.fil", "comms.imp"})
    EXPECT_NE(access((far + "/dict/" + left).c_str(), F_OK), 0) << left;

  run = RunImport(far, {"--headwords", "/dev/zero", far + "/dict", far + "/db/vera"}, nullptr, kLimit);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "vevireri-import: /dev/zero: not a file\n");
}

// ---- an import cut short -------------------------------------------------------------------

using Files = std::map<std::string, std::string>;

// Every file of the dictionary but its locks.
const char* const kDictNames[] = {"comms.dic", "commsdic.fil", "new.dic",         "commsdic.tmp",
                                  "comms.old", "comms.imp",    "comms.dic.bak.1", "sysop.dic"};

Files FilesIn(const std::string& dict) {
  Files files;
  for (const char* name : kDictNames)
    if (access((dict + "/" + name).c_str(), F_OK) == 0) files[name] = ReadFile(dict + "/" + name);
  return files;
}

// A board whose dictionary holds `files`; its directory.
std::string BoardWith(const Files& files) {
  std::string dir = MakeBoard();
  std::filesystem::remove(dir + "/dict/comms.dic");
  for (const auto& [name, bytes] : files) WriteFile(dir + "/dict/" + name, bytes);
  return dir;
}

std::vector<std::string> ImportArgs(const std::string& dir, bool backup) {
  std::vector<std::string> args = {dir + "/dict", dir + "/db/foldoc", dir + "/db/vera"};
  if (!backup) args.insert(args.begin(), "--no-backup");
  return args;
}

// strace sees the calls on the dictionary's files, the locks' included.
StraceRun ImportCalls(const std::string& dir, const std::string& inject) {
  StraceRun run = {dir + "/trace", {}, inject};
  for (const char* name : kDictNames) run.filter.insert(run.filter.end(), {"-P", dir + "/dict/" + name});
  for (const char* name : {"comms.lck", "maint.lck"})
    run.filter.insert(run.filter.end(), {"-P", dir + "/dict/" + name});
  return run;
}

// The index of `text` as the maintenance run writes it.
std::string IndexOf(const std::string& text) {
  std::string index(kIndexRecordSize, '\0');
  std::vector<std::string> lines = Lines(text);
  for (size_t n = 0; n < lines.size(); ++n)
    if (!lines[n].empty() && lines[n][0] == '^') {
      char record[kIndexRecordSize] = {};
      EncodeRecord(record, std::string_view(lines[n]).substr(1), static_cast<int16_t>(n + 1));
      index.append(record, kIndexRecordSize);
    }
  return index;
}

void ExpectAWholePairAndNothingLeft(const Files& files) {
  ASSERT_TRUE(files.count("comms.dic") && files.count("commsdic.fil"));
  EXPECT_EQ(files.at("commsdic.fil"), IndexOf(files.at("comms.dic")));
  for (const char* left : {"new.dic", "commsdic.tmp", "comms.old", "comms.imp"})
    EXPECT_EQ(files.count(left), 0u) << left;
}

std::string Names(const Files& files) {
  std::string names;
  for (const auto& [name, bytes] : files) names += name + " ";
  return names;
}

Program StartDoorOn(const std::string& dir, const std::string& second_word) {
  WriteFile(dir + "/door.sys", DropFileFixture("door_local.sys"));
  WriteFile(dir + "/door.cfg",
            DoorConfig({"GAP", dir, "The Test Board", "Sam", "0", "", dir + "/dict/"}, "\n"));
  return StartProgram(VEVIRERI_BIN, {dir + "/door.cfg", second_word},
                      {{"DOORPC_CLOCK", "start=12:00:00,rate=1"}});
}

// The old text and the new one both hold MODEM, each with its own index.
void ExpectASessionFindsModem(const std::string& dir) {
  Files before = FilesIn(dir + "/dict");
  Program door = StartDoorOn(dir, "/L");
  ASSERT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
  SendKeys(door, "Name\r2modem\r");
  EXPECT_TRUE(WaitForRowText(door, 5, FrameRow("MODEM")));
  EXPECT_TRUE(
      WaitForRowText(door, 7, FrameRow("(Modulator/demodulator) An electronic device between serial data")));
  SendKeys(door, "q4");
  EXPECT_EQ(WaitForExit(door), 0);
  EXPECT_EQ(FilesIn(dir + "/dict"), before) << "a session changes no file";
}

// SIGKILL as the import comes to each of its calls on the dictionary's files,
// with and without a backup. Whatever each kill leaves, a caller's session
// finds an entry with its own lines, and then a maintenance run and an import
// each go through to a whole pair; the old text is never lost where a backup
// was asked for.
TEST(Import, AKillAtAnyCallOnItsFilesIsPutRightByASessionARunAndAnImport) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  // The old dictionary: an import of FOLDOC's entries alone, which a maintenance run has sorted since.
  std::string first = MakeBoard();
  ASSERT_EQ(RunImport(first, {"--no-backup", first + "/dict", first + "/db/foldoc"}).exit_code, 0);
  Files old = FilesIn(first + "/dict");
  old["comms.dic"] = old["comms.dic"].substr(old["comms.dic"].find("\r\n^") + 2);
  old["commsdic.fil"] = IndexOf(old["comms.dic"]);

  std::vector<std::pair<Files, bool>>
      states;  // each different state once, and whether a backup was asked for
  for (bool backup : {true, false}) {
    std::string dir = BoardWith(old);
    StraceRun traced = ImportCalls(dir, "");
    ASSERT_EQ(RunImport(dir, ImportArgs(dir, backup), &traced).exit_code, 0);
    std::vector<TracedCall> calls = TracedCalls(traced.trace);
    ASSERT_GT(calls.size(), 10u);
    for (const TracedCall& call : calls) {
      SCOPED_TRACE("killed at " + call.line);
      std::string killed = BoardWith(old);
      StraceRun kill = ImportCalls(killed, SignalAt(call, "SIGKILL"));
      ASSERT_EQ(RunImport(killed, ImportArgs(killed, backup), &kill).exit_code, 128 + SIGKILL);
      Files left = FilesIn(killed + "/dict");
      if (std::find(states.begin(), states.end(), std::make_pair(left, backup)) == states.end())
        states.emplace_back(left, backup);
    }
  }
  EXPECT_GE(states.size(), 8u);
  std::printf("%zu different states after the kills\n", states.size());
  for (const auto& [state, backup] : states) {
    SCOPED_TRACE(Names(state) + (backup ? "" : "(--no-backup)"));
    std::string dir = BoardWith(state);
    ExpectASessionFindsModem(dir);
    Program run = StartDoorOn(dir, "MAINT");
    EXPECT_EQ(WaitForExit(run), 0);
    Files after_run = FilesIn(dir + "/dict");
    ExpectAWholePairAndNothingLeft(after_run);
    if (backup) {
      EXPECT_TRUE(after_run["comms.dic"] == old["comms.dic"] ||
                  after_run["comms.dic.bak.1"] == old["comms.dic"])
          << "the old text is kept";
    }

    dir = BoardWith(state);
    ImportRun again = RunImport(dir, ImportArgs(dir, true));
    EXPECT_EQ(again.exit_code, 0) << again.err;
    Files after_import = FilesIn(dir + "/dict");
    ExpectAWholePairAndNothingLeft(after_import);
    EXPECT_EQ(after_import["comms.dic"], kExpectedText);
  }
}

// ---- Debian's databases ---------------------------------------------------------------------

// The words a caller of a board asks for first, and the entry each must
// find on the default import: its keyword, and a line its text must hold
// where the keyword alone does not show the right sense.
struct AskedWord {
  const char* key;
  const char* keyword;
  const char* line;
};

const std::vector<AskedWord> kAskedWords = {
    {"MODEM", "MODEM", ""},
    {"BAUD", "BAUD", ""},
    {"BPS", "BPS", "  BITS PER SECOND"},
    {"SYSOP", "SYSOP", "system operator"},
    {"BBS", "BULLETIN BOARD SYSTEM", ""},
    {"DOOR", "DOOR", ""},
    {"DOOR.SYS", "DOOR.SYS", ""},
    {"DROP FILE", "DROP FILE", ""},
    {"ECHOMAIL", "ECHOMAIL", ""},
    {"NETMAIL", "NETMAIL", ""},
    {"QWK", "OFFLINE MAIL READER", ""},
    {"TOSSER", "TOSSER", ""},
    {"MAILER", "MAILER", ""},
    {"CO-SYSOP", "CO-SYSOP", ""},
    {"FIDONET", "FIDONET", ""},
    {"FOSSIL", "FOSSIL", "  FIDO OPUS SEADOG STANDARD INTERFACE"},
    {"UART", "UNIVERSAL ASYNCHRONOUS RECEIVER", ""},
    {"16550", "16550", ""},
    {"RS-232", "RS-232", "EIA-232"},
    {"DTR", "DATA TERMINAL READY", ""},
    {"DCD", "DATA CARRIER DETECT", ""},
    {"DSR", "DATA SET READY", ""},
    {"CTS", "CTS", "1. <communications> clear to send."},
    {"RTS", "RTS", "  REQUEST TO SEND"},
    {"CRC", "CYCLIC REDUNDANCY CHECK", ""},
    {"CHECKSUM", "CHECKSUM", ""},
    {"MNP", "MICROCOM NETWORKING PROTOCOL", ""},
    {"V.32", "V.32", ""},
    {"V.34", "V.34", ""},
    {"V.42", "V.42", ""},
    {"V.90", "V.90", ""},
    {"HAYES", "HAYES", ""},
    {"XMODEM", "XMODEM", ""},
    {"YMODEM", "YMODEM", ""},
    {"ZMODEM", "ZMODEM", ""},
    {"KERMIT", "KERMIT", ""},
    {"ANSI", "ANSI", "American National Standards Institute"},
    {"AVATAR", "AVATAR", "  ADVANCED VIDEO ATTRIBUTE TERMINAL"},
    {"RIP", "RIP", "  REMOTE IMAGING PROTOCOL"},
    {"ASCII", "ASCII", ""},
    {"PARITY", "PARITY", ""},
    {"STOP BIT", "STOP BIT", ""},
    {"NULL MODEM", "NULL MODEM", ""},
    {"HANDSHAKING", "HANDSHAKING", ""},
    {"FLOW CONTROL", "FLOW CONTROL", ""},
    {"XON", "CONTROL-Q", ""},
    {"CARRIER", "CARRIER", ""},
    {"RING", "RING", ""},
    {"HANG UP", "HANG UP", ""},
    {"DIAL TONE", "DIAL TONE", ""},
    {"ISDN", "ISDN", "Integrated Services Digital Network"},
    {"TELNET", "TELNET", ""},
    {"USENET", "USENET", ""},
    {"UUCP", "UNIX TO UNIX COPY", ""},
    {"ZIP", "ZIP", ""},
    {"ARC", "ARC", ""},
    {"ARJ", "ARJ", ""},
    {"LZH", "LZH", ""},
    {"FILE_ID.DIZ", "FILE_ID.DIZ", ""},
    {"SHAREWARE", "SHAREWARE", ""},
    {"UPLOAD", "UPLOAD", ""},
    {"DOWNLOAD", "DOWNLOAD", ""},
    {"MANCHESTER ENCODING", "MANCHESTER ENCODING", ""},
    {"ETHERNET", "ETHERNET", ""},
    {"TCP/IP", "TCP/IP", ""},
    {"PPP", "POINT-TO-POINT PROTOCOL", ""},
    {"SLIP", "SLIP", "1. Serial Line Internet Protocol."},
    {"X.25", "X.25", ""},
    {"CHAT", "CHAT", ""},
    {"IRC", "IRC", ""},
    {"EMOTICON", "EMOTICON", ""},
    {"SMILEY", "EMOTICON", ""},
    {"FLAME", "FLAME", ""},
    {"NEWBIE", "NEWBIE", ""},
    {"FREEWARE", "FREEWARE", ""},
};

// Another selection of databases leaves the entries of those the import
// before read (its notice names them) out, as a narrower selection does: they
// are no sysop's entries, and sysop.dic stays the sysop's own.
TEST(ImportDebian, SwitchingDatabasesMovesNoneOfTheirEntriesIntoSysopDic) {
  if (!DebianDatabases()) GTEST_SKIP() << "dict-foldoc, dict-vera and dict-jargon are not installed";
  std::string dir = MakeTempDir(), dict = dir + "/dict";
  mkdir(dict.c_str(), 0700);
  WriteFile(dict + "/comms.dic", "^MY OWN TERM\r\nWritten by the sysop.\r\n");
  ImportRun first = RunImport(dir, {dict});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("  MY OWN TERM\n"), std::string::npos) << first.out;
  ImportRun second = RunImport(dir, {"--all", dict, "jargon"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out.find("moved into"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find(
                "came from foldoc, which this import did not read: left out (comms.dic.bak.2 keeps them)"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(ReadFile(dict + "/sysop.dic"), "^MY OWN TERM\r\nWritten by the sysop.\r\n");
  EXPECT_NE(ReadFile(dict + "/comms.dic").find("^MY OWN TERM\r\n"), std::string::npos);
}

// The Jargon File has a keyword that begins with the notice's abbreviation
// DICTIONARY, so the import puts a pointer to the notice under it: the next
// import knows that pointer for its own.
TEST(ImportDebian, TheNoticesPointerIsNoSysopsEntryAtTheNextImport) {
  if (!DebianDatabases()) GTEST_SKIP() << "dict-foldoc, dict-vera and dict-jargon are not installed";
  std::string dir = MakeTempDir(), dict = dir + "/dict";
  mkdir(dict.c_str(), 0700);
  for (int run = 0; run < 2; ++run) {
    ImportRun import = RunImport(dir, {"--all", dict, "jargon"});
    ASSERT_EQ(import.exit_code, 0) << import.err;
    EXPECT_EQ(import.out.find("moved into"), std::string::npos) << import.out;
  }
  EXPECT_NE(access((dict + "/sysop.dic").c_str(), F_OK), 0) << ReadFile(dict + "/sysop.dic");
  EXPECT_NE(ReadFile(dict + "/comms.dic").find("^DICTIONARY\r\n"), std::string::npos);
}

TEST(ImportDebian, TheWordsACallerAsksForFindTheirEntries) {
  if (access("/usr/share/dictd/foldoc.index", R_OK) != 0 || access("/usr/share/dictd/vera.index", R_OK) != 0)
    GTEST_SKIP() << "dict-foldoc and dict-vera are not installed";
  std::string dir = MakeTempDir(), dict = dir + "/dict";
  mkdir(dict.c_str(), 0700);
  ImportRun run = RunImport(dir, {dict});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  SearchModel model = ModelOfDictionary(dict);
  size_t found = 0;
  for (const AskedWord& word : kAskedWords) {
    SCOPED_TRACE(word.key);
    long shown = ModelSearch(model, word.key);
    std::vector<std::string> text = ModelText(model, shown);
    bool right = ModelKeyword(model, shown) == word.keyword &&
                 std::any_of(text.begin(), text.end(), [&word](const std::string& line) {
                   return line.find(word.line) != std::string::npos;
                 });
    EXPECT_TRUE(right) << "shows " << ModelKeyword(model, shown);
    found += right;
  }
  std::printf("the words a caller asks for: %zu of %zu find their entry\n", found, kAskedWords.size());
}

TEST(ImportDebian, DefaultSelectionServesModemByKeywordAndUartByAbbreviation) {
  if (access("/usr/share/dictd/foldoc.index", R_OK) != 0 || access("/usr/share/dictd/vera.index", R_OK) != 0)
    GTEST_SKIP() << "dict-foldoc and dict-vera are not installed";
  std::string dir = MakeTempDir();
  mkdir((dir + "/dict").c_str(), 0700);
  ImportRun run = RunImport(dir, {dir + "/dict"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> keywords = Keywords(ReadFile(dir + "/dict/comms.dic"));
  EXPECT_GT(keywords.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(keywords.begin(), keywords.end(), KeywordBefore));

  Program door =
      StartProgram(VEVIRERI_BIN, {"door.cfg", "/L"}, {{"DOORPC_CLOCK", "start=12:00:00,rate=1"}},
                   [&](const std::string& here) {
                     WriteFile(here + "/door.cfg",
                               DoorConfig({"GAP", "drop", "The Test Board", "Sam", "0", "", dir + "/dict/"}));
                   });
  ASSERT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
  SendKeys(door, "Name\r");
  ASSERT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  SendKeys(door, "2modem\r");
  ASSERT_TRUE(WaitForRowText(door, 5, FrameRow("MODEM")));
  Screen screen = ReadScreen(door);
  EXPECT_EQ(screen.Text(1, 4, 76), kTop);
  EXPECT_EQ(screen.Text(1, 7, 76),
            FrameRow("(Modulator/demodulator) An electronic device for converting between"));
  SendKeys(door, std::string(8, ' ') + "q");  // past the pauses of a long entry
  ASSERT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  SendKeys(door, "2uart\r");
  // Found by its abbreviation: the abbreviation in light green, the entry's
  // other names, then the text (the long frame scrolls the window up to the
  // first pause, past the headword).
  ASSERT_TRUE(WaitForScreen(door, [](const Screen& screen) {
    for (int row = 1; row <= 21; ++row)
      if (screen.Text(1, row, 76) == FrameRow("UART") && screen.Attr(5, row) == 0x0A)
        for (int below = row + 2; below <= row + 8 && below <= 23; ++below)
          if (screen.Text(1, below, 76) == FrameRow("Universal Asynchronous Receiver/Transmitter"))
            return true;
    return false;
  }));
  SendKeys(door, std::string(8, ' ') + "q");
  ASSERT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  // A longer keyword begins with ISDN (ISDN ANSCHLUSSEINHEIT): the entry is
  // keyed by its abbreviation, its name the first line.
  SendKeys(door, "2isdn\r");
  EXPECT_TRUE(WaitForScreen(door, [](const Screen& screen) {
    for (int row = 3; row <= 18; ++row)
      if (screen.Text(1, row, 76) == FrameRow("ISDN"))
        for (int below = row + 2; below <= row + 5; ++below)
          if (screen.Text(1, below, 76) == FrameRow("Integrated Services Digital Network")) return true;
    return false;
  }));
  SendKeys(door, std::string(8, ' ') + "q");
  ASSERT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  SendKeys(door, "4");
  EXPECT_EQ(WaitForExit(door), 0);
}

}  // namespace
