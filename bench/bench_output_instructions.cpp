// Instructions a byte of the framed entry BIG (about 81 KB on the line), counted
// by callgrind over the door's search (SearchDefinition: the keyword read, the
// frame and its 600 rows, the closing prompt), on a plain socket line, a utf8
// line and a telnet line; beside the same figures of another build's door when
// one is named (bench_output_instructions [DOOR [OTHER_DOOR]]). The counts do
// not depend on the machine's load, so they stand where the times of
// bench_output are noisy. Needs valgrind on the PATH.
//
// Goals: at most 600 instructions a byte on the plain line; the utf8 and the
// telnet line at most 1.15 times the plain line's.
//
// DOORPC_BENCH_PROFILE=DIR keeps each run's callgrind file in DIR for
// callgrind_annotate, and the bytes the caller read (line.TAG), to compare builds.
#include <sys/wait.h>

#include <cstring>

#include "bench/remote_board.h"

namespace {

using namespace bench;

constexpr int kBursts = 3;

struct Count {
  double instructions = 0;  // in the search, all bursts
  size_t bytes = 0;         // of the bursts, first byte to last, as the caller reads them
  bool ok = false;
};

// The total of a callgrind output file ("summary: N" or "totals: N").
double CallgrindTotal(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  double total = 0;
  while (std::getline(in, line))
    if (line.compare(0, 9, "summary: ") == 0 || line.compare(0, 8, "totals: ") == 0)
      total = std::strtod(line.c_str() + line.find(' ') + 1, nullptr);
  return total;
}

// The raw telnet caller answers nothing: the door's offers need no reply for output to flow.
Count CountDoor(const char* door, const std::string& dir, const std::string& options,
                const std::string& tag) {
  int line[2];
  LoopbackPair(line);
  const char* keep = std::getenv("DOORPC_BENCH_PROFILE");
  std::string out = keep ? std::string(keep) + "/callgrind." + tag : dir + "/callgrind." + tag;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("DOORPC_CONSOLE", "none", 1);
    setenv("DOORPC_LOG", "none", 1);
    setenv("DOORPC_COM1", ("fd:" + std::to_string(line[1]) + options).c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::string out_arg = "--callgrind-out-file=" + out;
    execlp("valgrind", "valgrind", "--tool=callgrind", "--collect-atstart=no",
           "--toggle-collect=SearchDefinition*", out_arg.c_str(), door, "door.cfg",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(line[1]);
  Count c;
  std::string seen;
  if (!ReadUntil(line[0], seen, kPrompt, 0, 120000)) return c;
  const std::string first = "Searching definition of word BIG", last = "Press \"Q\" to continue";
  for (int i = 0; i < kBursts; ++i) {
    Send(line[0], "2");
    size_t from = seen.size();
    if (!ReadUntil(line[0], seen, "Please Enter Key Word ", from, 120000)) return c;
    from = seen.size();
    Send(line[0], "BIG\r" + std::string(kBigRows / 16 + 1, ' ') + "q");
    if (!ReadUntil(line[0], seen, kPrompt, from, 120000)) return c;
    size_t begin = seen.find(first, from);
    size_t end = seen.find(last, begin);
    if (begin == std::string::npos || end == std::string::npos) return c;
    c.bytes += end + last.size() - begin;
  }
  Send(line[0], "4");
  ReadUntil(line[0], seen, "Thanks for Using Dictionary", seen.size(), 120000);
  close(line[0]);
  if (keep) WriteText(std::string(keep) + "/line." + tag, seen);
  int status = 0;
  waitpid(pid, &status, 0);
  c.instructions = CallgrindTotal(out);
  c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && c.instructions > 0;
  return c;
}

struct Lines {
  Count plain, utf8, telnet;
};

Lines CountLines(const char* door, const std::string& dir, const std::string& tag) {
  return {CountDoor(door, dir, "", tag + ".plain"), CountDoor(door, dir, ",utf8", tag + ".utf8"),
          CountDoor(door, dir, ",telnet", tag + ".telnet")};
}

double PerByte(const Count& c) { return c.bytes ? c.instructions / c.bytes : 0; }

}  // namespace

int main(int argc, char** argv) {
  TakeDoorArgument(argc, argv);
  if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
    std::printf("valgrind is not on the PATH: no instruction counts\n");
    return 0;
  }
  std::string dir = MakeBoard();
  const char* other = ProgramPath(argc > 2 ? argv[2] : nullptr);
  Lines door = CountLines(DoorProgram, dir, "door");
  Lines peer;
  if (other) peer = CountLines(other, dir, "other");
  RemoveBoard(dir);
  if (!door.plain.ok || !door.utf8.ok || !door.telnet.ok ||
      (other && (!peer.plain.ok || !peer.utf8.ok || !peer.telnet.ok))) {
    std::printf("a door under callgrind did not finish its bursts\n");
    return 1;
  }
  std::printf("framed entry BIG, %d bursts, callgrind over the search\n", kBursts);
  std::printf("%-22s %10s %16s %10s", "line", "bytes", "instructions", "a byte");
  if (other) std::printf(" %16s", "other build");
  std::printf("\n");
  auto row = [other](const char* what, const Count& c, const Count& p, const Count& base,
                     const Count& peer_base) {
    std::printf("%-22s %10zu %16.0f %10.1f", what, c.bytes, c.instructions, PerByte(c));
    if (&c != &base) std::printf("  (%.3f of plain)", PerByte(c) / PerByte(base));
    if (other) {
      std::printf("   %10.1f", PerByte(p));
      if (&c != &base) std::printf("  (%.3f of plain)", PerByte(p) / PerByte(peer_base));
    }
    std::printf("\n");
  };
  row("plain socket line", door.plain, peer.plain, door.plain, peer.plain);
  row("utf8 line", door.utf8, peer.utf8, door.plain, peer.plain);
  row("telnet line", door.telnet, peer.telnet, door.plain, peer.plain);
  std::printf("goal: at most 600 instructions a byte on the plain line (%.1f): %s\n", PerByte(door.plain),
              PerByte(door.plain) <= 600 ? "met" : "NOT met");
  double worst = std::max(PerByte(door.utf8), PerByte(door.telnet)) / PerByte(door.plain);
  std::printf("utf8 and telnet lines, instructions beside the plain line's: at most %.3f\n", worst);
  return 0;
}
