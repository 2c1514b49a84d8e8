// A telnet caller who sends IAC DO ECHO / IAC DONT ECHO without pause and
// never reads, for 10 s at the main menu: the door's resident memory before
// and after, its CPU time and the bytes it took from the caller; beside the
// same door with a caller who sends nothing for those 10 s, in the same run.
//
// Goal: the door's memory stays flat (within 1 MiB of its peer's), and it
// sleeps (CPU time within 0.1 s of its peer's), since it takes no more from a
// caller who does not read its answers.
//
// Usage: bench_telnet_flood [DOOR_BINARY [SECONDS]]
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "bench/remote_board.h"

namespace {

using namespace bench;

const char* Door = VEVIRERI_BIN;

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string row; std::getline(in, row);)
    if (row.compare(0, 6, "VmRSS:") == 0) return std::atol(row.c_str() + 6);
  return -1;
}

struct Figures {
  long rss_before_kb = 0, rss_after_kb = 0;
  double cpu_s = 0;
  size_t taken =
      0;  // bytes the caller could hand over (the kernel's buffers hold what the door does not take)
};

Figures Run(const std::string& dir, bool flood, double seconds) {
  int line[2];
  LoopbackPair(line);
  pid_t door = fork();
  if (door == 0) {
    close(line[0]);
    setenv("DOORPC_COM1", ("fd:" + std::to_string(line[1]) + ",telnet").c_str(), 1);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("DOORPC_CONSOLE", "none", 1);
    setenv("DOORPC_LOG", "none", 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execl(Door, Door, "door.cfg", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(line[1]);
  std::string seen;
  if (!ReadUntil(line[0], seen, kPrompt)) std::exit(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Figures f;
  f.rss_before_kb = RssKb(door);
  double cpu_before = CpuMs(door);
  fcntl(line[0], F_SETFL, O_NONBLOCK);
  std::string pairs;
  for (int i = 0; i < 1000; ++i) pairs += "\xff\xfd\x01\xff\xfe\x01";
  auto start = Clock::now();
  while (MsSince(start) < seconds * 1000) {
    ssize_t n = flood ? write(line[0], pairs.data(), pairs.size()) : -1;
    if (n > 0)
      f.taken += static_cast<size_t>(n);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  f.rss_after_kb = RssKb(door);
  f.cpu_s = (CpuMs(door) - cpu_before) / 1000;
  kill(door, SIGKILL);
  waitpid(door, nullptr, 0);
  close(line[0]);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) Door = argv[1];
  double seconds = argc > 2 ? std::atof(argv[2]) : 10;
  std::string dir = MakeBoard();
  Figures flood = Run(dir, true, seconds);
  Figures quiet = Run(dir, false, seconds);
  std::printf("%-44s %12s %12s %10s %14s\n", "the door at the main menu, telnet line", "RSS before",
              "RSS after", "CPU s", "bytes sent");
  auto row = [](const char* what, const Figures& f) {
    std::printf("%-44s %9ld kB %9ld kB %10.2f %14zu\n", what, f.rss_before_kb, f.rss_after_kb, f.cpu_s,
                f.taken);
  };
  row("DO ECHO / DONT ECHO flood, never read", flood);
  row("a caller who sends nothing", quiet);
  bool flat = flood.rss_after_kb - flood.rss_before_kb <= quiet.rss_after_kb - quiet.rss_before_kb + 1024;
  bool sleeps = flood.cpu_s <= quiet.cpu_s + 0.1;
  std::printf("goal: memory flat beside the quiet caller's: %s; sleeps as the quiet caller's door does: %s\n",
              flat ? "met" : "NOT met", sleeps ? "met" : "NOT met");
  RemoveBoard(dir);
  return 0;
}
