// add.dic end to end: remote callers on socketpairs, each on a door of its
// own, on one DataPath. Submissions made at the same time, dialogues ended
// every way the program can end, a caller's Ctrl-Z, a file-size limit, and
// the paths in the file messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/e2e_support.h"

namespace {

constexpr uint8_t kScanF6 = 0x40;
constexpr uint8_t kScanF9 = 0x43;

const std::string kMenuPrompt = " Enter Selection";
const std::string kClosing = "Press any key to continue";

// A dictionary directory of its own; its path as Linux writes it.
std::string SharedDictionary() {
  std::string dict = MakeTempDir() + "/dict";
  mkdir(dict.c_str(), 0700);
  WriteFile(dict + "/comms.dic", "^MODEM\r\n*MODEM\r\nA modulator-demodulator.\r\n");
  WriteFile(dict + "/commsdic.fil", std::string(43, '\0'));
  return dict;
}

// What the caller has seen, and how far the test has looked at it.
struct Caller {
  Program door;
  int line = -1;
  std::string seen;
  size_t mark = 0;
};

// Waits for `text` to come after what was awaited before.
bool Await(Caller& caller, const std::string& text) {
  std::string rest = caller.seen.substr(caller.mark);
  bool found = ReadFdUntil(caller.line, rest, text);
  caller.seen.resize(caller.mark);
  caller.seen += rest;
  if (found) caller.mark += rest.find(text) + text.size();
  EXPECT_TRUE(found) << "waited for: " << text;
  return found;
}

void Send(Caller& caller, const std::string& bytes) {
  ASSERT_EQ(write(caller.line, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

// A caller from DOOR.SYS (Jane Doe) on COM1, a socketpair; configuration line
// 7 is `data_path` as `data_path_of` makes it from the door's directory. The
// caller is at the main menu on return.
// Under strace when `traced` is given.
Caller Call(const std::function<std::string(const std::string&)>& data_path_of, const std::string& clock_rate,
            const std::function<void()>& in_child = nullptr,
            const std::function<void(const std::string&)>& prepare_more = nullptr,
            const StraceRun* traced = nullptr) {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  auto prepare = [&](const std::string& dir) {
    PrepareCallerBoard(dir, data_path_of(dir));
    if (prepare_more) prepare_more(dir);
  };
  std::string binary = VEVIRERI_BIN;
  std::vector<std::string> args = {"door.cfg"};
  if (traced) {
    args = StraceArgs(*traced, binary, args);
    binary = kStrace;
  }
  Caller caller;
  std::map<std::string, std::string> env = {{"DOORPC_COM1", "fd:" + std::to_string(fds[1])},
                                            {"DOORPC_CLOCK", "start=12:00:00,rate=" + clock_rate}};
  if (traced) env["ASAN_OPTIONS"] = "detect_leaks=0";  // the leak check cannot run under a tracer
  caller.door = StartProgram(binary, args, env, prepare, -1, -1, in_child);
  close(fds[1]);
  caller.line = fds[0];
  Await(caller, kMenuPrompt);
  return caller;
}

Caller Call(const std::string& dict, const std::string& clock_rate = "100",
            const std::function<void()>& in_child = nullptr) {
  return Call([dict](const std::string&) { return dict; }, clock_rate, in_child);
}

void Hangup(Caller& caller) {
  if (caller.line >= 0) close(caller.line);
  caller.line = -1;
  StopProgram(caller.door);
}

// The dialogue's answers in order: the keyword, the abbreviation, then the
// description lines up to ".". Each is given once the door has taken the one
// before.
void Give(Caller& caller, size_t step, const std::string& text) {
  Send(caller, text + "\r");
  if (step == 0) {
    Await(caller, "Is this ok? (Y/N)");
    Send(caller, "y");
    Await(caller, "Please Enter its abbreviation e.g. IT");
  } else if (step == 1) {
    Await(caller, "Is this ok? (Y/N)");
    Send(caller, "Y");
    Await(caller, "Type \".\" alone to end");
  } else if (text == ".") {
    Await(caller, kClosing);
  } else {
    Await(caller, text);
    Await(caller, "\r\n");  // the end of the line's echo: the door has the line
  }
}

void StartDialogue(Caller& caller) {
  Send(caller, "3");
  Await(caller, "Please Enter the whole key word e.g. INFORMATION TECHNOLOGY");
}

// A key word found nowhere: its miss line goes to add.dic.
void Miss(Caller& caller, const std::string& key) {
  Send(caller, "2" + key + "\r");
  Await(caller, " was not found");
  Await(caller, kMenuPrompt);
}

// A row of the local screen that holds `text`.
bool ScreenShows(Program& door, const std::string& text) {
  return WaitForScreen(door, [&](const Screen& screen) {
    for (int row = 1; row <= 25; ++row)
      if (screen.Row(row).find(text) != std::string::npos) return true;
    return false;
  });
}

// ---- several callers at once -----------------------------------------------------------

TEST(AddDicEndToEnd, TwoCallersSubmittingAtOnceLeaveEachEntryWhole) {
  std::string dict = SharedDictionary();
  Caller a = Call(dict), b = Call(dict);
  const std::vector<std::string> a_answers = {"alpha term", "at", "Alpha line 1", "alpha line 2", "."};
  const std::vector<std::string> b_answers = {"beta term", "bt", "Beta line 1", "beta line 2", "."};
  StartDialogue(a);
  StartDialogue(b);
  for (size_t step = 0; step < a_answers.size(); ++step) {
    Give(a, step, a_answers[step]);
    Give(b, step, b_answers[step]);
  }
  EXPECT_EQ(ReadFile(dict + "/add.dic"),
            "^ALPHA TERM\r\n*AT\r\nAlpha line 1\r\nalpha line 2\r\n.\r\n"
            "^BETA TERM\r\n*BT\r\nBeta line 1\r\nbeta line 2\r\n.\r\n");
  for (Caller* caller : {&a, &b}) {
    Send(*caller, " 4");
    EXPECT_EQ(WaitForExit(caller->door), 0);
    Hangup(*caller);
  }
}

// ---- a dialogue that the program ends --------------------------------------------------

enum class End { kLineClosed, kSighup, kSigterm, kF9, kIdle, kTimeUsedUp };

struct EndCase {
  const char* where;
  size_t answers;      // of "key", "abbr", "first line", "." given
  std::string typing;  // then typed without Enter
  End how;
  std::string add_dic;  // afterwards
};

// Another caller's miss line goes in while the dialogue runs, before it ends.
TEST(AddDicEndToEnd, ADialogueEndedByTheProgramLeavesItsEntryAsFarAsGivenInOnePiece) {
  const std::string kMiss = "&Jane DoeZZZ\r\n";
  const std::string kGiven = "^KEY\r\n*ABBR\r\nfirst line\r\n";
  const EndCase cases[] = {
      {"in the keyword", 0, "half a key", End::kSigterm, kMiss},
      {"in the abbreviation", 1, "half an abbr", End::kF9, kMiss + "^KEY\r\n"},
      {"in the description", 3, "half a line", End::kLineClosed, kMiss + kGiven},
      {"in the description", 3, "half a line", End::kSighup, kMiss + kGiven},
      {"in the description", 3, "half a line", End::kSigterm, kMiss + kGiven},
      {"in the description", 3, "half a line", End::kF9, kMiss + kGiven},
      {"in the description", 3, "half a line", End::kIdle, kMiss + kGiven},
      {"in the description", 3, "half a line", End::kTimeUsedUp, kMiss + kGiven},
      {"at the closing key", 4, "", End::kSigterm, kGiven + ".\r\n" + kMiss},
  };
  const std::vector<std::string> answers = {"key", "abbr", "first line", "."};
  std::string dict = SharedDictionary();
  Caller other = Call(dict, "10");  // no idle ending during the test, and a short pause after a miss
  for (const EndCase& c : cases) {
    SCOPED_TRACE(std::string(c.where) + ", ended " + std::to_string(static_cast<int>(c.how)));
    unlink((dict + "/add.dic").c_str());
    // Three idle minutes pass in 0.6 s; the door does not see a closed line
    // until then either.
    Caller caller = Call(dict, "300");
    StartDialogue(caller);
    for (size_t step = 0; step < c.answers; ++step) Give(caller, step, answers[step]);
    if (!c.typing.empty()) {
      Send(caller, c.typing);
      Await(caller, c.typing);
    }
    Miss(other, "zzz");
    switch (c.how) {
      case End::kLineClosed:
        close(caller.line);
        caller.line = -1;
        break;
      case End::kSighup:
        kill(caller.door.pid, SIGHUP);
        break;
      case End::kSigterm:
        kill(caller.door.pid, SIGTERM);
        break;
      case End::kF9:
        SendKeys(caller.door, ExtendedKey(kScanF9));
        break;
      case End::kIdle:
        break;
      case End::kTimeUsedUp:
        for (int i = 0; i < 10; ++i) SendKeys(caller.door, ExtendedKey(kScanF6));  // 5 minutes less each
        break;
    }
    EXPECT_EQ(WaitForExit(caller.door, 10), 0);
    EXPECT_EQ(ReadFile(dict + "/add.dic"), c.add_dic);
    Hangup(caller);
  }
  Send(other, "4");
  EXPECT_EQ(WaitForExit(other.door), 0);
  Hangup(other);
}

// Every other signal whose default would kill the door on the spot ends it
// as SIGTERM does: through the exit procedure, the unfinished entry kept as
// far as it was given.
TEST(AddDicEndToEnd, EverySignalThatWouldKillTheDoorEndsItAsSigtermDoes) {
  const int signals[] = {SIGUSR1,   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL,
                         SIGSTKFLT, SIGPWR,  SIGXCPU, SIGRTMIN,  SIGRTMAX};
  std::string dict = SharedDictionary();
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    unlink((dict + "/add.dic").c_str());
    Caller caller = Call(dict);
    StartDialogue(caller);
    Give(caller, 0, "key");
    Give(caller, 1, "abbr");
    Give(caller, 2, "first line");
    Send(caller, "half a line");
    Await(caller, "half a line");
    kill(caller.door.pid, sig);
    EXPECT_EQ(WaitForExit(caller.door, 10), 0);
    EXPECT_EQ(ReadFile(dict + "/add.dic"), "^KEY\r\n*ABBR\r\nfirst line\r\n");
    Hangup(caller);
  }
}

// ---- an end signal at each system call of an append ------------------------------------

// What a door does to add.dic, one way: a miss line, or a whole entry.
struct AppendCase {
  const char* what;
  void (*act)(Caller& caller);
  std::string appended;
  bool from_its_open;  // the dialogue opens add.dic before the caller types: its append starts at the lock
};

void MissZzz(Caller& caller) { Send(caller, "2zzz\r"); }

void SubmitWholeEntry(Caller& caller) {
  StartDialogue(caller);
  Give(caller, 0, "key");
  Give(caller, 1, "abbr");
  Give(caller, 2, "first line");
  Send(caller, ".\r");
}

// A board hangs up (SIGHUP) or ends the door (SIGTERM) just as the caller's
// line goes out: strace raises the signal as each system call on add.dic
// returns, one run each. Before: a miss line, and a Ctrl-Z that the append
// cuts away first.
TEST(AddDicEndToEnd, AnEndSignalAtAnySystemCallOfAnAppendLeavesItWholeAndOnce) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const std::string kBefore = "&Jane DoeOLD\r\n";
  const AppendCase cases[] = {
      {"a miss line", MissZzz, "&Jane DoeZZZ\r\n", true},
      {"an entry", SubmitWholeEntry, "^KEY\r\n*ABBR\r\nfirst line\r\n.\r\n", false},
  };
  for (const AppendCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = [&](const std::string& inject, const char* signal) {
      std::string dict = SharedDictionary();
      WriteFile(dict + "/add.dic", kBefore + "\x1A");
      StraceRun traced = {dict + "/trace", {"-P", dict + "/add.dic"}, inject};
      Caller caller = Call([dict](const std::string&) { return dict; }, "100", nullptr, nullptr, &traced);
      c.act(caller);
      if (inject.empty()) {
        Await(caller, c.from_its_open ? kMenuPrompt : kClosing);
        Send(caller, " 4");
      }
      EXPECT_EQ(WaitForExit(caller.door), 0) << signal;
      EXPECT_EQ(ReadFile(dict + "/add.dic"), kBefore + c.appended) << signal;
      Hangup(caller);
      return TracedCalls(dict + "/trace");
    };
    std::vector<TracedCall> calls = run("", "");
    auto first = std::find_if(calls.begin(), calls.end(), [&](const TracedCall& call) {
      return c.from_its_open || call.line.find("F_WRLCK") != std::string::npos;  // the append's lock
    });
    ASSERT_GE(calls.end() - first, 5) << "the append's calls were not traced";
    for (auto call = first; call != calls.end(); ++call) {
      SCOPED_TRACE(call->line);
      const char* signal = (call - first) % 2 ? "SIGTERM" : "SIGHUP";
      run(SignalAt(*call, signal), signal);
    }
  }
}

// ---- what a caller types --------------------------------------------------------------

// A Ctrl-Z in add.dic would end the file there for the next append, which
// cuts it away with everything after it.
TEST(AddDicEndToEnd, ACallersCtrlZNeverReachesAddDic) {
  std::string dict = SharedDictionary();
  Caller caller = Call(dict);
  StartDialogue(caller);
  Give(caller, 0, "ctrl\x1Az");
  Give(caller, 1, "c\x1Az");
  Send(caller,
       "a\x1A"
       "b\r\x1A\r.\r");
  Await(caller, kClosing);
  Send(caller, " ");
  Await(caller, kMenuPrompt);
  Miss(caller, "no\x1Aword");
  Miss(caller, "plain");
  EXPECT_EQ(ReadFile(dict + "/add.dic"),
            "^CTRLZ\r\n*CZ\r\nab\r\n\r\n.\r\n&Jane DoeNOWORD\r\n&Jane DoePLAIN\r\n");
  Send(caller, "4");
  EXPECT_EQ(WaitForExit(caller.door), 0);
  Hangup(caller);
}

// ---- a file-size limit ----------------------------------------------------------------

constexpr rlim_t kFileSizeLimit = 16384;  // well above the 4000 bytes of the video file

// Whole lines of `size` bytes in all.
std::string Filler(size_t size) {
  std::string text;
  while (text.size() + 64 + 3 < size) text += "&" + std::string(61, 'F') + "\r\n";
  return text + "&" + std::string(size - text.size() - 3, 'G') + "\r\n";
}

// The door under the limit. SIGXFSZ would kill it before the write could fail
// as a write; an ignored signal stays ignored across exec.
void UnderTheLimit() {
  rlimit limit = {kFileSizeLimit, kFileSizeLimit};
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, SIG_IGN);
}

std::string Tail(const std::string& text) { return text.substr(text.size() > 100 ? text.size() - 100 : 0); }

struct LimitCase {
  const char* what;
  size_t before;  // bytes in add.dic before the dialogue
  bool sigterm;   // ended in the description instead of by "."
};

TEST(AddDicEndToEnd, AnAppendThatDoesNotGoOutWholeIsCutBackAndEndsWithItsDosError) {
  const LimitCase cases[] = {
      {"crossing the limit", kFileSizeLimit - 10, false},
      {"at the limit", kFileSizeLimit, false},
      {"crossing the limit from the exit procedure", kFileSizeLimit - 10, true},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string dict = SharedDictionary();
    std::string before = Filler(c.before);
    WriteFile(dict + "/add.dic", before);
    Caller caller = Call(dict, "100", UnderTheLimit);
    StartDialogue(caller);
    Give(caller, 0, "key");
    Give(caller, 1, "abbr");
    Give(caller, 2, "a description line");
    if (c.sigterm)
      kill(caller.door.pid, SIGTERM);
    else
      Send(caller, ".\r");
    int code = WaitForExit(caller.door, 10);
    EXPECT_GT(code, 0);
    EXPECT_TRUE(ScreenShows(
        caller.door, "\xFE Error writing " + dict + "/add.dic (DOS error " + std::to_string(code) + ")"));
    std::string after = ReadFile(dict + "/add.dic");
    EXPECT_TRUE(after == before) << "add.dic ends in: " << Tail(after);
    Hangup(caller);

    Caller next = Call(dict);  // the next node's line follows whole lines
    Miss(next, "zzz");
    after = ReadFile(dict + "/add.dic");
    EXPECT_TRUE(after == before + "&Jane DoeZZZ\r\n") << "add.dic ends in: " << Tail(after);
    Send(next, "4");
    EXPECT_EQ(WaitForExit(next.door), 0);
    Hangup(next);
  }
}

// ---- paths in messages ----------------------------------------------------------------

std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

struct PathCase {
  std::function<std::string(const std::string& dir)> given;  // configuration line 7
  std::function<std::string(const std::string& dir)> shown;  // add.dic as the message names it
};

TEST(AddDicEndToEnd, FileMessagesNameThePathInTheFormItWasGiven) {
  const PathCase cases[] = {
      {[](const std::string& dir) { return dir + "/dict"; },
       [](const std::string& dir) { return dir + "/dict/add.dic"; }},
      {[](const std::string& dir) { return dir + "/dict/"; },
       [](const std::string& dir) { return dir + "/dict/add.dic"; }},
      {[](const std::string& dir) { return "C:" + Backslashed(dir) + "\\dict"; },
       [](const std::string& dir) { return "C:" + Backslashed(dir) + "\\dict\\add.dic"; }},
      {[](const std::string&) { return "dict"; }, [](const std::string&) { return "dict\\add.dic"; }},
  };
  for (const PathCase& c : cases) {
    // add.dic is a directory: it cannot be opened for the miss line.
    Caller caller = Call(c.given, "100", nullptr, [](const std::string& dir) {
      mkdir((dir + "/dict").c_str(), 0700);
      WriteFile(dir + "/dict/comms.dic", "^MODEM\r\n");
      WriteFile(dir + "/dict/commsdic.fil", std::string(43, '\0'));
      mkdir((dir + "/dict/add.dic").c_str(), 0700);
    });
    SCOPED_TRACE(c.given(caller.door.dir));
    Send(caller, "2zzz\r");
    int code = WaitForExit(caller.door, 10);
    EXPECT_GT(code, 0);
    EXPECT_TRUE(ScreenShows(caller.door, "\xFE Error opening " + c.shown(caller.door.dir) + " (DOS error " +
                                             std::to_string(code) + ")"));
    Hangup(caller);
  }
}

}  // namespace
