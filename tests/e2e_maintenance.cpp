// The maintenance run through the real binary: started by "MAINT" after the
// board's drop file, it sorts the dictionary the sysop edited and rebuilds its
// index, talking only to the local screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "app/dictionary.h"
#include "tests/e2e_support.h"

namespace {

std::string LocalDoorSys() { return DropFileFixture("door_local.sys"); }

// What the sysop left after editing on Linux: LF line ends, a lower-case
// headword, lines before the first entry.
const std::string kEdited =
    "notes of the sysop\n^ZMODEM\n*ZM\nA file transfer protocol.\n^baud\nSignal changes per second.\n"
    "^ANSI\n*ANSI\nAmerican National Standards Institute.\n";

Program StartMaintenance(const std::string& word, const std::string& comms,
                         const std::function<void()>& in_child = nullptr) {
  return StartProgram(
      VEVIRERI_BIN, {"door.cfg", word}, {},
      [&](const std::string& dir) {
        mkdir((dir + "/node1").c_str(), 0700);
        mkdir((dir + "/dict").c_str(), 0700);
        WriteFile(dir + "/node1/door.sys", LocalDoorSys());
        WriteFile(dir + "/dict/comms.dic", comms);
        WriteFile(dir + "/door.cfg",
                  DoorConfig({"GAP", dir + "/node1", "The Test Board", "Sam", "0", "", "dict"}, "\n"));
      },
      -1, -1, in_child);
}

TEST(MaintenanceRun, SortsTheTextRebuildsTheIndexAndReportsLocally) {
  for (const char* word : {"MAINT", "maintenance"}) {
    SCOPED_TRACE(word);
    Program door = StartMaintenance(word, kEdited);
    ASSERT_EQ(WaitForExit(door), 0);
    std::string dict = door.dir + "/dict/";
    EXPECT_EQ(ReadFile(dict + "comms.dic"),
              "^ANSI\r\n*ANSI\r\nAmerican National Standards Institute.\r\n^ZMODEM\r\n*ZM\r\n"
              "A file transfer protocol.\r\n^BAUD\r\nSignal changes per second.\r\n");
    EXPECT_EQ(ReadFile(dict + "commsdic.fil"),
              EncodeIndex({IndexRecord(), {"ANSI", 1}, {"ZMODEM", 4}, {"BAUD", 7}}));
    EXPECT_NE(access((dict + "new.dic").c_str(), F_OK), 0);
    EXPECT_NE(access((dict + "comms.old").c_str(), F_OK), 0);
    Screen screen = ReadScreen(door);
    EXPECT_EQ(screen.RowTrimmed(1), "Initialize");
    EXPECT_EQ(screen.RowTrimmed(2), "Sorting");
    EXPECT_EQ(screen.RowTrimmed(3), "Creating new Dictionary...");
    EXPECT_EQ(screen.RowTrimmed(4), "Final Stage");
    EXPECT_EQ(screen.Attr(1, 4), 0x03);
    EXPECT_EQ(screen.RowTrimmed(5), "Initialize");
    EXPECT_EQ(screen.Attr(1, 5), 0x00) << "written in black";
    EXPECT_EQ(screen.RowTrimmed(6), "Ready.");
    EXPECT_EQ(screen.Attr(1, 6), 0x0F);
    EXPECT_EQ(screen.RowTrimmed(7), "Returning to The Test Board");
    EXPECT_EQ(screen.RowTrimmed(24), "");
  }
}

// kEdited as a run leaves it, its index, and what a second run makes of it.
const std::string kRebuilt =
    "^ANSI\r\n*ANSI\r\nAmerican National Standards Institute.\r\n^ZMODEM\r\n*ZM\r\n"
    "A file transfer protocol.\r\n^BAUD\r\nSignal changes per second.\r\n";
const std::string kRebuiltIndex = EncodeIndex({IndexRecord(), {"ANSI", 1}, {"ZMODEM", 4}, {"BAUD", 7}});
const std::string kSecond =
    "^ANSI\r\n*ANSI\r\nAmerican National Standards Institute.\r\n^BAUD\r\nSignal changes per second.\r\n"
    "^ZMODEM\r\n*ZM\r\nA file transfer protocol.\r\n";
const std::string kSecondIndex = EncodeIndex({IndexRecord(), {"ANSI", 1}, {"BAUD", 4}, {"ZMODEM", 6}});

using Files = std::map<std::string, std::string>;

// A maintenance run over the dictionary files `files` (name to bytes).
Program StartMaintenanceOn(const Files& files) {
  return StartProgram(VEVIRERI_BIN, {"door.cfg", "MAINT"}, {}, [&](const std::string& dir) {
    mkdir((dir + "/node1").c_str(), 0700);
    mkdir((dir + "/dict").c_str(), 0700);
    WriteFile(dir + "/node1/door.sys", LocalDoorSys());
    for (const auto& [name, bytes] : files) WriteFile(dir + "/dict/" + name, bytes);
    WriteFile(dir + "/door.cfg", DoorConfig({"GAP", dir + "/node1", "B", "S", "0", "", "dict"}));
  });
}

const char* const kPairFiles[] = {"comms.dic", "commsdic.fil", "comms.old", "new.dic", "commsdic.tmp"};

// A dictionary directory's files, by name (the lock files left out).
Files FilesIn(const std::string& dict) {
  Files files;
  for (const char* name : kPairFiles)
    if (access((dict + "/" + name).c_str(), F_OK) == 0) files[name] = ReadFile(dict + "/" + name);
  return files;
}

Files DictFiles(const Program& door) { return FilesIn(door.dir + "/dict"); }

// The window's rows as one text: a long line wraps on to the next row.
std::string WindowText(const Screen& screen) {
  std::string text;
  for (int row = 1; row <= 23; ++row) text += screen.Row(row);
  return text;
}

// A maintenance run needs the drop file as a session does; one that never
// started says so in its exit code, for the sysop's script or cron job. A
// session's start-up error keeps 0 for the board.
TEST(MaintenanceRun, AStartUpErrorEndsWithExitCode1AndChangesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool drop_file;
    int exit_code;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {"no drop file", {"door.cfg", "MAINT"}, false, 1, "DOOR.SYS not found!"},
           {"no such configuration",
            {"nosuch.cfg", "MAINT"},
            true,
            1,
            "\xFE ERROR: Unable to open file 'nosuch.cfg'!"},
           {"a session without a drop file", {"door.cfg"}, false, 0, "DOOR.SYS not found!"},
       }) {
    SCOPED_TRACE(c.what);
    Program door = StartProgram(VEVIRERI_BIN, c.args, {}, [&](const std::string& dir) {
      mkdir((dir + "/node1").c_str(), 0700);
      mkdir((dir + "/dict").c_str(), 0700);
      if (c.drop_file) WriteFile(dir + "/node1/door.sys", LocalDoorSys());
      WriteFile(dir + "/dict/comms.dic", kEdited);
      WriteFile(dir + "/door.cfg", DoorConfig({"GAP", dir + "/node1", "B", "S", "0", "", "dict"}, "\n"));
    });
    EXPECT_EQ(WaitForExit(door), c.exit_code);
    EXPECT_NE(WindowText(ReadScreen(door)).find(c.says), std::string::npos);
    EXPECT_EQ(ReadFile(door.dir + "/dict/comms.dic"), kEdited);
    EXPECT_NE(access((door.dir + "/dict/commsdic.fil").c_str(), F_OK), 0);
  }
}

TEST(MaintenanceRun, EveryStateAKillLeavesIsPutRightByTheNextRun) {
  struct Case {
    const char* kill_point;
    Files before;
    std::vector<std::string> says;  // on the local screen
    std::string text, index;
  };
  const std::string kIndexPutInPlace =
      "commsdic.tmp is the index of comms.dic (a run was cut short): put it in place as commsdic.fil.";
  const std::string kOldDeleted =
      "comms.old was left by a run cut short after comms.dic was in place: deleted it.";
  const Case cases[] = {
      {"while new.dic and commsdic.tmp were written",
       {{"comms.dic", kEdited},
        {"commsdic.fil", "stale"},
        {"new.dic", "^ANSI\r\n*AN"},
        {"commsdic.tmp", "\0\0"}},
       {},
       kRebuilt,
       kRebuiltIndex},
      {"between the renames of the text",
       {{"comms.old", kEdited},
        {"commsdic.fil", "stale"},
        {"new.dic", kRebuilt},
        {"commsdic.tmp", kRebuiltIndex}},
       {"comms.old stood without comms.dic (a run was cut short): renamed it back to comms.dic."},
       kRebuilt,
       kRebuiltIndex},
      {"after the renames of the text",
       {{"comms.dic", kRebuilt},
        {"comms.old", kEdited},
        {"commsdic.fil", "stale"},
        {"commsdic.tmp", kRebuiltIndex}},
       {kIndexPutInPlace, kOldDeleted},
       kSecond,
       kSecondIndex},
      {"after the old index was deleted",
       {{"comms.dic", kRebuilt}, {"comms.old", kEdited}, {"commsdic.tmp", kRebuiltIndex}},
       {kIndexPutInPlace, kOldDeleted},
       kSecond,
       kSecondIndex},
      {"before comms.old was deleted",
       {{"comms.dic", kRebuilt}, {"comms.old", kEdited}, {"commsdic.fil", kRebuiltIndex}},
       {kOldDeleted},
       kSecond,
       kSecondIndex},
      {"after the renames of the text, commsdic.tmp cut off",
       {{"comms.dic", kRebuilt},
        {"comms.old", kEdited},
        {"commsdic.fil", "stale"},
        {"commsdic.tmp", kRebuiltIndex.substr(0, 50)}},
       {kOldDeleted},
       kSecond,
       kSecondIndex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kill_point);
    Program door = StartMaintenanceOn(c.before);
    ASSERT_EQ(WaitForExit(door), 0);
    EXPECT_EQ(DictFiles(door), (Files{{"comms.dic", c.text}, {"commsdic.fil", c.index}}));
    std::string window = WindowText(ReadScreen(door));
    size_t at = 0;
    for (const std::string& line : c.says) {
      at = window.find(line, at);
      EXPECT_NE(at, std::string::npos) << "in this order: " << line << "\n" << window;
    }
    bool put = std::find(c.says.begin(), c.says.end(), kIndexPutInPlace) != c.says.end();
    EXPECT_EQ(window.find(kIndexPutInPlace) != std::string::npos, put) << window;
    EXPECT_NE(window.find("Ready."), std::string::npos);
  }
}

// ---- kills between the renames, of one run and of two in a row -----------------------

// The sysop added an entry at the end of a text a run had made: the index of
// that run still finds the other entries (ZMODEM at line 4), and the new text
// has ZMODEM elsewhere (line 8), so a session whose index is not its text's
// shows another entry's lines under ZMODEM.
const std::string kAddedAtTheEnd = kRebuilt + "^APPLE\r\nA fruit.\r\n";
const std::string kSorted =
    "^ANSI\r\n*ANSI\r\nAmerican National Standards Institute.\r\n^APPLE\r\nA fruit.\r\n^BAUD\r\n"
    "Signal changes per second.\r\n^ZMODEM\r\n*ZM\r\nA file transfer protocol.\r\n";
const std::string kSortedIndex =
    EncodeIndex({IndexRecord(), {"ANSI", 1}, {"APPLE", 4}, {"BAUD", 6}, {"ZMODEM", 8}});

// A node's directory and a dictionary directory holding `files`; the dictionary's path.
std::string Board(const Files& files) {
  std::string dir = MakeTempDir();
  mkdir((dir + "/node1").c_str(), 0700);
  mkdir((dir + "/dict").c_str(), 0700);
  WriteFile(dir + "/node1/door.sys", LocalDoorSys());
  for (const auto& [name, bytes] : files) WriteFile(dir + "/dict/" + name, bytes);
  return dir + "/dict";
}

// A maintenance run on the board of `dict`, under strace when `traced` is given.
Program StartRunIn(const std::string& dict, const StraceRun* traced = nullptr) {
  std::string board = dict.substr(0, dict.rfind('/'));
  std::string binary = VEVIRERI_BIN;
  std::vector<std::string> args = {"door.cfg", "MAINT"};
  if (traced) {
    args = StraceArgs(*traced, binary, args);
    binary = kStrace;
  }
  return StartProgram(
      binary, args, {{"ASAN_OPTIONS", "detect_leaks=0"}},  // the leak check cannot run under a tracer
      [&](const std::string& dir) {
        WriteFile(dir + "/door.cfg", DoorConfig({"GAP", board + "/node1", "B", "S", "0", "", dict}));
      });
}

// Kills a run as it comes to `call` (before the call), with strace counting
// only the renames and deletes of the dictionary's files.
StraceRun RenamesAndDeletes(const std::string& dict, const std::string& inject) {
  StraceRun run = {dict + "/../trace", {"-e", "trace=rename,renameat,renameat2,unlink,unlinkat"}, inject};
  for (const char* name : kPairFiles) run.filter.insert(run.filter.end(), {"-P", dict + "/" + name});
  return run;
}

// The renames and deletes a run makes of the files `files`, in order.
std::vector<TracedCall> CallsOfARunOn(const Files& files) {
  std::string dict = Board(files);
  StraceRun traced = RenamesAndDeletes(dict, "");
  Program run = StartRunIn(dict, &traced);
  EXPECT_EQ(WaitForExit(run), 0);
  return TracedCalls(traced.trace);
}

// What a run killed as it comes to `call` leaves of `files`.
Files KilledAt(const Files& files, const TracedCall& call) {
  std::string dict = Board(files);
  StraceRun traced = RenamesAndDeletes(dict, SignalAt(call, "SIGKILL"));
  Program run = StartRunIn(dict, &traced);
  EXPECT_EQ(WaitForExit(run), 128 + SIGKILL);
  return FilesIn(dict);
}

// A caller's session on `files`: the search for ZMODEM shows its own
// definition, and the session changes no file.
void ExpectASessionFindsZmodem(const Files& files) {
  std::string dict = Board(files);
  std::string board = dict.substr(0, dict.rfind('/'));
  Program door = StartProgram(
      VEVIRERI_BIN, {"door.cfg", "/L"}, {{"DOORPC_CLOCK", "start=12:00:00,rate=1"}},
      [&](const std::string& dir) {
        WriteFile(dir + "/door.cfg", DoorConfig({"GAP", board + "/node1", "B", "S", "0", "", dict}));
      });
  EXPECT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
  SendKeys(door, "Name\r2zmodem\r");
  auto frame_row = [](const std::string& text) {
    return "\xB3   " + text + std::string(71 - text.size(), ' ') + "\xBA";
  };
  bool shown = WaitForScreen(door, [&](const Screen& screen) {
    return WindowText(screen).find("Press \"Q\" to continue") != std::string::npos || HasEnded(door);
  });
  Screen screen = ReadScreen(door);
  EXPECT_TRUE(shown && !HasEnded(door))
      << "the session ended with " << door.exit_code << ": " << WindowText(screen);
  EXPECT_EQ(screen.RowTrimmed(5), frame_row("ZMODEM"));
  EXPECT_EQ(screen.RowTrimmed(7), frame_row("ZM"));
  EXPECT_EQ(screen.RowTrimmed(9), frame_row("A file transfer protocol."));
  SendKeys(door, "q4");
  EXPECT_EQ(WaitForExit(door), 0);
  EXPECT_EQ(FilesIn(dict), files);
}

// A run on `files` goes through to the same pair, whatever was cut short before.
void ExpectARunPutsItRight(const Files& files) {
  std::string dict = Board(files);
  Program run = StartRunIn(dict);
  EXPECT_EQ(WaitForExit(run), 0) << WindowText(ReadScreen(run));
  EXPECT_EQ(FilesIn(dict), (Files{{"comms.dic", kSorted}, {"commsdic.fil", kSortedIndex}}));
}

std::string Names(const Files& files) {
  std::string names;
  for (const auto& [name, bytes] : files) names += name + " ";
  return names;
}

// strace kills the run as it comes to each rename and delete of its own, and
// then a second run, on what the first left, as it comes to each of its own
// (the recovery's included). After every kill a caller's search finds the
// text with its own index, and a run after it ends with the same pair.
TEST(MaintenanceRun, AKillAtAnyRenameOfOneRunOrTwoInARowLeavesSessionsAWorkingPair) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot trace here";
  const Files kStart = {{"comms.dic", kAddedAtTheEnd}, {"commsdic.fil", kRebuiltIndex}};
  std::vector<Files> states;  // each different state once
  auto note = [&](const Files& files) {
    if (std::find(states.begin(), states.end(), files) == states.end()) states.push_back(files);
  };
  std::vector<TracedCall> first_calls = CallsOfARunOn(kStart);
  ASSERT_EQ(first_calls.size(), 5u) << "three renames and two deletes";
  for (const TracedCall& first : first_calls) {
    SCOPED_TRACE("the first run killed at " + first.line);
    Files after_first = KilledAt(kStart, first);
    note(after_first);
    for (const TracedCall& second : CallsOfARunOn(after_first)) {
      SCOPED_TRACE("the second run killed at " + second.line);
      note(KilledAt(after_first, second));
    }
  }
  EXPECT_GE(states.size(), 6u);
  std::printf("%zu different states after the kills\n", states.size());
  for (const Files& state : states) {
    SCOPED_TRACE(Names(state));
    ExpectASessionFindsZmodem(state);
    ExpectARunPutsItRight(state);
  }
}

TEST(MaintenanceRun, TextsThatWouldLoseLinesAreRefusedBeforeAnyFileChanges) {
  std::string binary(200000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 % 251);
  struct Case {
    const char* name;
    std::string text, says;
  };
  const Case cases[] = {
      {"an entry after a stray Ctrl-Z", "^B\r\nbee\r\n\x1A^A\r\nay\r\n",
       "comms.dic goes on after the Ctrl-Z (end of text) on line 3; the rest would be lost."},
      {"text after a Ctrl-Z in a line",
       "^B\r\nbe\x1A"
       "e\r\n",
       "comms.dic goes on after the Ctrl-Z (end of text) on line 2;"},
      {"a NUL byte", std::string("^A\r\nay\r\n^B\r\nb\0e\r\n", 16),
       "comms.dic holds a NUL byte on line 4: it is not a text."},
      {"a binary file", binary, "comms.dic holds a NUL byte on line 1: it is not a text."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program door = StartMaintenanceOn({{"comms.dic", c.text}, {"commsdic.fil", "keep"}});
    EXPECT_EQ(WaitForExit(door), 13);
    EXPECT_EQ(DictFiles(door), (Files{{"comms.dic", c.text}, {"commsdic.fil", "keep"}}));
    std::string window = WindowText(ReadScreen(door));
    EXPECT_NE(window.find("\xFE " + c.says), std::string::npos) << window;
    EXPECT_NE(window.find("Nothing was changed."), std::string::npos);
  }
  // Line ends and more Ctrl-Z bytes after the one that ends the text lose nothing.
  Program door = StartMaintenanceOn({{"comms.dic", "^B\r\n^A\r\n\x1A\r\n\x1A\x1A"}});
  EXPECT_EQ(WaitForExit(door), 0);
  EXPECT_EQ(ReadFile(door.dir + "/dict/comms.dic"), "^A\r\n^B\r\n");
}

TEST(MaintenanceRun, ADeviceInPlaceOfTheTextEndsLikeAFileThatCannotBeOpened) {
  Program door = StartProgram(VEVIRERI_BIN, {"door.cfg", "MAINT"}, {}, [&](const std::string& dir) {
    mkdir((dir + "/node1").c_str(), 0700);
    mkdir((dir + "/dict").c_str(), 0700);
    WriteFile(dir + "/node1/door.sys", LocalDoorSys());
    ASSERT_EQ(symlink("/dev/zero", (dir + "/dict/comms.dic").c_str()), 0);
    WriteFile(dir + "/door.cfg", DoorConfig({"GAP", dir + "/node1", "B", "S", "0", "", "dict"}));
  });
  EXPECT_EQ(WaitForExit(door, 5), 5);
  EXPECT_NE(WindowText(ReadScreen(door)).find("Error opening"), std::string::npos);
}

// Holds the lock a maintenance run holds, as another run would.
int HoldMaintenanceLock(const std::string& dict) {
  int fd = open((dict + "/maint.lck").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  return fd;
}

TEST(MaintenanceRun, ASecondRunStopsAtOnceWhileOneIsWorking) {
  int held = -1;
  Program door = StartProgram(VEVIRERI_BIN, {"door.cfg", "MAINT"}, {}, [&](const std::string& dir) {
    mkdir((dir + "/node1").c_str(), 0700);
    mkdir((dir + "/dict").c_str(), 0700);
    WriteFile(dir + "/node1/door.sys", LocalDoorSys());
    WriteFile(dir + "/dict/comms.dic", kEdited);
    WriteFile(dir + "/door.cfg", DoorConfig({"GAP", dir + "/node1", "B", "S", "0", "", "dict"}));
    held = HoldMaintenanceLock(dir + "/dict");
  });
  EXPECT_EQ(WaitForExit(door), 33) << "DOS's lock violation";
  EXPECT_EQ(DictFiles(door), (Files{{"comms.dic", kEdited}}));
  std::string window = WindowText(ReadScreen(door));
  EXPECT_NE(window.find("\xFE Another maintenance run is working on "), std::string::npos) << window;
  EXPECT_NE(window.find("this one stops. Nothing was changed."), std::string::npos) << window;
  close(held);
}

// Two real runs started together, again and again: each ends at once with
// exit 33 or runs through, and comms.dic and its index are always there and agree.
TEST(MaintenanceRun, TwoRunsAtOnceNeverLoseTheText) {
  std::string shared = MakeTempDir();
  mkdir((shared + "/node1").c_str(), 0700);
  mkdir((shared + "/dict").c_str(), 0700);
  WriteFile(shared + "/node1/door.sys", LocalDoorSys());
  auto prepare = [&](const std::string& dir) {
    WriteFile(dir + "/door.cfg", DoorConfig({"GAP", shared + "/node1", "B", "S", "0", "", shared + "/dict"}));
  };
  int ran = 0, stopped = 0;
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    WriteFile(shared + "/dict/comms.dic", kEdited);
    Program first = StartProgram(VEVIRERI_BIN, {"door.cfg", "MAINT"}, {}, prepare);
    Program second = StartProgram(VEVIRERI_BIN, {"door.cfg", "MAINT"}, {}, prepare);
    for (Program* door : {&first, &second}) {
      int code = WaitForExit(*door);
      EXPECT_TRUE(code == 0 || code == 33) << code;
      (code == 0 ? ran : stopped)++;
    }
    Program after;
    after.dir = shared;
    Files files = DictFiles(after);
    EXPECT_TRUE(files == (Files{{"comms.dic", kRebuilt}, {"commsdic.fil", kRebuiltIndex}}) ||
                files == (Files{{"comms.dic", kSecond}, {"commsdic.fil", kSecondIndex}}));
  }
  EXPECT_GE(ran, 15);
  std::printf("%d runs went through, %d stopped at once\n", ran, stopped);
}

TEST(MaintenanceRun, ALeftOverCommsOldStopsItWithDosError5) {
  Program door = StartProgram(VEVIRERI_BIN, {"door.cfg", "MAINT"}, {}, [&](const std::string& dir) {
    mkdir((dir + "/node1").c_str(), 0700);
    mkdir((dir + "/dict").c_str(), 0700);
    WriteFile(dir + "/node1/DOOR.SYS", LocalDoorSys());
    WriteFile(dir + "/dict/comms.dic", kEdited);
    WriteFile(dir + "/dict/comms.old", "an old run's\r\n");
    WriteFile(dir + "/door.cfg", DoorConfig({"GAP", dir + "/node1", "B", "S", "0", "", "dict"}));
  });
  EXPECT_EQ(WaitForExit(door), 5) << "DOS's rename does not replace a file";
  EXPECT_EQ(ReadFile(door.dir + "/dict/comms.old"), "an old run's\r\n");
  EXPECT_EQ(ReadFile(door.dir + "/dict/comms.dic"), kEdited) << "the text the sysop edited is kept";
  EXPECT_NE(
      WindowText(ReadScreen(door)).find("Keep comms.old under another name or delete it, then run again."),
      std::string::npos);
}

// The pair is made whole first, also when the comms.old beside it is then refused.
TEST(MaintenanceRun, ARefusedCommsOldComesAfterThePairIsMadeWhole) {
  Files before = {{"comms.dic", kRebuilt},
                  {"comms.old", "the sysop's\r\n"},
                  {"commsdic.fil", "stale"},
                  {"commsdic.tmp", kRebuiltIndex}};
  Program door = StartMaintenanceOn(before);
  EXPECT_EQ(WaitForExit(door), 5);
  EXPECT_EQ(
      DictFiles(door),
      (Files{{"comms.dic", kRebuilt}, {"comms.old", "the sysop's\r\n"}, {"commsdic.fil", kRebuiltIndex}}));
  std::string window = WindowText(ReadScreen(door));
  EXPECT_NE(window.find("put it in place as commsdic.fil."), std::string::npos) << window;
  EXPECT_NE(window.find("then run again. Nothing else was changed."), std::string::npos) << window;
}

// After its screen, a run writes its summary to the sysop's log and to
// standard output (a cron job's mail): the counts, and each place where it
// cut, dropped or hid the sysop's text, by line number.
TEST(MaintenanceRun, ItsSummaryNamesEachLineItCutDroppedOrHid) {
  std::string faults = ReadFile(std::string(SOURCE_DIR) + "/tests/fixtures/dictionary/faults.dic");
  std::string dir = MakeTempDir();
  int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string log_path = dir + "/log";
  Program door = StartProgram(
      VEVIRERI_BIN, {"door.cfg", "MAINT"}, {{"DOORPC_LOG", "stderr"}},
      [&](const std::string& board) {
        mkdir((board + "/node1").c_str(), 0700);
        mkdir((board + "/dict").c_str(), 0700);
        WriteFile(board + "/node1/door.sys", LocalDoorSys());
        WriteFile(board + "/dict/comms.dic", faults);
        WriteFile(board + "/door.cfg",
                  DoorConfig({"GAP", board + "/node1", "B", "S", "0", "", board + "/dict"}, "\n"));
      },
      -1, out,
      [&]() {
        int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, STDERR_FILENO);
      });
  close(out);
  ASSERT_EQ(WaitForExit(door), 0);
  Screen screen = ReadScreen(door);
  EXPECT_EQ(screen.RowTrimmed(3), "Creating new Dictionary....");
  EXPECT_EQ(screen.RowTrimmed(6), "Ready.");
  EXPECT_EQ(screen.RowTrimmed(7), "Returning to B");
  std::string summary = ReadFile(dir + "/out"), log = ReadFile(log_path);
  const std::string name = door.dir + "/dict/comms.dic";
  for (const std::string& line :
       {name + ": 4 entries, 2 abbreviations, 12 lines\n",
        name + ": lines 1-2 stand before the first headword: a maintenance run drops them\n",
        name + " line 2: UTF-8 (C3 A9), which callers see as \"\u251C\u2310\"; write it in code page 437\n",
        name + " line 7: longer than 80 characters: cut to 80\n",
        name + " line 10: the keyword MODEM again (first on line 3): the search finds only the first\n"}) {
    EXPECT_NE(summary.find(line), std::string::npos) << line << summary;
    EXPECT_NE(log.find("]: maintenance: node=3: " + line), std::string::npos) << line << log;
  }
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 10) << summary;
}

// ---- memory ---------------------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizersAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizersAllocator = true;
#else
constexpr bool kSanitizersAllocator = false;
#endif
#else
constexpr bool kSanitizersAllocator = false;
#endif

std::function<void()> AddressSpaceLimit(rlim_t kilobytes) {
  return [kilobytes] {
    rlimit limit = {kilobytes << 10, kilobytes << 10};
    setrlimit(RLIMIT_AS, &limit);
  };
}

bool ShowsNoMemory(const Screen& screen) {
  for (int row = 1; row <= 23; ++row)
    if (screen.RowTrimmed(row) == "\xFE Insufficient memory (DOS error 8)") return true;
  return false;
}

// Runs the door under address-space limits from 2 MB up, `step_kb` at a
// time, until one is enough for an ordinary end. Below what the loader and the
// C++ run-time's start need, nothing of the door runs (no video file); above
// it every run ends with DOS's "insufficient memory" (a line on the local
// screen, or on standard error while there is none yet; exit code 8; `check`
// looks at what it left) or ends as usual, never by a signal. Returns the number of runs that ended with
// error 8.
int RunsShortOfMemory(const std::function<Program(const std::function<void()>&)>& start, rlim_t step_kb,
                      const std::function<void(const Program&)>& check) {
  int short_of_memory = 0;
  for (rlim_t kilobytes = 2048; kilobytes <= 65536; kilobytes += step_kb) {
    SCOPED_TRACE(std::to_string(kilobytes) + " KB");
    Program door = start(AddressSpaceLimit(kilobytes));
    int code = WaitForExit(door, 30);
    bool ran = ReadFile(door.video_path).size() == 4016;
    if (code == 0) return short_of_memory;
    if (code == 8) {
      ++short_of_memory;
      if (ran) {  // else the video file could not be mapped: the line went to standard error
        EXPECT_TRUE(ShowsNoMemory(ReadScreen(door)));
        EXPECT_EQ(ReadScreen(door).RowTrimmed(24), "") << "the exit procedure cleared the status rows";
      }
      check(door);
    } else {
      EXPECT_FALSE(ran) << "ended with " << code;
    }
    StopProgram(door);
  }
  ADD_FAILURE() << "64 MB were not enough";
  return short_of_memory;
}

// (The sanitizers' allocator ends a program itself on a failed allocation.)
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WITH_SANITIZERS() GTEST_SKIP() << "the sanitizers' allocator ends the program itself"
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKIP_WITH_SANITIZERS() GTEST_SKIP() << "the sanitizers' allocator ends the program itself"
#endif
#endif
#ifndef SKIP_WITH_SANITIZERS
#define SKIP_WITH_SANITIZERS() (void)0
#endif

// A dictionary of 32000 lines: the run holds it and its rebuilt copy in
// memory, a session's reader 64 KB of it at a time.
std::string LargeDictionary() {
  std::string text;
  for (int i = 7999; i >= 0; --i) {
    char entry[256];
    std::snprintf(entry, sizeof entry, "^KEYWORD %05d\r\n*K%05d\r\n%s\r\n%s\r\n", i, i,
                  std::string(78, 'd').c_str(), std::string(78, 'e').c_str());
    text += entry;
  }
  return text;
}

// An allocation that fails is DOS's "insufficient memory", and the run
// leaves the dictionary's pair as it was.
TEST(InsufficientMemory, TheMaintenanceRunEndsWithDosError8AndLeavesThePairAsItWas) {
  SKIP_WITH_SANITIZERS();
  const std::string text = LargeDictionary();
  int runs = RunsShortOfMemory(
      [&](const std::function<void()>& limit) { return StartMaintenance("MAINT", text, limit); }, 256,
      [&](const Program& door) {
        std::string dict = door.dir + "/dict/";
        EXPECT_EQ(ReadFile(dict + "comms.dic"), text);
        // A part of new.dic and commsdic.tmp may stand, as after any run cut
        // short before its renames; the next run writes them anew.
        for (const char* name : {"commsdic.fil", "comms.old"})
          EXPECT_NE(access((dict + name).c_str(), F_OK), 0) << name;
      });
  EXPECT_GT(runs, 0);
}

// A session likewise, at the menu, in a search or in the list.
TEST(InsufficientMemory, ASessionEndsWithDosError8) {
  SKIP_WITH_SANITIZERS();
  Program rebuild = StartMaintenance("MAINT", LargeDictionary());
  ASSERT_EQ(WaitForExit(rebuild, 30), 0);
  std::string text = ReadFile(rebuild.dir + "/dict/comms.dic"),
              index = ReadFile(rebuild.dir + "/dict/commsdic.fil");
  auto start = [&](const std::function<void()>& limit) {
    Program door = StartProgram(
        VEVIRERI_BIN, {"door.cfg", "/L"}, {},
        [&](const std::string& dir) {
          mkdir((dir + "/dict").c_str(), 0700);
          WriteFile(dir + "/dict/comms.dic", text);
          WriteFile(dir + "/dict/commsdic.fil", index);
          WriteFile(dir + "/door.cfg", DoorConfig({"GAP", "drop", "The Test Board", "Sam", "0", "", "dict"}));
        },
        -1, -1, limit);
    SendKeys(door, "Ann Lee\r2keyword 04000\rq1qq4");
    return door;
  };
  int runs = RunsShortOfMemory(start, 16, [](const Program&) {});
  EXPECT_GT(runs, 0);
}

}  // namespace
