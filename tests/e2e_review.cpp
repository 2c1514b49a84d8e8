// vevireri-review through the real binary: the sysop's answers on its
// standard input, a caller's appends to add.dic while it runs, and the files
// it leaves: sysop.dic, comms.dic and its index, add.dic and the dated file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include "app/dictionary.h"
#include "tests/dictd_fixture.h"
#include "tests/e2e_support.h"

namespace {

const char kComms[] = "^MODEM\r\nA device between a serial port and a telephone line.\r\n";

const char kAddDic[] =
    "^FOSSIL\r\n*FOS\r\nThe serial driver standard of DOS boards.\r\n.\r\n"
    "&Jane DoeKERMIT\r\n"
    "^XMODEM\r\n*XM\r\nTypo-ridden text\r\n.\r\n"
    "&JOHN SMITHKERMIT\r\n"
    "^SPAM\r\n*SP\r\nbuy now\r\n.\r\n"
    "&Jane DoeZZTOP\r\n"
    "^LATER\r\n*LT\r\nUndecided.\r\n.\r\n"
    "&Bob RayKERMIT\r\n";

struct Review {
  pid_t pid = -1;
  int input = -1;  // the sysop's answers
  std::string dir, out_path;
  int exit_code = -1;
  std::string Out() const { return ReadFile(out_path); }
};

// A board's dictionary directory in dir/dict, a database in dir/testdb and
// an editor that mends the typo.
std::string MakeBoard() {
  std::string dir = MakeTempDir();
  mkdir((dir + "/dict").c_str(), 0700);
  WriteFile(dir + "/dict/comms.dic", kComms);
  WriteFile(dir + "/dict/add.dic", kAddDic);
  WriteDatabase(dir + "/testdb", {{{"kermit"}, "Kermit\n\n   <protocol> A file transfer protocol.\n"}});
  WriteFile(dir + "/editor",
            "#!/bin/sh\nsed -i 's/Typo-ridden text/A file transfer protocol of 1977./' \"$1\"\n");
  chmod((dir + "/editor").c_str(), 0700);
  return dir;
}

Review StartReview(const std::string& dir, std::vector<std::string> args) {
  Review review;
  review.dir = dir;
  review.out_path = dir + "/review.out";
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  args.insert(args.begin(), {"--databases", dir + "/testdb"});
  args.push_back(dir + "/dict");
  review.pid = fork();
  if (review.pid == 0) {
    int out = open(review.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(pipe_fds[0], 0);
    dup2(out, 1);
    dup2(out, 2);
    close(pipe_fds[1]);
    unsetenv("VISUAL");
    setenv("EDITOR", (dir + "/editor").c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(REVIEW_BIN)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(REVIEW_BIN, argv.data());
    _exit(127);
  }
  KillAtEnd(review.pid);
  close(pipe_fds[0]);
  review.input = pipe_fds[1];
  return review;
}

void Answer(Review& review, const std::string& answers) {
  ASSERT_EQ(write(review.input, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
}

int Finish(Review& review) {
  if (review.input >= 0) close(review.input);
  review.input = -1;
  int status = 0;
  waitpid(review.pid, &status, 0);
  review.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return review.exit_code;
}

// The whole run with all answers given at once.
Review RunReview(const std::string& dir, const std::vector<std::string>& args,
                 const std::string& answers = "") {
  Review review = StartReview(dir, args);
  Answer(review, answers);
  Finish(review);
  return review;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Waits until the review has asked its n-th question.
bool WaitForQuestions(const Review& review, size_t n) {
  for (int i = 0; i < 2000; ++i) {
    if (Count(review.Out(), ",?]? ") >= n) return true;
    usleep(5000);
  }
  ADD_FAILURE() << "no question " << n << ":\n" << review.Out();
  return false;
}

// As the door appends a caller's lines: whole, under add.dic's lock.
void CallerAppends(const std::string& dict, const std::string& lines) {
  int fd = open((dict + "/add.dic").c_str(), O_RDWR | O_APPEND);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLKW, &lock), 0);
  ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  close(fd);
}

std::string Today() {
  time_t now = time(nullptr);
  struct tm day;
  localtime_r(&now, &day);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

// The index is the one a maintenance run makes of the text.
void ExpectIndexFits(const std::string& dict) {
  std::string text = ReadFile(dict + "/comms.dic");
  std::vector<IndexRecord> index;
  DecodeIndex(ReadFile(dict + "/commsdic.fil"), index);
  std::vector<IndexRecord> expected(1);
  int16_t line_no = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    ++line_no;
    if (text[at] == '^')
      expected.push_back({text.substr(at + 1, std::min<size_t>(end - at - 1, 40)), line_no});
    at = end + 2;
  }
  ASSERT_EQ(index.size(), expected.size()) << text;
  for (size_t n = 1; n < index.size(); ++n) {
    EXPECT_EQ(index[n].Keyword, expected[n].Keyword);
    EXPECT_EQ(index[n].LineNo, expected[n].LineNo);
  }
}

const std::string kFossil = "^FOSSIL\r\n*FOS\r\nThe serial driver standard of DOS boards.\r\n";
const std::string kXmodemEdited = "^XMODEM\r\n*XM\r\nA file transfer protocol of 1977.\r\n";
const std::string kKermit = "^KERMIT\r\nA file transfer protocol.\r\n";

// Accept, edit, reject and skip the entries, accept a miss's database entry
// and skip another, while callers append: nothing is lost, nothing comes twice.
TEST(Review, AcceptEditRejectSkipAndMissesWhileCallersAppend) {
  std::string dir = MakeBoard(), dict = dir + "/dict";
  Review review = StartReview(dir, {});
  ASSERT_TRUE(WaitForQuestions(review, 1));
  const std::string sent = "^NEWONE\r\n*NW\r\nSent during the review.\r\n.\r\n";
  CallerAppends(dict, sent);
  Answer(review, "a\ne\n");
  ASSERT_TRUE(WaitForQuestions(review, 3));  // the edited entry, asked again
  Answer(review, "a\nr\ns\n");
  ASSERT_TRUE(WaitForQuestions(review, 6));  // KERMIT, missed three times
  CallerAppends(dict, "&Amy LeeQWERTY\r\n");
  Answer(review, "a\ns\n");
  ASSERT_EQ(Finish(review), 0) << review.Out();
  std::string out = review.Out();

  EXPECT_NE(out.find("     3  KERMIT  (in testdb)\n     1  ZZTOP\n"), std::string::npos) << out;
  EXPECT_NE(out.find("As edited:\n    ^XMODEM\n    *XM\n    A file transfer protocol of 1977.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(ReadFile(dict + "/sysop.dic"), kFossil + kXmodemEdited + kKermit);
  std::string text = ReadFile(dict + "/comms.dic");
  EXPECT_EQ(text, kFossil + kKermit + "^MODEM\r\nA device between a serial port and a telephone line.\r\n" +
                      kXmodemEdited);
  ExpectIndexFits(dict);
  EXPECT_NE(out.find(dict + "/comms.dic: 4 entries, 2 abbreviations, 10 lines\n"), std::string::npos) << out;

  EXPECT_EQ(ReadFile(dict + "/add.dic"),
            "&Jane DoeZZTOP\r\n^LATER\r\n*LT\r\nUndecided.\r\n.\r\n" + sent + "&Amy LeeQWERTY\r\n");
  EXPECT_EQ(ReadFile(dict + "/add.dic." + Today()),
            "^FOSSIL\r\n*FOS\r\nThe serial driver standard of DOS boards.\r\n.\r\n&Jane DoeKERMIT\r\n"
            "^XMODEM\r\n*XM\r\nTypo-ridden text\r\n.\r\n&JOHN SMITHKERMIT\r\n^SPAM\r\n*SP\r\nbuy now\r\n.\r\n"
            "&Bob RayKERMIT\r\n");

  // The next review sees what is left and what came meanwhile, once each.
  Review list = RunReview(dir, {"--list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_EQ(Count(list.Out(), "\nEntry ") + (list.Out().rfind("Entry ", 0) == 0), 2u) << list.Out();
  EXPECT_EQ(Count(list.Out(), "^LATER"), 1u);
  EXPECT_EQ(Count(list.Out(), "^NEWONE"), 1u);
}

// Ctrl-C, a hang-up or a kill before the answers are applied changes nothing.
TEST(Review, AnInterruptedReviewLosesNothing) {
  for (int signal : {SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    std::string dir = MakeBoard(), dict = dir + "/dict";
    Review review = StartReview(dir, {});
    ASSERT_TRUE(WaitForQuestions(review, 1));
    Answer(review, "a\nr\n");
    ASSERT_TRUE(WaitForQuestions(review, 3));
    kill(review.pid, signal);
    EXPECT_EQ(Finish(review), 128 + signal);
    EXPECT_EQ(ReadFile(dict + "/add.dic"), kAddDic);
    EXPECT_EQ(ReadFile(dict + "/comms.dic"), kComms);
    EXPECT_NE(access((dict + "/sysop.dic").c_str(), F_OK), 0);
    EXPECT_NE(access((dict + "/add.dic." + Today()).c_str(), F_OK), 0);
    // The next review takes the maintenance lock at once.
    EXPECT_EQ(RunReview(dir, {"--reject", "3"}).exit_code, 0);
  }
}

// A caller's description line that begins with ^ or * stays a description
// line: it never becomes a keyword or an abbreviation of the dictionary.
TEST(Review, ACallersCaretOrStarLineStaysADescriptionLine) {
  std::string dir = MakeBoard(), dict = dir + "/dict";
  WriteFile(dict + "/add.dic",
            "^PROTOCOL\r\n*PR\r\nRules of a conversation.\r\n^not a keyword\r\n*STAR\r\n*also not\r\n.\r\n");
  Review review = RunReview(dir, {"--accept", "1"});
  ASSERT_EQ(review.exit_code, 0) << review.Out();
  EXPECT_EQ(ReadFile(dict + "/sysop.dic"),
            "^PROTOCOL\r\n*PR\r\nRules of a conversation.\r\n ^not a keyword\r\n *STAR\r\n *also not\r\n");
  std::vector<IndexRecord> index;
  DecodeIndex(ReadFile(dict + "/commsdic.fil"), index);
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index[1].Keyword, "MODEM");
  EXPECT_EQ(index[2].Keyword, "PROTOCOL");
  EXPECT_EQ(Count(ReadFile(dict + "/comms.dic"), "\r\n*"), 1u) << "one abbreviation line: the dialogue's";
  ExpectIndexFits(dict);
}

// An entry whose keyword comms.dic has already: the review shows the one it
// would replace before asking, says it replaced it, and an edit offers both.
TEST(Review, AnEntryThatReplacesOneInPlaceIsShownAndNamed) {
  std::string dir = MakeBoard(), dict = dir + "/dict";
  const std::string mine = "^MODEM\r\n*MDM\r\nA caller's text of the modem.\r\n";
  WriteFile(dict + "/add.dic", mine + ".\r\n");
  Review review = RunReview(dir, {}, "a\n");
  ASSERT_EQ(review.exit_code, 0) << review.Out();
  EXPECT_NE(
      review.Out().find("comms.dic has an entry of this keyword; accepting puts the new one in its place"
                        " (e: both in the editor, to keep both or join them):\n"
                        "    ^MODEM\n    A device between a serial port and a telephone line.\n"),
      std::string::npos)
      << review.Out();
  EXPECT_NE(review.Out().find("Accepted ^MODEM, in place of comms.dic's entry of that keyword\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile(dict + "/comms.dic"), mine);

  // Edited, both stand: the editor had them both and changed neither.
  WriteFile(dict + "/comms.dic", kComms);
  WriteFile(dict + "/add.dic", mine + ".\r\n");
  unlink((dict + "/sysop.dic").c_str());
  review = RunReview(dir, {}, "e\na\n");
  ASSERT_EQ(review.exit_code, 0) << review.Out();
  EXPECT_EQ(ReadFile(dict + "/sysop.dic"), mine + kComms);
  EXPECT_EQ(ReadFile(dict + "/comms.dic"), mine + kComms);
  ExpectIndexFits(dict);

  // A key word missed before comms.dic had it is offered no database's entry.
  WriteFile(dict + "/add.dic", "&Jane DoeMODEM\r\n");
  review = RunReview(dir, {"--misses"});
  EXPECT_EQ(review.Out(), "     1  MODEM  (in comms.dic now)\n");
}

// The forms for scripts and cron, and their exit codes.
TEST(Review, ScriptFormsAndExitCodes) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    std::string says;
    bool changes;
  };
  int held = -1;
  for (const Case& c : std::vector<Case>{
           {"list", {"--list"}, 0, "Entry 4 of 4, lines 16-19 of add.dic\n    ^LATER\n", false},
           {"misses", {"--misses"}, 0, "     3  KERMIT  (in testdb)\n     1  ZZTOP\n", false},
           {"no such entry",
            {"--accept", "5"},
            3,
            "add.dic holds 4 entries, not 5; nothing was changed",
            false},
           {"not a number", {"--reject", "two"}, 2, "is no list of entry numbers", false},
           {"unknown option", {"--all"}, 2, "unknown option --all", false},
           {"busy", {"--accept", "1"}, 4, "is working on", false},
           {"accept two", {"--accept", "3,1"}, 0, "Accepted ^FOSSIL\nAccepted ^SPAM\n", true},
           {"reject", {"--reject", "2"}, 0, "Rejected ^XMODEM\n", true},
       }) {
    SCOPED_TRACE(c.what);
    std::string dir = MakeBoard(), dict = dir + "/dict";
    if (std::string(c.what) == "busy") {
      held = open((dict + "/maint.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      ASSERT_EQ(fcntl(held, F_OFD_SETLK, &lock), 0);
    }
    Review review = RunReview(dir, c.args);
    EXPECT_EQ(review.exit_code, c.exit_code);
    EXPECT_NE(review.Out().find(c.says), std::string::npos) << review.Out();
    EXPECT_EQ(ReadFile(dict + "/add.dic") != kAddDic, c.changes);
    EXPECT_EQ(ReadFile(dict + "/comms.dic") != kComms, c.changes && std::string(c.what) != "reject");
    if (held >= 0) close(held);
    held = -1;
  }
}

// --check reports what a maintenance run would cut, drop or hide, and changes nothing.
TEST(Review, CheckNamesEachFaultAndChangesNothing) {
  std::string dir = MakeBoard(), dict = dir + "/dict";
  std::string faults = ReadFile(std::string(SOURCE_DIR) + "/tests/fixtures/dictionary/faults.dic");
  WriteFile(dict + "/comms.dic", faults);
  Review review = RunReview(dir, {"--check"});
  EXPECT_EQ(review.exit_code, 1);
  std::string name = dict + "/comms.dic";
  for (const std::string& line :
       {name + ": 4 entries, 2 abbreviations, 12 lines\n",
        name + " line 1: a byte-order mark (EF BB BF) at the start of the text, which hides the first "
               "headword; remove it\n",
        name + ": lines 1-2 stand before the first headword: a maintenance run drops them\n",
        name + " line 5: a tab, which moves the caller's cursor out of the frame\n",
        name + " line 6: 75 characters, wider than the entry's frame (71)\n",
        name + " line 7: longer than 80 characters: cut to 80\n",
        name + " line 8: the headword begins with a blank after the ^: no key word a caller types finds it\n",
        name + " line 10: the keyword MODEM again (first on line 3): the search finds only the first\n",
        name + " line 14: UTF-8 (C3 A9), which callers see as \"\u251C\u2310\"; write it in code page 437\n"})
    EXPECT_NE(review.Out().find(line), std::string::npos) << line << review.Out();
  EXPECT_EQ(ReadFile(dict + "/comms.dic"), faults);
  EXPECT_EQ(ReadFile(dict + "/add.dic"), kAddDic);
  EXPECT_NE(access((dict + "/commsdic.fil").c_str(), F_OK), 0);

  WriteFile(dict + "/comms.dic", kComms);
  review = RunReview(dir, {"--check"});
  EXPECT_EQ(review.exit_code, 0);
  EXPECT_EQ(review.Out(), name + ": 1 entry, 0 abbreviations, 2 lines\n");
}

}  // namespace
