// The maintenance run as a sysop starts it (vevireri door.cfg MAINT, start to
// exit), beside LC_ALL=C sort -s of the same comms.dic (start to exit), both
// started alike and timed in interleaved pairs; each gets a fresh copy of the
// text before its turn. The figure is the median of the pairs' ratios, beside
// each one's median time, its page faults (the memory it touched) and, where
// valgrind is on the PATH, the instructions callgrind counts for each (which
// the machine's load does not move). Goal: at most 1.0 times sort's time at
// every size. The door's binary may be given as the first argument (to
// measure another build).
#include <sys/resource.h>

#include "bench/bench_dictionary_common.h"

static std::string Door = VEVIRERI_BIN;

struct Figures {
  double ours, peer, ratio;
  long ours_faults, peer_faults;
};

struct Run {
  double ms;
  long faults;
};

static Run RunProcess(const std::vector<std::string>& argv, const std::string& dir,
                      const std::vector<std::string>& env) {
  double start = NowMs();
  pid_t pid = Spawn(argv, dir, env);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  double ms = NowMs() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::fprintf(stderr, "%s ended with %d\n", argv[0].c_str(), status);
  return {ms, usage.ru_minflt + usage.ru_majflt};
}

static void Fresh(const std::string& dir, const std::string& text) {
  WriteBytes(dir + "dict/comms.dic", text);
  std::filesystem::remove(dir + "dict/commsdic.fil");
  WriteBytes(dir + "peer.dic", text);
}

static const std::vector<std::string> kSort = {"sort", "-s", "-o", "peer.out", "peer.dic"};

static Figures Measure(const std::string& dir, const std::string& text) {
  const int kPairs = 15;
  std::vector<double> ours, peer, ratio, ours_faults, peer_faults;
  for (int pair = 0; pair < kPairs; ++pair) {
    Fresh(dir, text);
    Run a = RunProcess({Door, "door.cfg", "MAINT"}, dir, DoorEnv());
    Run b = RunProcess(kSort, dir, {"LC_ALL=C"});
    ours.push_back(a.ms);
    peer.push_back(b.ms);
    ratio.push_back(a.ms / b.ms);
    ours_faults.push_back(static_cast<double>(a.faults));
    peer_faults.push_back(static_cast<double>(b.faults));
  }
  return {Median(ours), Median(peer), Median(ratio), static_cast<long>(Median(ours_faults)),
          static_cast<long>(Median(peer_faults))};
}

// The instructions of one run under callgrind, 0 without valgrind.
static double Instructions(const std::string& dir, std::vector<std::string> argv,
                           std::vector<std::string> env) {
  static const bool have = std::system("valgrind --version >/dev/null 2>&1") == 0;
  if (!have) return 0;
  std::string out = dir + "callgrind.out";
  argv.insert(argv.begin(),
              {"valgrind", "--tool=callgrind", "--log-file=/dev/null", "--callgrind-out-file=" + out});
  RunProcess(argv, dir, env);
  std::string summary = ReadBytes(out);
  size_t at = summary.find("\nsummary: ");
  std::filesystem::remove(out);
  return at == std::string::npos ? 0 : std::strtod(summary.c_str() + at + 10, nullptr);
}

int main(int argc, char** argv) {
  if (argc > 1) Door = argv[1];
  std::string dir = MakeBoardDir();
  std::printf(
      "whole processes, 15 interleaved pairs: medians of the times, the faults and the pairs' ratios\n");
  std::printf("%-28s %11s %9s %11s %9s %7s %14s %14s\n", "comms.dic", "maint. run", "faults", "sort -s",
              "faults", "ratio", "instr. (run)", "instr. (sort)");
  struct Case {
    const char* name;
    int entries, lines;
  };
  const Case cases[] = {
      {"1024 one-line entries", 1024, 1024},      {"4096 one-line entries", 4096, 4096},
      {"16384 one-line entries", 16384, 16384},   {"32767 one-line entries", 32767, 32767},
      {"32767 lines, 8000 entries", 8000, 32767},
  };
  bool met = true;
  for (const Case& c : cases) {
    std::string text = LimitText(c.entries, c.lines);
    Figures f = Measure(dir, text);
    Fresh(dir, text);
    double ours_instr = Instructions(dir, {Door, "door.cfg", "MAINT"}, DoorEnv());
    double peer_instr = Instructions(dir, kSort, {"LC_ALL=C"});
    met = met && f.ratio <= 1.0;
    std::printf("%-28s %8.2f ms %9ld %8.2f ms %9ld %7.2f %13.1fM %13.1fM\n", c.name, f.ours, f.ours_faults,
                f.peer, f.peer_faults, f.ratio, ours_instr / 1e6, peer_instr / 1e6);
  }
  std::printf("goal: at most 1.0 times sort's time at every size: %s\n", met ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
  return 0;
}
