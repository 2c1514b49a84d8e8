// Output on a socket: how many write system calls the door makes for the main
// menu and for a framed entry, beside the number of DoorPrint and DoorPrintLn
// calls that produce them; and a burst of about 64 KB (a long framed entry)
// beside `cat` of 64 KB through the same socket, measured in this run, and the
// same burst on a utf8 line (the framed entry as UTF-8) beside the plain line's.
//
// The writes are counted by tracing the door's system calls (ptrace), only
// those on the line's descriptor; the burst's rate is taken from a second,
// untraced run, from the burst's first byte to its last as the caller reads them.
//
// Goals: at most one write per DoorPrint or DoorPrintLn on average; the burst
// at no less than half the rate of cat.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "bench/remote_board.h"

namespace {

using namespace bench;

// ---- counting the door's writes ------------------------------------------------------

std::atomic<long> g_writes{0};
std::atomic<pid_t> g_door{0};
std::atomic<int> g_door_status{-1};

bool IsWrite(long nr) { return nr == SYS_write || nr == SYS_writev || nr == SYS_sendto || nr == SYS_sendmsg; }

// Runs on its own thread: forks the door and stays its tracer until it ends.
void TraceDoor(const std::string& dir, int line) {
  pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    ExecDoor(dir, line);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  g_door = pid;
  int deliver = 0;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
    deliver = 0;
    if (waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0 && info.op == PTRACE_SYSCALL_INFO_ENTRY &&
          IsWrite(static_cast<long>(info.entry.nr)) && static_cast<int>(info.entry.args[0]) == line)
        ++g_writes;
    } else if ((status >> 16) == 0 && WSTOPSIG(status) != SIGTRAP) {
      deliver = WSTOPSIG(status);  // the door's own signals (SIGTERM) go through
    }
  }
  g_door_status = status;
}

// ---- the caller's side -----------------------------------------------------------------

// Reads until `text` has come, noting when each chunk came.
struct Reader {
  int fd;
  std::string seen;
  std::vector<std::pair<size_t, Clock::time_point>> arrivals;  // bytes seen so far, and when

  bool Until(const std::string& text, size_t from = 0) {
    auto start = Clock::now();
    while (seen.find(text, from) == std::string::npos) {
      if (MsSince(start) > 20000) return false;
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char chunk[65536];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      seen.append(chunk, static_cast<size_t>(n));
      arrivals.emplace_back(seen.size(), Clock::now());
    }
    return true;
  }
  // When the byte at `offset` arrived.
  Clock::time_point ArrivalOf(size_t offset) const {
    for (const auto& [size, when] : arrivals)
      if (size > offset) return when;
    return arrivals.back().second;
  }
  void Settle() {  // the door is idle again: what it gathered has left
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      char chunk[65536];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      seen.append(chunk, static_cast<size_t>(n));
    }
  }
};

// DoorPrint and DoorPrintLn calls as the application makes them (app/dict_menu.cpp,
// app/dict_search.cpp): the menu; Enter's new line, "Searching ...", the frame's
// head, three a row, its foot and "Press "Q" to continue".
constexpr long kMenuPrints = 1 + 3 + 8 + 4;  // clear screen, header, 8 lines, "(", minutes, ")", prompt
long EntryPrints(int rows) { return 1 + 1 + 10 + 3L * rows + 2; }

struct Session {
  long menu_writes = 0, entry_writes = 0, burst_writes = 0;
  size_t burst_bytes = 0;
  double burst_ms = 0;
};

const std::string kEntryEnd = "Press \"Q\" to continue";

Session RunSession(const std::string& dir, int caller, int line, bool traced, const char* setting = nullptr) {
  Session s;
  pid_t door;
  std::thread tracer;
  if (traced) {
    g_door = 0;
    tracer = std::thread(TraceDoor, dir, line);
    while (g_door == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    door = g_door;
  } else {
    door = fork();
    if (door == 0) ExecDoor(dir, line, setting);
  }
  Reader r{caller, {}, {}};
  if (!r.Until(kPrompt)) std::exit(1);
  r.Settle();

  Send(caller, "2");
  r.Until("Please Enter Key Word ");
  Send(caller, "MODEM");
  r.Until("MODEM");
  r.Settle();
  long before = g_writes;
  Send(caller, "\r");
  r.Until(kEntryEnd);
  r.Settle();
  s.entry_writes = g_writes - before;

  before = g_writes;
  size_t from = r.seen.size();
  Send(caller, "q");
  r.Until(kPrompt, from);
  r.Settle();
  s.menu_writes = g_writes - before;

  Send(caller, "2");
  r.Until("Please Enter Key Word ");
  r.Settle();
  before = g_writes;
  from = r.seen.size();
  // The pauses after every 16 rows are answered ahead, and the closing "Q" too.
  Send(caller, "BIG\r" + std::string(kBigRows / 16 + 1, ' ') + "q");
  r.Until("Searching definition of word BIG");
  r.Until(kPrompt, from);
  r.Settle();
  s.burst_writes = g_writes - before;
  size_t first = r.seen.find("Searching definition of word BIG", from);
  size_t last = r.seen.find(kEntryEnd, first) + kEntryEnd.size() - 1;
  s.burst_bytes = last + 1 - first;
  s.burst_ms = std::chrono::duration<double, std::milli>(r.ArrivalOf(last) - r.ArrivalOf(first)).count();

  Send(caller, "4");
  r.Until("Thanks for Using Dictionary");  // the caller's socket stays open: the bench holds the door's end
  if (traced) {
    tracer.join();
  } else {
    int status;
    waitpid(door, &status, 0);
  }
  return s;
}

// cat of `bytes` bytes into the socket; the caller reads them all.
double CatMs(const std::string& dir, int caller, int line, size_t bytes) {
  std::string path = dir + "/burst";
  WriteText(path, std::string(bytes, 'x'));
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(path.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(line, 1);
    execlp("cat", "cat", static_cast<char*>(nullptr));
    _exit(127);
  }
  Reader r{caller, {}, {}};
  std::string all(bytes, 'x');
  r.Until(all);
  waitpid(pid, nullptr, 0);
  return std::chrono::duration<double, std::milli>(r.ArrivalOf(bytes - 1) - r.ArrivalOf(0)).count();
}

}  // namespace

int main() {
  std::string dir = MakeBoard();
  int line[2];
  LoopbackPair(line);

  Session counted = RunSession(dir, line[0], line[1], true);
  Session timed = RunSession(dir, line[0], line[1], false);
  static std::string utf8_setting = "DOORPC_COM1=fd:" + std::to_string(line[1]) + ",utf8";
  Session utf8 = RunSession(dir, line[0], line[1], false, utf8_setting.data());
  double cat_ms = CatMs(dir, line[0], line[1], timed.burst_bytes);

  long burst_prints = EntryPrints(kBigRows);
  std::printf("%-34s %12s %22s %12s\n", "write system calls on the line", "writes", "DoorPrint/DoorPrintLn", "per print");
  auto row = [](const char* what, long writes, long prints) {
    std::printf("%-34s %12ld %22ld %12.3f\n", what, writes, prints, double(writes) / prints);
  };
  row("main menu", counted.menu_writes, kMenuPrints);
  row("framed entry (MODEM, 10 rows)", counted.entry_writes, EntryPrints(kModemRows));
  row("framed entry (BIG, 600 rows)", counted.burst_writes, burst_prints);
  double door_rate = timed.burst_bytes / timed.burst_ms / 1000, cat_rate = timed.burst_bytes / cat_ms / 1000;
  std::printf("\n%-34s %12s %12s %12s\n", "burst on the line", "bytes", "ms", "MB/s");
  std::printf("%-34s %12zu %12.3f %12.2f\n", "vevireri, framed entry BIG", timed.burst_bytes, timed.burst_ms, door_rate);
  std::printf("%-34s %12zu %12.3f %12.2f\n", "cat through the same socket", timed.burst_bytes, cat_ms, cat_rate);
  std::printf("%-34s %12zu %12.3f %12.2f   (the same entry: %.2f of the plain line's time)\n",
              "vevireri, BIG on a utf8 line", utf8.burst_bytes, utf8.burst_ms, utf8.burst_bytes / utf8.burst_ms / 1000,
              utf8.burst_ms / timed.burst_ms);
  long writes = counted.menu_writes + counted.entry_writes + counted.burst_writes;
  long prints = kMenuPrints + EntryPrints(kModemRows) + burst_prints;
  std::printf("goal: at most one write per print on average (%.3f): %s; burst at no less than half cat's rate "
              "(%.2f of it): %s\n",
              double(writes) / prints, writes <= prints ? "met" : "NOT met", door_rate / cat_rate,
              door_rate >= cat_rate / 2 ? "met" : "NOT met");
  close(line[0]);
  close(line[1]);
  RemoveBoard(dir);
  return 0;
}
