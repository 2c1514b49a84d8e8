// Key to echo: a caller on a loopback TCP socket types into the door's
// keyword prompt (menu choice 2, DoorReadLine), one byte at a time, and waits
// for its echo. Beside it, the same round trip to a plain C echo loop
// (blocking read() and write()) on a loopback TCP socket, measured in this run.
//
// Goal: the door's median within 2 times the echo loop's, its 99th percentile under 1 ms.
#include <signal.h>
#include <sys/wait.h>

#include "bench/remote_board.h"

namespace {

using namespace bench;

constexpr int kRoundTrips = 2000;

// One byte out, its echo back; the keys alternate a letter and backspace so
// that the line never grows (each echoes as one byte: the letter, or BS).
std::vector<double> RoundTrips(int fd) {
  std::vector<double> ms;
  for (int i = 0; i < kRoundTrips; ++i) {
    char key = i % 2 ? '\b' : 'a';
    auto sent = Clock::now();
    Send(fd, std::string(1, key));
    char echo = 0;
    if (read(fd, &echo, 1) != 1 || echo != key) {
      std::fprintf(stderr, "round trip %d: no echo\n", i);
      std::exit(1);
    }
    ms.push_back(MsSince(sent));
  }
  return ms;
}

pid_t StartEchoLoop(int fd, int caller) {
  pid_t pid = fork();
  if (pid == 0) {
    close(caller);
    char c;
    while (read(fd, &c, 1) == 1)
      if (write(fd, &c, 1) != 1) break;
    _exit(0);
  }
  return pid;
}

void Print(const char* who, const std::vector<double>& ms) {
  std::printf("%-36s %10.1f us %10.1f us %10.1f us\n", who, Percentile(ms, 0.5) * 1000,
              Percentile(ms, 0.99) * 1000, Percentile(ms, 1.0) * 1000);
}

}  // namespace

int main(int argc, char** argv) {
  TakeDoorArgument(argc, argv);
  std::string dir = MakeBoard();

  int door_line[2];
  LoopbackPair(door_line);
  pid_t door = fork();
  if (door == 0) {
    close(door_line[0]);
    ExecDoor(dir, door_line[1]);
  }
  close(door_line[1]);
  std::string seen;
  if (!ReadUntil(door_line[0], seen, kPrompt)) return 1;
  Send(door_line[0], "2");
  if (!ReadUntil(door_line[0], seen, "Please Enter Key Word ", 0)) return 1;
  ReadUntil(door_line[0], seen, "\x01 settle", 0, 200);  // the rest of the prompt's bytes
  std::vector<double> door_ms = RoundTrips(door_line[0]);

  int peer_line[2];
  LoopbackPair(peer_line);
  pid_t peer = StartEchoLoop(peer_line[1], peer_line[0]);
  close(peer_line[1]);
  std::vector<double> peer_ms = RoundTrips(peer_line[0]);

  std::printf("%d round trips of one byte on loopback TCP   %13s %13s %13s\n", kRoundTrips, "median", "99th",
              "worst");
  Print("vevireri, DoorReadLine echo", door_ms);
  Print("plain C echo loop", peer_ms);
  double door_median = Percentile(door_ms, 0.5), peer_median = Percentile(peer_ms, 0.5);
  std::printf("goal: median within 2x the echo loop's (%.2fx): %s; 99th percentile under 1 ms: %s\n",
              door_median / peer_median, door_median <= 2 * peer_median ? "met" : "NOT met",
              Percentile(door_ms, 0.99) < 1.0 ? "met" : "NOT met");

  kill(door, SIGTERM);
  close(door_line[0]);
  close(peer_line[0]);
  int status = 0;
  waitpid(door, &status, 0);
  waitpid(peer, nullptr, 0);
  RemoveBoard(dir);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
