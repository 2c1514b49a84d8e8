// What a door waiting for a key costs: CPU while it waits, and the time from
// a key's arrival to its effect on the screen. Beside it, the same figures for
// a plain blocking read() loop on the same kind of FIFO, measured in this run.
//
// Goals: under 10 ms of CPU in 10 s of waiting (0.1 % of a core), and under
// 2 ms from key to screen.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/dictionary.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long run_ns = 0;
  in >> run_ns;
  return run_ns / 1e6;
}

struct Figures {
  double cpu_ms_in_10s;
  double median_ms, worst_ms;
};

// The watched process: its key FIFO and its screen (a shared 4000-byte file).
struct Subject {
  pid_t pid;
  int keys;
  const volatile uint8_t* screen;
};

void Write(int fd, const std::string& bytes) {
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::perror("write");
}

// Sends `key` and spins until the screen differs from how it was.
double KeyToScreenMs(const Subject& s, const std::string& key) {
  std::vector<uint8_t> before(s.screen, s.screen + 4000);
  auto sent = Clock::now();
  Write(s.keys, key);
  for (;;) {
    if (std::memcmp(before.data(), const_cast<const uint8_t*>(s.screen), 4000) != 0)
      return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (Clock::now() - sent > std::chrono::seconds(2)) return 2000;
  }
}

Figures Measure(const Subject& s, const std::vector<std::string>& keys) {
  Figures f;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // settled into its wait
  double cpu0 = CpuMs(s.pid);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  f.cpu_ms_in_10s = CpuMs(s.pid) - cpu0;
  std::vector<double> latencies;
  for (int i = 0; i < 100; ++i) {
    latencies.push_back(KeyToScreenMs(s, keys[i % keys.size()]));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // back into the idle sleep
  }
  std::sort(latencies.begin(), latencies.end());
  f.median_ms = latencies[latencies.size() / 2];
  f.worst_ms = latencies.back();
  return f;
}

const volatile uint8_t* MapScreen(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0 || ftruncate(fd, 4000) != 0) std::exit(1);
  void* map = mmap(nullptr, 4000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return static_cast<const volatile uint8_t*>(map);
}

// The peer: blocks in read() on its FIFO and writes every byte to its screen.
pid_t StartReadLoop(const std::string& fifo, const std::string& screen) {
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(fifo.c_str(), O_RDONLY);
    uint8_t* cells = const_cast<uint8_t*>(MapScreen(screen));
    uint8_t c;
    int at = 0;
    while (read(in, &c, 1) == 1) {
      cells[at] = c;
      at = (at + 2) % 4000;
    }
    _exit(0);
  }
  return pid;
}

pid_t StartDoor(const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("DOORPC_CONSOLE", "none", 1);
    setenv("DOORPC_VIDEO", (dir + "/video").c_str(), 1);
    setenv("DOORPC_KEYBOARD", (dir + "/keys").c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execl(VEVIRERI_BIN, VEVIRERI_BIN, "door.cfg", "/L", nullptr);
    _exit(127);
  }
  return pid;
}

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void Print(const char* who, const Figures& f) {
  std::printf("%-26s %10.2f ms (%.3f %%) %12.3f ms %10.3f ms\n", who, f.cpu_ms_in_10s, f.cpu_ms_in_10s / 100.0,
              f.median_ms, f.worst_ms);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench-idle-XXXXXX";
  std::string dir = mkdtemp(pattern);
  mkdir((dir + "/dict").c_str(), 0700);
  WriteText(dir + "/door.cfg", "GAP\r\ndrop\r\nBench Board\r\nSysop\r\n0\r\n\r\ndict\r\n");
  WriteText(dir + "/dict/comms.dic", "^MODEM\r\n");
  WriteText(dir + "/dict/commsdic.fil", EncodeIndex({IndexRecord()}));
  mkfifo((dir + "/keys").c_str(), 0600);
  mkfifo((dir + "/peer-keys").c_str(), 0600);

  Subject door{StartDoor(dir), -1, nullptr};
  door.keys = open((dir + "/keys").c_str(), O_WRONLY);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  door.screen = MapScreen(dir + "/video");
  Write(door.keys, "Bench\r");
  // F6 and F7 redraw the status line at once: the key's effect on the screen.
  Figures door_figures = Measure(door, {std::string("\0\x40", 2), std::string("\0\x41", 2)});

  Subject peer{StartReadLoop(dir + "/peer-keys", dir + "/peer-video"), -1, nullptr};
  peer.keys = open((dir + "/peer-keys").c_str(), O_WRONLY);
  peer.screen = MapScreen(dir + "/peer-video");
  Figures peer_figures = Measure(peer, {"a", "b"});

  std::printf("%-26s %24s %15s %13s\n", "", "CPU while waiting 10 s", "key->screen med", "worst");
  Print("vevireri in DoorGetKey", door_figures);
  Print("plain read() loop", peer_figures);
  std::printf("goal: CPU under 10 ms in 10 s: %s; key to screen under 2 ms: %s\n",
              door_figures.cpu_ms_in_10s < 10 ? "met" : "NOT met", door_figures.median_ms < 2 ? "met" : "NOT met");

  kill(door.pid, SIGTERM);
  kill(peer.pid, SIGTERM);
  waitpid(door.pid, nullptr, 0);
  waitpid(peer.pid, nullptr, 0);
  std::string cleanup = "rm -rf '" + dir + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
