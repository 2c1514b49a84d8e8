// The user instructions of an idle wake-up: a local door waiting at its main
// menu with the default host (whose time-slice release sleeps until input or
// the next second), run by callgrind, its counters zeroed a few seconds after
// the menu and read 10, 20 and 60 s later (a door each), divided by the sleeps
// it woke from in that time; beside the same figure of another build's door
// when one is named (bench_idle_instructions [DOOR [OTHER_DOOR]]). The count
// does not depend on the machine's load, where the CPU time of bench_idle
// does. Needs valgrind and callgrind_control on the PATH. With
// BENCH_KEEP_PROFILES=DIR set, each profile is kept in DIR for
// callgrind_annotate.
//
// Goal: at most 1,500 instructions a wake-up, over any of the waits.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench/door_idle.h"
#include "bench/program_path.h"

namespace {

using namespace idle;

const char* Door = VEVIRERI_BIN;
constexpr int kWaits[] = {10, 20, 60};

struct Wakeups {
  double instructions = 0;
  long sleeps = 0;  // calls of ppoll() in the window
  bool ok = false;
};

// The total, and the calls of ppoll(): callgrind names a function once, as
// "fn=(N) ppoll" or "cfn=(N) ppoll", and after that by its number alone; a
// call's count follows its "cfn=" line as "calls=COUNT ...".
Wakeups ReadProfile(const std::string& path) {
  Wakeups w;
  std::ifstream in(path);
  std::string line, ppoll_id;
  bool to_ppoll = false;
  while (std::getline(in, line)) {
    if (line.compare(0, 9, "summary: ") == 0) w.instructions = std::strtod(line.c_str() + 9, nullptr);
    bool names_callee = line.compare(0, 4, "cfn=") == 0;
    if (names_callee || line.compare(0, 3, "fn=") == 0) {
      size_t open = line.find('(');
      std::string id = line.substr(open, line.find(')') - open + 1);
      if (ppoll_id.empty() && line.size() > 6 && line.compare(line.size() - 6, 6, " ppoll") == 0)
        ppoll_id = id;
      to_ppoll = names_callee && !ppoll_id.empty() && id == ppoll_id;
    } else if (to_ppoll && line.compare(0, 6, "calls=") == 0) {
      w.sleeps += std::strtol(line.c_str() + 6, nullptr, 10);
      to_ppoll = false;
    }
  }
  return w;
}

Wakeups Measure(const char* door, const std::string& tag, int seconds) {
  char pattern[] = "/tmp/bench-idle-instr-XXXXXX";
  std::string dir = mkdtemp(pattern);
  MakeLocalBoard(dir);
  std::string out = dir + "/callgrind." + tag;
  IdleDoorProgram = door;
  // A dump on request adds ".1" to the file's name.
  pid_t pid = StartDoor(dir, {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out + ".%p"});
  int keys = open((dir + "/keys").c_str(), O_WRONLY);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  if (write(keys, "Bench\r", 6) != 6) std::perror("write");
  std::this_thread::sleep_for(std::chrono::seconds(3));  // at the menu, settled into its wait
  std::string control = "callgrind_control ";
  std::string zero = control + "-z " + std::to_string(pid) + " >/dev/null 2>&1";
  std::string dump = control + "-d " + std::to_string(pid) + " >/dev/null 2>&1";
  bool ok = std::system(zero.c_str()) == 0;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  ok = std::system(dump.c_str()) == 0 && ok;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(keys);
  Wakeups w = ReadProfile(out + "." + std::to_string(pid) + ".1");
  w.ok = ok && w.instructions > 0 && w.sleeps > 0;
  if (const char* keep = std::getenv("BENCH_KEEP_PROFILES")) {
    std::string copy = "cp '" + out + "." + std::to_string(pid) + ".1' '" + keep + "/callgrind." + tag + "." +
                       std::to_string(seconds) + "s' 2>/dev/null";
    if (std::system(copy.c_str()) != 0) std::perror("cp");
  }
  std::string cleanup = "rm -rf '" + dir + "'";
  if (std::system(cleanup.c_str()) != 0) std::perror("rm");
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) Door = bench::ProgramPath(argv[1]);
  const char* other = bench::ProgramPath(argc > 2 ? argv[2] : nullptr);
  if (std::system("valgrind --version >/dev/null 2>&1 && command -v callgrind_control >/dev/null") != 0) {
    std::printf("valgrind or callgrind_control is not on the PATH: no instruction counts\n");
    return 0;
  }
  auto row = [](const char* who, int seconds, const Wakeups& w) {
    std::printf("%-20s %6d s %14.0f %8ld %14.0f\n", who, seconds, w.instructions, w.sleeps,
                w.instructions / w.sleeps);
  };
  std::printf("a local door at its menu under callgrind\n");
  std::printf("%-20s %8s %14s %8s %14s\n", "", "wait", "instructions", "sleeps", "a wake-up");
  double worst = 0;
  for (int seconds : kWaits) {
    Wakeups door = Measure(Door, "door", seconds);
    Wakeups peer;
    if (other) peer = Measure(other, "other", seconds);
    if (!door.ok || (other && !peer.ok)) {
      std::printf("a door under callgrind could not be measured\n");
      return 1;
    }
    row("vevireri", seconds, door);
    if (other) row("other build", seconds, peer);
    worst = std::max(worst, door.instructions / door.sleeps);
  }
  std::printf("goal: at most 1,500 instructions a wake-up over every wait (worst %.0f): %s\n", worst,
              worst <= 1500 ? "met" : "NOT met");
  return 0;
}
