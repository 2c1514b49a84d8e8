// Several nodes on one DataPath: add.dic appends from many processes at once,
// and sessions opening while a maintenance run swaps the files.
#include <sys/wait.h>

#include <set>

#include "tests/dictionary_fixture.h"

using Nodes = DictFixture;

static void WaitAll(const std::vector<pid_t>& children) {
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST_F(Nodes, CtrlZInTheLast128BytesIsCutBeforeTheAppend) {
  struct Case {
    std::string before, after;
  };
  const Case cases[] = {
      {"", "new\r\n"},
      {"old\r\n\x1A\x1A", "old\r\nnew\r\n"},
      {"a\x1A"
       "b\x1A",
       "anew\r\n"},
      {"\x1A" + std::string(200, 'x'), "\x1A" + std::string(200, 'x') + "new\r\n"},
  };
  for (const Case& c : cases) {
    Write("add.dic", c.before);
    int add = AddDicOpen();
    AddDicAppend(add, {"new"});
    AddDicClose(add);
    EXPECT_EQ(Read("add.dic"), c.after);
  }
}

TEST_F(Nodes, ThirtyTwoProcessesAppendingLoseTearOrDoubleNoLine) {
  constexpr int kProcesses = 32, kLines = 40;
  Write("add.dic", "\x1A");  // every node must trim it inside the lock, once
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = fork();
    if (child == 0) {
      int add = AddDicOpen();
      for (int i = 0; i < kLines; ++i)
        AddDicAppend(add,
                     {"&NODE " + std::to_string(p) + " LINE " + std::to_string(i) + std::string(p, '.')});
      AddDicClose(add);
      _exit(0);
    }
    children.push_back(child);
  }
  WaitAll(children);
  std::string bytes = Read("add.dic");
  std::set<std::string> seen;
  size_t at = 0, count = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "torn tail";
    seen.insert(bytes.substr(at, end - at));
    ++count;
    at = end + 2;
  }
  EXPECT_EQ(count, static_cast<size_t>(kProcesses * kLines));
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kLines; ++i)
      EXPECT_EQ(seen.count("&NODE " + std::to_string(p) + " LINE " + std::to_string(i) + std::string(p, '.')),
                1u);
}

// Entries of several lines, as the submission writes them, from many nodes
// at once: each stands together.
TEST_F(Nodes, ThirtyTwoProcessesAppendingEntriesKeepEachEntryTogether) {
  constexpr int kProcesses = 32, kEntries = 10;
  auto entry = [](int p, int i) {
    std::string tag = std::to_string(p) + "." + std::to_string(i);
    return std::vector<std::string>{"^TERM " + tag, "*T" + tag, "line 1 of " + tag, "line 2 of " + tag, "."};
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = fork();
    if (child == 0) {
      int add = AddDicOpen();
      for (int i = 0; i < kEntries; ++i) AddDicAppend(add, entry(p, i));
      AddDicClose(add);
      _exit(0);
    }
    children.push_back(child);
  }
  WaitAll(children);
  std::string bytes = Read("add.dic");
  size_t entries = 0;
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kEntries; ++i) {
      std::string whole;
      for (const std::string& line : entry(p, i)) whole += line + "\r\n";
      EXPECT_NE(bytes.find(whole), std::string::npos) << "entry " << p << "." << i << " not together";
      entries += whole.size();
    }
  EXPECT_EQ(bytes.size(), entries);
}

// Every record of the index must name a headword line of the text it was
// opened with, and carry that line's keyword.
static bool PairAgrees() {
  std::vector<std::string> lines;
  std::string line;
  DictRewind(SessionText);
  while (DictReadLine(SessionText, line)) lines.push_back(line);
  for (int n = 1; n <= KeywordCount(); ++n) {
    IndexRecord record = SessionRecord(n);
    if (record.LineNo < 1 || static_cast<size_t>(record.LineNo) > lines.size()) return false;
    const std::string& text = lines[record.LineNo - 1];
    if (text.empty() || text[0] != '^' || text.substr(1, 40) != record.Keyword) return false;
  }
  return KeywordCount() > 0;
}

TEST_F(Nodes, SessionsOpeningDuringMaintenanceRunsAlwaysGetAMatchingPair) {
  // Unsorted, and with lines before the first headword: every run moves
  // every headword to another line number.
  std::string original = "intro\r\nmore intro\r\n";
  for (int i = 60; i > 0; --i) original += "^TERM" + std::to_string(100 + i) + "\r\nline\r\n";
  Write("comms.dic", original);
  RebuildDictionary();  // a first index that fits; then back to the unsorted text
  std::vector<IndexRecord> index(1);
  for (int i = 60, line = 3; i > 0; --i, line += 2)
    index.push_back(Records({{"TERM" + std::to_string(100 + i), static_cast<int16_t>(line)}})[0]);
  pid_t reader = fork();
  if (reader == 0) {
    for (int i = 0; i < 400; ++i) {
      OpenSessionFiles();
      bool agrees = PairAgrees();
      CloseSessionFiles();
      if (!agrees) _exit(1);
    }
    _exit(0);
  }
  for (int run = 0; run < 30; ++run) {
    // The sysop's edit, put in place the way a run puts its files in place.
    int lock = DictLockAcquire();
    Write("edit.dic", original);
    Write("edit.fil", EncodeIndex(index));
    std::filesystem::rename(PathOf("edit.dic"), PathOf("comms.dic"));
    std::filesystem::rename(PathOf("edit.fil"), PathOf("commsdic.fil"));
    DictLockRelease(lock);
    RebuildDictionary();
  }
  WaitAll({reader});
}

TEST_F(Nodes, AnOpenSessionKeepsTheTextItOpened) {
  OpenDictionary("^B\r\nbee\r\n^A\r\nay\r\n", Records({{"B", 1}, {"A", 3}}));
  RebuildDictionary();
  Keys("A\rQ");
  SearchDefinition();
  EXPECT_EQ(Row(5).substr(0, 5), "\xB3   A");
  EXPECT_EQ(Row(7).substr(0, 6), "\xB3   ay");
  CloseSessionFiles();
  OpenSessionFiles();
  EXPECT_EQ(SessionRecord(1).LineNo, 1);
}
