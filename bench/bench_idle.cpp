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
#include "bench/door_idle.h"

namespace {

using namespace idle;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) IdleDoorProgram = argv[1];
  char pattern[] = "/tmp/bench-idle-XXXXXX";
  std::string dir = mkdtemp(pattern);
  MakeLocalBoard(dir);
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

  std::printf("%-34s %24s %15s %13s\n", "", "CPU while waiting 10 s", "key->screen med", "worst");
  Print("vevireri in DoorGetKey", door_figures);
  Print("plain read() loop", peer_figures);
  std::printf("goal: CPU under 10 ms in 10 s: %s; key to screen under 2 ms: %s\n",
              door_figures.cpu_ms_in_10s < 10 ? "met" : "NOT met",
              door_figures.median_ms < 2 ? "met" : "NOT met");

  kill(door.pid, SIGTERM);
  kill(peer.pid, SIGTERM);
  waitpid(door.pid, nullptr, 0);
  waitpid(peer.pid, nullptr, 0);
  std::string cleanup = "rm -rf '" + dir + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
