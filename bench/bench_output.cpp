// Output on a socket: how many write system calls the door makes for the main
// menu and for a framed entry, beside the number of DoorPrint and DoorPrintLn
// calls that produce them; and the framed entry BIG (about 81 KB on the line)
// beside `cat` of as many bytes through the same socket, measured in this run.
//
// The writes are counted by tracing the door's system calls (ptrace), only
// those on the line's descriptor. The burst's time is taken from untraced
// doors, from the burst's first byte to its last as the caller reads them; cat
// is timed the same way and as a whole process (fork to exit), in 11 rounds
// that alternate door and cat on the one socket; the figures are the medians.
// A second door with the sysop's terminal view on a pseudo-terminal takes its
// turn in each round too, a third on a utf8 line (the framed entry as UTF-8)
// and a fourth on a telnet line, each beside the plain line's time in the same
// round (the median of the rounds' ratios).
//
// Goals: at most one write per DoorPrint or DoorPrintLn on average; the burst
// at no less than 1/40 of cat's rate; the terminal view costs the burst at
// most 10 % of its time; the utf8 and the telnet line at most 1.15 times the
// plain line's time.
#include <signal.h>
#include <sys/ioctl.h>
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
      if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY && IsWrite(static_cast<long>(info.entry.nr)) &&
          static_cast<int>(info.entry.args[0]) == line)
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

struct Burst {
  size_t bytes = 0;
  double ms = 0;
  double from_request_ms = 0;  // from the request (BIG sent) to the last byte
};

struct Session {
  long menu_writes = 0, entry_writes = 0, burst_writes = 0;
};

const std::string kEntryEnd = "Press \"Q\" to continue";

// From the main menu: the entry BIG, its pauses answered ahead and the closing
// "Q" too, back to the menu; the time from its first byte to its last, and
// from the request to the last.
Burst BigEntry(Reader& r) {
  Send(r.fd, "2");
  r.Until("Please Enter Key Word ");
  r.Settle();
  size_t from = r.seen.size();
  auto sent = Clock::now();
  Send(r.fd, "BIG\r" + std::string(kBigRows / 16 + 1, ' ') + "q");
  r.Until("Searching definition of word BIG", from);
  r.Until(kPrompt, from);
  r.Settle();
  size_t first = r.seen.find("Searching definition of word BIG", from);
  size_t last = r.seen.find(kEntryEnd, first) + kEntryEnd.size() - 1;
  Burst b;
  b.bytes = last + 1 - first;
  b.ms = std::chrono::duration<double, std::milli>(r.ArrivalOf(last) - r.ArrivalOf(first)).count();
  b.from_request_ms = std::chrono::duration<double, std::milli>(r.ArrivalOf(last) - sent).count();
  return b;
}

void EndSession(Reader& r) {
  Send(r.fd, "4");
  r.Until("Thanks for Using Dictionary");  // the caller's socket stays open: the bench holds the door's end
}

Session CountWrites(const std::string& dir, int caller, int line) {
  Session s;
  g_door = 0;
  std::thread tracer(TraceDoor, dir, line);
  while (g_door == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

  before = g_writes;
  BigEntry(r);
  s.burst_writes = g_writes - before;
  EndSession(r);
  tracer.join();
  return s;
}

// ---- the timed doors and cat ----------------------------------------------------------

// A door with the sysop's terminal view on a pseudo-terminal of 80 x 25,
// whose output a thread of the bench reads and drops.
pid_t StartDoorOnTerminal(const std::string& dir, int line, int& master) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pseudo-terminal");
    std::exit(1);
  }
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &size);
  std::string slave = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int terminal = open(slave.c_str(), O_RDWR);  // the session's controlling terminal
    if (terminal < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(terminal, 0);
    dup2(terminal, 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 2);
    setenv("DOORPC_CONSOLE", "terminal", 1);
    setenv("DOORPC_COM1", ("fd:" + std::to_string(line)).c_str(), 1);
    execl(DoorProgram, DoorProgram, "door.cfg", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void DrainTerminal(int master) {
  char chunk[65536];
  while (read(master, chunk, sizeof chunk) > 0) {
  }
}

struct CatTimes {
  double span_ms;   // first byte to last, as the caller reads them
  double whole_ms;  // fork to exit, the last byte read
};

// cat of `bytes` bytes into the socket; the caller reads them all.
CatTimes Cat(const std::string& dir, int caller, int line, size_t bytes) {
  std::string path = dir + "/burst";
  WriteText(path, std::string(bytes, 'x'));
  auto started = Clock::now();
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
  CatTimes t;
  t.whole_ms = MsSince(started);
  t.span_ms = std::chrono::duration<double, std::milli>(r.ArrivalOf(bytes - 1) - r.ArrivalOf(0)).count();
  return t;
}

double Median(std::vector<double> values) { return Percentile(std::move(values), 0.5); }

}  // namespace

int main(int argc, char** argv) {
  TakeDoorArgument(argc, argv);
  constexpr int kRounds = 11;
  std::string dir = MakeBoard();
  int line[2], viewed_line[2], utf8_line[2], telnet_line[2];
  LoopbackPair(line);
  LoopbackPair(viewed_line);
  LoopbackPair(utf8_line);
  LoopbackPair(telnet_line);

  Session counted = CountWrites(dir, line[0], line[1]);

  pid_t plain = fork();
  if (plain == 0) ExecDoor(dir, line[1]);
  static std::string utf8_setting = "DOORPC_COM1=fd:" + std::to_string(utf8_line[1]) + ",utf8";
  pid_t utf8 = fork();
  if (utf8 == 0) ExecDoor(dir, utf8_line[1], utf8_setting.data());
  static std::string telnet_setting = "DOORPC_COM1=fd:" + std::to_string(telnet_line[1]) + ",telnet";
  pid_t telnet = fork();
  if (telnet == 0) ExecDoor(dir, telnet_line[1], telnet_setting.data());
  int master = -1;
  pid_t viewed = StartDoorOnTerminal(dir, viewed_line[1], master);
  std::thread drain(DrainTerminal, master);
  Reader r{line[0], {}, {}}, rv{viewed_line[0], {}, {}}, ru{utf8_line[0], {}, {}}, rt{telnet_line[0], {}, {}};
  if (!r.Until(kPrompt) || !rv.Until(kPrompt) || !ru.Until(kPrompt) || !rt.Until(kPrompt)) return 1;
  r.Settle();
  rv.Settle();
  ru.Settle();
  rt.Settle();
  std::vector<double> door_request_ms, viewed_request_ms;
  std::vector<double> door_ms, viewed_ms, utf8_ms, telnet_ms, cat_span_ms, cat_whole_ms, utf8_ratio,
      telnet_ratio;
  size_t utf8_bytes = 0;
  size_t bytes = 0;
  for (int i = 0; i < kRounds; ++i) {
    Burst b = BigEntry(r);
    bytes = b.bytes;
    door_ms.push_back(b.ms);
    door_request_ms.push_back(b.from_request_ms);
    Burst v = BigEntry(rv);
    viewed_ms.push_back(v.ms);
    viewed_request_ms.push_back(v.from_request_ms);
    Burst u = BigEntry(ru);
    utf8_bytes = u.bytes;
    utf8_ms.push_back(u.ms);
    telnet_ms.push_back(BigEntry(rt).ms);
    utf8_ratio.push_back(u.ms / b.ms);
    telnet_ratio.push_back(telnet_ms.back() / b.ms);
    CatTimes c = Cat(dir, line[0], line[1], bytes);
    cat_span_ms.push_back(c.span_ms);
    cat_whole_ms.push_back(c.whole_ms);
  }
  EndSession(r);
  EndSession(rv);
  EndSession(ru);
  EndSession(rt);
  waitpid(plain, nullptr, 0);
  waitpid(utf8, nullptr, 0);
  waitpid(telnet, nullptr, 0);
  waitpid(viewed, nullptr, 0);
  close(master);
  drain.join();

  long burst_prints = EntryPrints(kBigRows);
  std::printf("%-34s %12s %22s %12s\n", "write system calls on the line", "writes", "DoorPrint/DoorPrintLn",
              "per print");
  auto row = [](const char* what, long writes, long prints) {
    std::printf("%-34s %12ld %22ld %12.3f\n", what, writes, prints, double(writes) / prints);
  };
  row("main menu", counted.menu_writes, kMenuPrints);
  row("framed entry (MODEM, 10 rows)", counted.entry_writes, EntryPrints(kModemRows));
  row("framed entry (BIG, 600 rows)", counted.burst_writes, burst_prints);

  double door = Median(door_ms), with_view = Median(viewed_ms), cat_span = Median(cat_span_ms),
         cat_whole = Median(cat_whole_ms);
  std::printf("\n%d rounds of door, door with terminal view, cat: medians\n", kRounds);
  std::printf("%-44s %9s %10s %10s %10s\n", "burst on the line", "bytes", "ms", "MB/s", "ns/byte");
  auto burst = [bytes](const char* what, double ms) {
    std::printf("%-44s %9zu %10.3f %10.2f %10.1f\n", what, bytes, ms, bytes / ms / 1000, ms * 1e6 / bytes);
  };
  burst("vevireri, framed entry BIG", door);
  burst("vevireri, BIG, terminal view on a pty", with_view);
  // The view's cost shows from the request: a door whose view never waits may
  // hand the whole burst to the line at once, which the first-to-last span hides.
  double door_request = Median(door_request_ms), view_request = Median(viewed_request_ms);
  burst("vevireri, BIG, request to last byte", door_request);
  burst("  the same, terminal view on a pty", view_request);
  burst("cat, first byte to last", cat_span);
  burst("cat, whole process (fork to exit)", cat_whole);
  double on_utf8 = Median(utf8_ms);
  std::printf("%-44s %9zu %10.3f %10.2f %10.1f   (%.2f of the plain line's time, same round)\n",
              "vevireri, BIG on a utf8 line", utf8_bytes, on_utf8, utf8_bytes / on_utf8 / 1000,
              on_utf8 * 1e6 / utf8_bytes, Median(utf8_ratio));
  double on_telnet = Median(telnet_ms);
  std::printf("%-44s %9zu %10.3f %10.2f %10.1f   (%.2f of the plain line's time, same round)\n",
              "vevireri, BIG on a telnet line", bytes, on_telnet, bytes / on_telnet / 1000,
              on_telnet * 1e6 / bytes, Median(telnet_ratio));
  long writes = counted.menu_writes + counted.entry_writes + counted.burst_writes;
  long prints = kMenuPrints + EntryPrints(kModemRows) + burst_prints;
  std::printf("goal: at most one write per print on average (%.3f): %s\n", double(writes) / prints,
              writes <= prints ? "met" : "NOT met");
  std::printf(
      "goal: burst at no less than 1/40 of cat's rate (1/%.0f of cat's first to last byte, 1/%.1f of cat's "
      "whole process): %s\n",
      door / cat_span, door / cat_whole, door <= 40 * cat_span ? "met" : "NOT met");
  (void)with_view;
  std::printf("goal: terminal view at most 10 %% slower, request to last byte (%+.1f %%): %s\n",
              (view_request / door_request - 1) * 100,
              view_request <= 1.1 * door_request ? "met" : "NOT met");
  double worst_line = std::max(Median(utf8_ratio), Median(telnet_ratio));
  std::printf("goal: utf8 and telnet lines at most 1.15 times the plain line's time (%.2f): %s\n", worst_line,
              worst_line <= 1.15 ? "met" : "NOT met");
  std::printf(
      "(their instruction counts, which the machine's load does not move: bench_output_instructions)\n");
  close(line[0]);
  close(line[1]);
  close(viewed_line[0]);
  close(viewed_line[1]);
  close(utf8_line[0]);
  close(utf8_line[1]);
  close(telnet_line[0]);
  close(telnet_line[1]);
  RemoveBoard(dir);
  return 0;
}
