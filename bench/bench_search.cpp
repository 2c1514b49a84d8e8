// A caller's session as whole processes, beside grep -c over the same
// comms.dic, both started alike (fork, exec, no shell) in interleaved pairs:
// - start to exit with the worst search (an abbreviation on the text's last
//   line: the index pass finds nothing, the abbreviation pass reads every
//   line), goal at most grep -c's time at 32767 lines;
// - start to exit with no search (the menu, then 4): the session's start,
//   which should not grow with the text;
// - the memory of a door holding the 32767-line dictionary, at the "Press Q"
//   prompt after that search, beside one holding the sample (goal: under
//   2 MiB more).
// The door's binary may be given as the first argument (to measure another build).
#include <signal.h>

#include <thread>

#include "bench/bench_dictionary_common.h"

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

static std::vector<std::string> SessionEnv(const std::string& dir) {
  return {"DOORPC_CONSOLE=none", "DOORPC_KEYBOARD=" + dir + "keys", "DOORPC_VIDEO=" + dir + "video"};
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

static const std::string kWorstSearch = "2qq last\rQ4";

static void Timing() {
  const int kPairs = 15;
  std::printf("whole processes, median of %d interleaved pairs\n", kPairs);
  std::printf("%-28s %14s %14s %14s %7s\n", "comms.dic", "session, no", "session,", "grep -c", "ratio");
  std::printf("%-28s %14s %14s %14s %7s\n", "", "search", "worst search", "", "");
  for (int lines : {1024, 4096, 16384, 32767}) {
    std::string dir = BoardWith(LimitText(lines / 4, lines));
    std::vector<double> start, session, peer;
    for (int pair = 0; pair < kPairs; ++pair) {
      start.push_back(TimeSession(dir, "4"));
      session.push_back(TimeSession(dir, kWorstSearch));
      peer.push_back(TimeProcess({"grep", "-c", "QQ LAST", "dict/comms.dic"}, dir));
    }
    double ratio = Median(session) / Median(peer);
    std::printf("%-28s %11.2f ms %11.2f ms %11.2f ms %7.2f", (std::to_string(lines) + " lines").c_str(),
                Median(start), Median(session), Median(peer), ratio);
    if (lines == 32767) std::printf("   goal <= 1.0: %s", ratio <= 1.0 ? "met" : "NOT met");
    std::printf("\n");
    std::filesystem::remove_all(dir);
  }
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
  pid_t pid = Spawn({Door, "door.cfg"}, dir, SessionEnv(dir));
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
  if (argc > 1) Door = argv[1];
  Timing();
  Memories();
  return 0;
}
