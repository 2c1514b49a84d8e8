// Idle: 256 doors (a board's most nodes) waiting at the main menu, each on its
// own socket, with the default multitasker host; their CPU time together over
// 10 s and their memory together (the proportional set size, PSS, of each from
// /proc/PID/smaps_rollup, summed). Beside them, 256 `cat` processes blocked in
// read() on 256 sockets, measured the same way in this run.
//
// Goals: the 256 doors together under 5 % of one core and under 128 MiB PSS.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <thread>

#include "bench/remote_board.h"

namespace {

using namespace bench;

constexpr int kDoors = 256;
constexpr int kSeconds = 10;

struct Node {
  pid_t pid;
  int caller;
};

double TotalCpuMs(const std::vector<Node>& nodes) {
  double total = 0;
  for (const Node& n : nodes) total += CpuMs(n.pid);
  return total;
}

// Proportional set size in KiB: shared pages count in part for each process that maps them.
double PssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string word;
  while (in >> word)
    if (word == "Pss:") {
      double kib = 0;
      in >> kib;
      return kib;
    }
  return 0;
}

double TotalPssMiB(const std::vector<Node>& nodes) {
  double total = 0;
  for (const Node& n : nodes) total += PssKiB(n.pid);
  return total / 1024;
}

double CpuShare(const std::vector<Node>& nodes) {
  double before = TotalCpuMs(nodes);
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  return (TotalCpuMs(nodes) - before) / (kSeconds * 10.0);  // percent of one core
}

void Stop(std::vector<Node>& nodes) {
  for (Node& n : nodes) kill(n.pid, SIGTERM);
  for (Node& n : nodes) {
    waitpid(n.pid, nullptr, 0);
    close(n.caller);
  }
}

}  // namespace

int main(int argc, char** argv) {
  TakeDoorArgument(argc, argv);
  rlimit files{4096, 4096};
  setrlimit(RLIMIT_NOFILE, &files);
  std::string dir = MakeBoard();

  std::vector<Node> doors;
  for (int i = 0; i < kDoors; ++i) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
      int line = dup(fds[1]);  // without close-on-exec: the door's line
      ExecDoor(dir, line);
    }
    close(fds[1]);
    doors.push_back({pid, fds[0]});
  }
  int at_menu = 0;
  for (Node& n : doors) {
    std::string seen;
    if (ReadUntil(n.caller, seen, kPrompt, 0, 30000)) ++at_menu;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settled into their waits
  double door_share = CpuShare(doors);
  double door_pss = TotalPssMiB(doors);

  std::vector<Node> peers;
  for (int i = 0; i < kDoors; ++i) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(fds[1], 0);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execlp("cat", "cat", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    peers.push_back({pid, fds[0]});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double peer_share = CpuShare(peers);
  double peer_pss = TotalPssMiB(peers);

  std::printf("%d processes waiting %d s, each on its own socket  CPU, %% of one core  PSS together\n",
              kDoors, kSeconds);
  std::printf("%-48s %10.2f %%  %10.1f MiB  (%d of %d at the menu)\n",
              "vevireri at the main menu (DOORPC_HOST default)", door_share, door_pss, at_menu, kDoors);
  std::printf("%-48s %10.2f %%  %10.1f MiB\n", "cat blocked in read()", peer_share, peer_pss);
  std::printf("goal: the doors together under 5 %% of one core: %s; under 128 MiB PSS: %s\n",
              door_share < 5 && at_menu == kDoors ? "met" : "NOT met", door_pss < 128 ? "met" : "NOT met");
  Stop(doors);
  Stop(peers);
  RemoveBoard(dir);
  return 0;
}
