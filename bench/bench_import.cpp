// vevireri-import as a sysop starts it (start to exit, into a board's
// dictionary directory that a first import filled), beside zcat of the same
// compressed texts to /dev/null, the floor of its work: both started alike,
// timed in interleaved pairs, and counted in instructions by callgrind where
// valgrind is installed. Goal: at most 3 times zcat, in time and in
// instructions, for the default selection, --all jargon, and the largest
// selection that fits the 32767 lines; the three databases whole (over the
// limit) are shown too. The import's binary may be given as the first argument.
#include <sys/wait.h>

#include <map>
#include <sstream>

#include "bench/bench_dictionary_common.h"

static std::string Import = IMPORT_BIN;

constexpr char kDictd[] = "/usr/share/dictd/";

struct Case {
  const char* name;
  std::vector<std::string> options, databases;
  int exit_code;
};

// The default communications subjects and three more of FOLDOC's: 28842
// lines, the most of the subject selections tried that still fit.
constexpr char kWideSubjects[] =
    "communications,networking,protocol,messaging,chat,telecommunication,network,modem,isdn,bbs,fidonet,"
    "fido,x.25,tcp/ip,ip,lan,wan,dsl,ethernet,osi,hardware,unix,programming";

// The import's own messages (the over-limit case's line) are not the benchmark's.
static double TimeImport(const std::vector<std::string>& argv, const std::string& dir, int expected_exit) {
  double start = NowMs();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(null, 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int code = WaitExit(pid);
  double elapsed = NowMs() - start;
  if (code != expected_exit) std::fprintf(stderr, "the import ended with %d\n", code);
  return elapsed;
}

static std::vector<std::string> ImportArgs(const Case& c) {
  std::vector<std::string> args = {Import, "dict"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), c.databases.begin(), c.databases.end());
  return args;
}

static std::vector<std::string> ZcatArgs(const Case& c) {
  std::vector<std::string> args = {"zcat"};
  for (const std::string& db : c.databases) args.push_back(kDictd + db + ".dict.dz");
  return args;
}

// Instructions of a whole process and its children (zcat is a shell script
// that starts gzip), from callgrind's totals; 0 without valgrind.
static double Instructions(const std::vector<std::string>& argv, const std::string& dir) {
  std::string log = dir + "callgrind.log";
  std::vector<std::string> words = {"valgrind", "--tool=callgrind", "--trace-children=yes",
                                    "--callgrind-out-file=/dev/null", "--log-file=" + log};
  words.insert(words.end(), argv.begin(), argv.end());
  WaitExit(Spawn(words, dir));
  std::istringstream in(ReadBytes(log));
  double total = 0;
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find("refs:");
    if (at == std::string::npos) continue;
    std::string digits;
    for (char c : line.substr(at))
      if (c >= '0' && c <= '9') digits += c;
    total += std::stod(digits);
  }
  return total;
}

int main(int argc, char** argv) {
  if (argc > 1) Import = argv[1];
  for (const char* db : {"foldoc", "vera", "jargon"})
    if (access((std::string(kDictd) + db + ".index").c_str(), R_OK) != 0) {
      std::printf("dict-foldoc, dict-vera and dict-jargon are not all installed: nothing to measure\n");
      return 0;
    }
  bool valgrind = std::system("valgrind --version >/dev/null 2>&1") == 0;
  const std::vector<Case> cases = {
      {"default (foldoc vera, communications)", {}, {"foldoc", "vera"}, 0},
      {"--all jargon", {"--all"}, {"jargon"}, 0},
      {"largest that fits (foldoc vera, 23 subjects)", {"--subjects", kWideSubjects}, {"foldoc", "vera"}, 0},
      {"--all foldoc vera jargon (over the limit)", {"--all"}, {"foldoc", "vera", "jargon"}, 3},
  };
  const int kPairs = 15;
  std::printf("whole processes: time the median of %d interleaved pairs; instructions by callgrind%s\n",
              kPairs, valgrind ? "" : " (valgrind not installed: none)");
  std::printf("%-46s %9s %9s %6s  %11s %11s %6s\n", "selection", "import", "zcat", "ratio", "import", "zcat",
              "ratio");
  for (const Case& c : cases) {
    std::string dir = MakeBoardDir();
    TimeImport(ImportArgs(c), dir, c.exit_code);  // the first import: the re-imports follow it
    std::vector<double> ours, peer;
    for (int pair = 0; pair < kPairs; ++pair) {
      ours.push_back(TimeImport(ImportArgs(c), dir, c.exit_code));
      peer.push_back(TimeProcess(ZcatArgs(c), dir));
    }
    double time_ratio = Median(ours) / Median(peer);
    double ours_i = valgrind ? Instructions(ImportArgs(c), dir) : 0,
           peer_i = valgrind ? Instructions(ZcatArgs(c), dir) : 0;
    double instr_ratio = peer_i > 0 ? ours_i / peer_i : 0;
    bool goal = c.exit_code == 0;
    std::printf("%-46s %6.2f ms %6.2f ms %6.2f  %9.1f M %9.1f M %6.2f   %s\n", c.name, Median(ours),
                Median(peer), time_ratio, ours_i / 1e6, peer_i / 1e6, instr_ratio,
                !goal                                                    ? "(no goal)"
                : time_ratio <= 3.0 && (!valgrind || instr_ratio <= 3.0) ? "goal <= 3.0: met"
                                                                         : "goal <= 3.0: NOT met");
    std::filesystem::remove_all(dir);
  }
  return 0;
}
