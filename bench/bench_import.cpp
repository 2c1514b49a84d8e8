// The import of the default (communications) selection of Debian's FOLDOC, as
// a sysop starts it (vevireri-import DICTDIR foldoc, start to exit), beside
// zcat of the same compressed text to /dev/null, the floor of the work: both
// started alike and timed in interleaved pairs. Goal: at most 3 times zcat's
// time. The import's binary may be given as the first argument.
#include "bench/bench_dictionary_common.h"

static std::string Import = IMPORT_BIN;

constexpr char kDatabase[] = "/usr/share/dictd/foldoc";

int main(int argc, char** argv) {
  if (argc > 1) Import = argv[1];
  std::string text = std::string(kDatabase) + ".dict.dz";
  if (access((std::string(kDatabase) + ".index").c_str(), R_OK) != 0 || access(text.c_str(), R_OK) != 0) {
    std::printf("dict-foldoc is not installed (apt-get install dict-foldoc): nothing to measure\n");
    return 0;
  }
  std::string dir = MakeBoardDir();
  const int kPairs = 15;
  std::vector<double> ours, peer;
  for (int pair = 0; pair < kPairs; ++pair) {
    ours.push_back(TimeProcess({Import, "dict", "foldoc"}, dir));
    peer.push_back(TimeProcess({"zcat", text}, dir));
  }
  double ratio = Median(ours) / Median(peer);
  std::printf("whole processes, median of %d interleaved pairs\n", kPairs);
  std::printf("%-40s %14s %14s %7s\n", "database", "import", "zcat", "ratio");
  std::printf("%-40s %11.2f ms %11.2f ms %7.2f   goal <= 3.0: %s\n", "foldoc, the communications subjects",
              Median(ours), Median(peer), ratio, ratio <= 3.0 ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
  return 0;
}
