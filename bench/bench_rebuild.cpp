// The maintenance run as a sysop starts it (vevireri door.cfg MAINT, start to
// exit), beside LC_ALL=C sort -s of the same comms.dic (start to exit), both
// started alike and timed in interleaved pairs; each gets a fresh copy of the
// text before its turn. Goal: at most 1.0 times sort's time at 32767 one-line
// entries. The smaller texts show how the cost grows. The door's binary may
// be given as the first argument (to measure another build).
#include "bench/bench_dictionary_common.h"

static std::string Door = VEVIRERI_BIN;

struct Figures {
  double ours, peer;
};

static Figures Measure(const std::string& dir, const std::string& text) {
  const int kPairs = 15;
  std::vector<double> ours, peer;
  for (int pair = 0; pair < kPairs; ++pair) {
    WriteBytes(dir + "dict/comms.dic", text);
    std::filesystem::remove(dir + "dict/commsdic.fil");
    WriteBytes(dir + "peer.dic", text);
    ours.push_back(TimeProcess({Door, "door.cfg", "MAINT"}, dir, DoorEnv()));
    peer.push_back(TimeProcess({"sort", "-s", "-o", "peer.out", "peer.dic"}, dir, {"LC_ALL=C"}));
  }
  return {Median(ours), Median(peer)};
}

int main(int argc, char** argv) {
  if (argc > 1) Door = argv[1];
  std::string dir = MakeBoardDir();
  std::printf("whole processes, median of 15 interleaved pairs\n");
  std::printf("%-36s %16s %18s %7s\n", "comms.dic", "maintenance run", "LC_ALL=C sort -s", "ratio");
  struct Case {
    const char* name;
    int entries, lines;
    bool goal;
  };
  const Case cases[] = {
      {"1024 one-line entries", 1024, 1024, false},     {"4096 one-line entries", 4096, 4096, false},
      {"16384 one-line entries", 16384, 16384, false},  {"32767 lines, 8000 entries", 8000, 32767, false},
      {"32767 one-line entries", 32767, 32767, true},
  };
  for (const Case& c : cases) {
    Figures f = Measure(dir, LimitText(c.entries, c.lines));
    double ratio = f.ours / f.peer;
    std::printf("%-36s %13.2f ms %15.2f ms %7.2f", c.name, f.ours, f.peer, ratio);
    if (c.goal) std::printf("   goal <= 1.0: %s", ratio <= 1.0 ? "met" : "NOT met");
    std::printf("\n");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
