// A caller's session as whole processes, beside grep -i of the same word over
// the same comms.dic, both started alike (fork, exec, no shell) in
// interleaved pairs, the figure the median of the pairs' ratios. grep runs
// in the locale the environment sets, timed with its matches written to a
// file (it reads the whole text, as it must to print them all) and to
// /dev/null (where it stops at its first match); and, for reference, in the
// C locale to /dev/null, its cheapest form. Over two kinds of text, each at
// 1024, 4096, 16384 and 32767 lines: a generated one (entries of four lines)
// and, where Debian's dictd databases are installed, what vevireri-import
// --all foldoc vera jargon makes, cut at the end of an entry.
// - start to exit with a search for the first, a middle and the last
//   headword (the index gives its line and the text is passed over up to
//   it), the last abbreviation (the index pass finds nothing, the
//   abbreviation pass reads up to it) and a miss (both passes read
//   everything, and the miss is added to add.dic); goal: each at most grep
//   -i's time. The door runs on the virtual clock at 10000 times the real
//   one, so that the miss's pause of 200 ms (there for the caller to read the
//   line) does not stand in for work;
// - start to exit with no search (the menu, then 4): the session's start,
//   which should not grow with the text;
// - the growth a line of each, from the smallest text to the largest;
// - with valgrind on the PATH, the instructions a line of the two ways the
//   text is passed over at the limit: up to a line the index names (goal: at
//   most 60) and up to the first line that begins with a prefix;
// - the memory of a door holding the 32767-line dictionary, at the "Press Q"
//   prompt after a search, beside one holding the sample (goal: under 2 MiB
//   more).
// The door's binary may be given as the first argument (to measure another build).
#include <signal.h>

#include <thread>

#include "bench/bench_dictionary_common.h"
#include "bench/program_path.h"

static std::string Door = VEVIRERI_BIN;

// The keys for the door's local keyboard, waiting in its FIFO before it starts.
static int KeysFifo(const std::string& dir, const std::string& keys) {
  std::string path = dir + "keys";
  unlink(path.c_str());
  mkfifo(path.c_str(), 0600);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (write(fd, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) std::perror("keys");
  return fd;
}

// The virtual clock runs 10000 times as fast as the real one: the session's
// 45 minutes are 0.27 s of real time, far more than a session takes here.
static std::vector<std::string> SessionEnv(const std::string& dir, bool fast_clock = true) {
  std::vector<std::string> env = {"DOORPC_CONSOLE=none", "DOORPC_KEYBOARD=" + dir + "keys",
                                  "DOORPC_VIDEO=" + dir + "video"};
  if (fast_clock) env.push_back("DOORPC_CLOCK=rate=10000");
  return env;
}

static double TimeSession(const std::string& dir, const std::string& keys) {
  int fifo = KeysFifo(dir, keys);
  double ms = TimeProcess({Door, "door.cfg"}, dir, SessionEnv(dir));
  close(fifo);
  return ms;
}

// A board whose dictionary is `text` as a maintenance run leaves it.
static std::string BoardWith(const std::string& text) {
  std::string dir = MakeBoardDir();
  WriteBytes(dir + "dict/comms.dic", text);
  TimeProcess({Door, "door.cfg", "MAINT"}, dir, DoorEnv());
  return dir;
}

// ---- the texts ----------------------------------------------------------------------------

// The lines of a text whose lines end in CR LF, without their ends.
static std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

static bool Starts(const std::string& line, char mark) { return !line.empty() && line[0] == mark; }

// A word grep takes as itself and the door as the caller typed it: capitals,
// digits, blanks and hyphens, at least `least` of them (a word of two letters
// is in many lines of any text, and grep would stop at the first of them
// where it stops at a match).
static bool Plain(const std::string& word, size_t least) {
  if (word.size() < least || word.size() > 40 || word[0] == ' ' || word[0] == '-') return false;
  for (char c : word)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-')) return false;
  return true;
}

struct Search {
  std::string name, word;  // the word as the caller types it, and as grep is given it
  bool found;
  int pauses;  // the entry's pauses for a key, one for every 16 rows of text
};

// The pauses of the entry shown from line index `from` up to the next headword line.
static int Pauses(const std::vector<std::string>& lines, size_t from) {
  int rows = 0;
  for (size_t i = from; i < lines.size() && !Starts(lines[i], '^'); ++i) rows += !Starts(lines[i], '*');
  return rows / 16;
}

// The headword line of a plain word of six characters or more nearest to `at`
// (at or after it; the last such line for `at` past them all), as a search for it.
static Search HeadwordSearch(const std::string& name, const std::vector<std::string>& lines, size_t at) {
  size_t found = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (Starts(lines[i], '^') && Plain(lines[i].substr(1), 6)) {
      found = i;
      if (i >= at) break;
    }
  return {name, lines[found].substr(1), true, Pauses(lines, found + 1)};
}

// The last abbreviation line the abbreviation pass reaches only there: no
// keyword and no abbreviation line before it begins with its word.
static Search AbbreviationSearch(const std::vector<std::string>& lines) {
  for (size_t i = lines.size(); i-- > 0;) {
    if (!Starts(lines[i], '*') || !Plain(lines[i].substr(1), 3)) continue;
    const std::string word = lines[i].substr(1);
    bool earlier = false;
    for (size_t j = 0; j < i && !earlier; ++j)
      earlier =
          (Starts(lines[j], '*') || Starts(lines[j], '^')) && lines[j].compare(1, word.size(), word) == 0;
    for (size_t j = i + 1; j < lines.size() && !earlier; ++j)
      earlier = Starts(lines[j], '^') && lines[j].compare(1, word.size(), word) == 0;
    if (!earlier) return {"abbreviation, last one", word, true, Pauses(lines, i + 1)};
  }
  return {"abbreviation, last one", "NONE", false, 0};
}

static std::vector<Search> Searches(const std::string& dir) {
  std::vector<std::string> lines = Lines(ReadBytes(dir + "dict/comms.dic"));
  return {HeadwordSearch("first headword", lines, 0),
          HeadwordSearch("middle headword", lines, lines.size() / 2),
          HeadwordSearch("last headword", lines, lines.size()),
          AbbreviationSearch(lines),
          {"miss", "NO SUCH WORD", false, 0}};
}

static std::string Keys(const Search& search) {
  return "2" + search.word + "\r" + (search.found ? std::string(search.pauses + 1, 'Q') : "") + "4";
}

constexpr int kSizes[] = {1024, 4096, 16384, 32767};

// The dictionaries Debian packages for dictd, every entry imported
// (vevireri-import --all foldoc vera jargon stops at the limit), or empty
// where they are not installed.
static std::string ImportedText() {
  for (const char* name : {"foldoc", "vera", "jargon"})
    if (!std::filesystem::exists(std::string("/usr/share/dictd/") + name + ".dict.dz")) return "";
  std::string dir = MakeBoardDir();
  TimeProcess({IMPORT_BIN, "--all", "--no-backup", "dict", "foldoc", "vera", "jargon"}, dir, {},
              dir + "import.out", 3);
  std::string text = ReadBytes(dir + "dict/comms.dic");
  std::filesystem::remove_all(dir);
  return text;
}

// The text up to the end of the last entry that ends within `most` lines.
static std::string CutToLines(const std::string& text, int most) {
  std::vector<std::string> lines = Lines(text);
  size_t end = std::min(lines.size(), static_cast<size_t>(most));
  if (end < lines.size())
    while (end > 0 && !Starts(lines[end], '^')) --end;
  std::string cut;
  for (size_t i = 0; i < end; ++i) cut += lines[i] + "\r\n";
  return cut;
}

// ---- the timing -----------------------------------------------------------------------------

static const char* const kSearchNames[] = {"first headword", "middle headword", "last headword",
                                           "abbreviation, last one", "miss"};

// The locale grep runs in, as the environment sets it: a caller of grep gets that one.
static std::string Locale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return "C";
}

// The texts are code page 437, not UTF-8: in a UTF-8 locale grep takes the
// imported one for binary data and stops at its first match. In the C locale
// it reads every text as bytes, as the door does, and folds case fastest: the
// last grep of each row, for reference.
static const std::vector<std::string> kCLocale = {"LC_ALL=C"};

// The texts of each size, `make(lines)`, searched five ways beside grep -i.
template <typename Make>
static bool Timing(const char* what, Make make) {
  const int kPairs = 41;
  std::printf(
      "\n%s: whole processes, median of %d interleaved pairs (the ratio: the median of the pairs' ratios)\n",
      what, kPairs);
  std::printf("%-6s %-24s %9s %11s %6s %11s %6s %11s %6s  %s\n", "lines", "session", "door", "grep -i",
              "ratio", "grep -i", "ratio", "grep -i", "ratio", "word");
  std::printf("%-6s %-24s %9s %11s %6s %11s %6s %11s %6s\n", "", "", "", "to a file", "", "to null", "",
              "C, null", "");
  bool met = true;
  std::vector<std::vector<double>> door_ms(5), grep_ms(5);
  std::vector<int> sizes;
  for (int lines : kSizes) {
    std::string text = make(lines);
    std::string dir = BoardWith(text);
    int real_lines = static_cast<int>(Lines(ReadBytes(dir + "dict/comms.dic")).size());
    sizes.push_back(real_lines);
    std::vector<double> start;
    for (int pair = 0; pair < kPairs; ++pair) start.push_back(TimeSession(dir, "4"));
    std::printf("%-6d %-24s %6.2f ms\n", real_lines, "no search (menu, 4)", Median(start));
    std::vector<Search> searches = Searches(dir);
    for (size_t s = 0; s < searches.size(); ++s) {
      std::vector<double> ours, peer, quiet, bytes;  // bytes: grep in the C locale
      std::vector<double> peer_ratio, quiet_ratio, bytes_ratio;
      std::vector<std::string> grep = {"grep", "-i", searches[s].word, "dict/comms.dic"};
      int grep_exit = searches[s].found ? 0 : 1;
      for (int pair = 0; pair < kPairs; ++pair) {
        double a = TimeSession(dir, Keys(searches[s]));
        double b = TimeProcess(grep, dir, {}, dir + "grep.out", grep_exit);
        double c = TimeProcess(grep, dir, {}, "/dev/null", grep_exit);
        double d = TimeProcess(grep, dir, kCLocale, "/dev/null", grep_exit);
        ours.push_back(a);
        peer.push_back(b);
        quiet.push_back(c);
        bytes.push_back(d);
        peer_ratio.push_back(a / b);
        quiet_ratio.push_back(a / c);
        bytes_ratio.push_back(a / d);
      }
      double r = Median(peer_ratio), q = Median(quiet_ratio);
      met = met && r <= 1.0 && q <= 1.0;
      door_ms[s].push_back(Median(ours));
      grep_ms[s].push_back(Median(peer));
      std::printf("%-6s %-24s %6.2f ms %8.2f ms %6.2f %8.2f ms %6.2f %8.2f ms %6.2f  %s\n", "",
                  searches[s].name.c_str(), Median(ours), Median(peer), r, Median(quiet), q, Median(bytes),
                  Median(bytes_ratio), searches[s].word.substr(0, 20).c_str());
    }
    std::filesystem::remove_all(dir);
  }
  std::printf(
      "goal: each search at most 1.0 times grep -i in the locale %s, to a file and to null, at every size: "
      "%s\n",
      Locale().c_str(), met ? "met" : "NOT met");
  // The growth a line: from the smallest text to the largest, over the lines between.
  double span = sizes.back() - sizes.front();
  std::printf("growth a line, %d to %d lines        door      grep -i (to a file)\n", sizes.front(),
              sizes.back());
  for (size_t s = 0; s < 5; ++s)
    std::printf("  %-34s %6.1f ns %9.1f ns\n", kSearchNames[s],
                (door_ms[s].back() - door_ms[s].front()) / span * 1e6,
                (grep_ms[s].back() - grep_ms[s].front()) / span * 1e6);
  return met;
}

// ---- instructions a line ---------------------------------------------------------------

// The instructions callgrind counts inside `functions` over a session with
// `keys`, on the real clock (a session under callgrind takes seconds).
static double InstructionsIn(const std::string& dir, const std::vector<std::string>& functions,
                             const std::string& keys) {
  std::string out = dir + "callgrind.out";
  int fifo = KeysFifo(dir, keys);
  std::vector<std::string> argv = {"valgrind", "--tool=callgrind", "--log-file=/dev/null",
                                   "--callgrind-out-file=" + out};
  for (const std::string& function : functions) argv.push_back("--toggle-collect=" + function);
  argv.insert(argv.end(), {Door, "door.cfg"});
  TimeProcess(argv, dir, SessionEnv(dir, false));
  close(fifo);
  std::string profile = ReadBytes(out);
  size_t at = profile.find("\nsummary: ");
  std::filesystem::remove(out);
  return at == std::string::npos ? 0 : std::strtod(profile.c_str() + at + 10, nullptr);
}

// The number (from 1) of the first line that is `line`.
static size_t NumberOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin()) + 1;
}

static void InstructionsALine(const char* what, const std::string& text) {
  std::string dir = BoardWith(text);
  std::vector<std::string> lines = Lines(ReadBytes(dir + "dict/comms.dic"));
  std::vector<Search> searches = Searches(dir);
  const Search& last = searches[2];
  const Search& abbreviation = searches[3];
  // A door that reads the lines before the entry one by one does it in DictNextLine.
  double skip = InstructionsIn(dir, {"DoorTextSkipLines*", "DictNextLine*"}, Keys(last));
  double scan = InstructionsIn(dir, {"DoorTextSkipToLineOf*"}, Keys(abbreviation));
  double skip_a_line = skip / static_cast<double>(NumberOf(lines, "^" + last.word));
  double scan_a_line = scan / static_cast<double>(NumberOf(lines, "*" + abbreviation.word));
  std::printf("%-22s up to the line the index names (the last headword) %6.1f  goal at most 60: %s\n", what,
              skip_a_line, skip_a_line <= 60 ? "met" : "NOT met");
  std::printf("%-22s up to the last abbreviation (the abbreviation pass) %5.1f\n", "", scan_a_line);
  std::filesystem::remove_all(dir);
}

// ---- memory ----------------------------------------------------------------------------

static bool ScreenShows(const std::string& dir, const std::string& text) {
  std::string cells = ReadBytes(dir + "video"), chars;
  for (size_t i = 0; i < cells.size(); i += 2) chars += cells[i];
  return chars.find(text) != std::string::npos;
}

static long Kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string name;
  long value = 0;
  while (in >> name) {
    if (name == field) {
      in >> value;
      return value;
    }
  }
  return -1;
}

struct Memory {
  long rss, pss;
};

// The door at the "Press Q" prompt after the search `keys`.
static Memory MemoryAtPrompt(const std::string& dir, const std::string& keys) {
  int fifo = KeysFifo(dir, keys);
  pid_t pid = Spawn({Door, "door.cfg"}, dir, SessionEnv(dir, false));
  double start = NowMs();
  while (!ScreenShows(dir, "Press \"Q\" to continue") && NowMs() - start < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Memory memory = {Kib(pid, "Rss:"), Kib(pid, "Pss:")};
  if (write(fifo, "Q4", 2) != 2) std::perror("keys");
  WaitExit(pid);
  close(fifo);
  return memory;
}

static void Memories() {
  std::string sample = MakeBoardDir();
  for (const char* name : {"comms.dic", "commsdic.fil"})
    WriteBytes(sample + "dict/" + name, ReadBytes(std::string(SOURCE_DIR) + "/sample/dict/" + name));
  std::string limit = BoardWith(LimitText(8192));
  Memory small = MemoryAtPrompt(sample, "2modem\r");
  Memory big = MemoryAtPrompt(limit, "2qq last\r");
  std::printf("\nmemory at the \"Press Q\" prompt after a search     RSS          PSS\n");
  std::printf("%-46s %7ld KiB  %7ld KiB\n", "sample dictionary (search MODEM)", small.rss, small.pss);
  std::printf("%-46s %7ld KiB  %7ld KiB\n", "32767 lines (abbreviation on the last line)", big.rss, big.pss);
  long more = std::max(big.rss - small.rss, big.pss - small.pss);
  std::printf("%-46s %7ld KiB  %7ld KiB   goal under 2048 KiB more: %s\n", "difference", big.rss - small.rss,
              big.pss - small.pss, more < 2048 ? "met" : "NOT met");
  std::filesystem::remove_all(sample);
  std::filesystem::remove_all(limit);
}

int main(int argc, char** argv) {
  if (argc > 1) Door = bench::ProgramPath(argv[1]);
  auto generated = [](int lines) { return LimitText(lines / 4, lines); };
  bool met = Timing("generated text (entries of 4 lines of 68 characters)", generated);
  std::string imported = ImportedText();
  if (imported.empty()) {
    std::printf("\nDebian's foldoc, vera and jargon for dictd are not installed: no imported text\n");
  } else {
    auto cut = [&imported](int lines) { return CutToLines(imported, lines); };
    met =
        Timing("imported text (vevireri-import --all foldoc vera jargon, cut at an entry's end)", cut) && met;
  }
  if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
    std::printf("\nvalgrind is not on the PATH: no instructions a line\n");
  } else {
    std::printf("\ninstructions a line at the limit (callgrind)\n");
    InstructionsALine("generated text", LimitText(kSizes[3] / 4, kSizes[3]));
    if (!imported.empty()) InstructionsALine("imported text", CutToLines(imported, kSizes[3]));
  }
  Memories();
  std::printf("\nsearches at most 1.0 times grep -i everywhere: %s\n", met ? "met" : "NOT met");
  return 0;
}
