// The worst searches at the formats' limit, beside grep -c over the same
// comms.dic: an abbreviation on the text's last line (the index pass finds
// nothing, the abbreviation pass reads every line), then the keyword of the
// last index record. Measured from the typed key word to the frame's end
// (the prompt and the typing included). Goal: at most grep's time.
#include "bench/bench_dictionary_common.h"
#include "doorkit/kit.h"
#include "platform/keyboard.h"
#include "platform/testing.h"
#include "platform/video.h"

static double TimeSearch(const std::string& key_word) {
  KbdPush(key_word + "\rQ");
  double start = NowMs();
  SearchDefinition();
  return NowMs() - start;
}

int main() {
  std::string dir = MakeDataDir();
  DataPath = dir;
  WriteBytes(dir + "comms.dic", LimitText(8000));
  RebuildDictionary();  // sorted: the last entry stands last, its abbreviation on the last line
  DoorSession.TimeAllowed = 30000;
  DosTime now = DosGetTime();
  DoorSession.SessionStart = {now.hour, now.minute, now.second};
  OpenSessionFiles();
  std::string last_keyword = SessionRecords[KeywordCount()].Keyword;
  const int kRuns = 21;
  struct Case {
    const char* name;
    std::string key_word, grep_pattern;
  };
  const Case cases[] = {{"abbreviation on the last line:", "qq last", "'QQ LAST'"},
                        {"keyword of the last entry:", last_keyword, "'" + last_keyword + "'"}};
  for (const Case& c : cases) {
    std::vector<double> ours, peer;
    for (int run = 0; run < kRuns; ++run) {
      ours.push_back(TimeSearch(c.key_word));
      peer.push_back(TimeCommand("grep -c " + c.grep_pattern + " " + dir + "comms.dic > /dev/null"));
    }
    double ratio = Median(ours) / Median(peer);
    std::printf("%-32s search %7.3f ms   grep -c %7.3f ms   ratio %.3f (goal <= 1: %s)\n", c.name, Median(ours),
                Median(peer), ratio, ratio <= 1 ? "met" : "NOT met");
  }
  CloseSessionFiles();
  std::filesystem::remove_all(dir);
  return 0;
}
