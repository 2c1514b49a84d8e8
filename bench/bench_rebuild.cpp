// The maintenance run at the formats' limit, beside LC_ALL=C sort -s of the
// same comms.dic to another file. Goal: at most twice the sort's time.
#include "bench/bench_dictionary_common.h"

static void Measure(const char* name, const std::string& text) {
  std::string dir = MakeDataDir();
  DataPath = dir;
  const int kRuns = 7;
  std::vector<double> ours, peer;
  for (int run = 0; run < kRuns; ++run) {
    WriteBytes(dir + "comms.dic", text);
    std::filesystem::remove(dir + "commsdic.fil");
    double start = NowMs();
    RebuildDictionary();
    ours.push_back(NowMs() - start);
    WriteBytes(dir + "peer.dic", text);
    peer.push_back(TimeCommand("LC_ALL=C sort -s " + dir + "peer.dic > " + dir + "peer.out"));
  }
  double ratio = Median(ours) / Median(peer);
  std::printf("%-34s maintenance run %8.2f ms   LC_ALL=C sort -s %8.2f ms   ratio %.2f (goal <= 2: %s)\n", name,
              Median(ours), Median(peer), ratio, ratio <= 2 ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
}

int main() {
  Measure("32767 lines, 8000 entries:", LimitText(8000));
  Measure("32767 lines, 32767 one-line entries:", LimitText(32767));
  return 0;
}
