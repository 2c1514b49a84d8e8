// The door's start as a caller sees it: from fork to the first byte on the
// line (a socket, DOOR.SYS naming COM1:), beside a trivial C program that
// writes one byte to the same kind of socket, both started alike (fork, exec,
// the same environment, no shell), in interleaved pairs; the figure is the
// median of the pairs' ratios. Beside the times, what each did before its
// first byte: system calls (counted by tracing it, in a run of its own) and
// page faults (from /proc as the byte arrives), which do not depend on the
// machine's load. bench_start [DOOR]: another build's door. The bench and
// both programs keep to the one CPU it started on: a start that moves between
// CPUs (or meets one running slower) spreads single pairs from 0.8 to 1.9,
// where on one CPU most pairs lie within a tenth of their median.
//
// Goal: at most 1.2 times the trivial program's time.
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "bench/remote_board.h"

namespace {

using namespace bench;

constexpr int kPairs = 101;

[[noreturn]] void ExecPeer(const std::string& dir, int line) {
  if (chdir(dir.c_str()) != 0) _exit(127);
  setenv("DOORPC_CONSOLE", "none", 1);
  setenv("DOORPC_COM1", ("fd:" + std::to_string(line)).c_str(), 1);
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(line, 1);
  dup2(null, 2);
  execl(ONE_BYTE_BIN, ONE_BYTE_BIN, static_cast<char*>(nullptr));
  _exit(127);
}

[[noreturn]] void Exec(bool door, const std::string& dir, int line) {
  if (door) ExecDoor(dir, line);
  ExecPeer(dir, line);
}

// The process's minor and major page faults so far.
long PageFaults(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = text.rfind(')');
  if (at == std::string::npos) return -1;
  std::vector<std::string> fields;
  size_t begin = at + 2;
  while (begin < text.size()) {
    size_t end = text.find(' ', begin);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  // After the name: state(0) ppid pgrp session tty tpgid flags minflt(7) cminflt majflt(9).
  return fields.size() > 9 ? std::atol(fields[7].c_str()) + std::atol(fields[9].c_str()) : -1;
}

struct Start {
  double ms = 0;
  long faults = 0;
};

// Fork to the first byte the caller reads; the process is then ended.
Start TimeStart(bool door, const std::string& dir, int caller, int line) {
  auto started = Clock::now();
  pid_t pid = fork();
  if (pid == 0) Exec(door, dir, line);
  pollfd p = {caller, POLLIN, 0};
  Start s;
  if (poll(&p, 1, 10000) == 1) {
    s.ms = MsSince(started);
    s.faults = PageFaults(pid);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  char drain[65536];
  for (;;) {
    pollfd q = {caller, POLLIN, 0};
    if (poll(&q, 1, 20) <= 0 || read(caller, drain, sizeof drain) <= 0) break;
  }
  return s;
}

bool IsWrite(long nr) { return nr == SYS_write || nr == SYS_writev || nr == SYS_sendto || nr == SYS_sendmsg; }

// System calls up to and with the first write on the line, counted by a tracer.
long CountCalls(bool door, const std::string& dir, int line) {
  pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    Exec(door, dir, line);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  long calls = 0;
  bool execed = false;
  for (;;) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, 0);
    if (waitpid(pid, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (WIFSTOPPED(status) && (status >> 16) == PTRACE_EVENT_EXEC) execed = true;
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY)
      continue;
    if (!execed) continue;  // the child's own calls before its exec are the bench's
    ++calls;
    if (IsWrite(static_cast<long>(info.entry.nr)) &&
        static_cast<int>(info.entry.args[0]) == (door ? line : 1))
      break;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return calls + 1;  // and the exec itself
}

double Median(std::vector<double> v) { return Percentile(std::move(v), 0.5); }

// This process and the children it starts on the CPU it runs on now.
void KeepToOneCpu() {
  int cpu = sched_getcpu();
  if (cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  sched_setaffinity(0, sizeof one, &one);
}

}  // namespace

int main(int argc, char** argv) {
  TakeDoorArgument(argc, argv);
  KeepToOneCpu();
  std::string dir = MakeBoard();
  int line[2];
  LoopbackPair(line);
  std::vector<double> door_ms, peer_ms, ratio, door_faults, peer_faults;
  TimeStart(true, dir, line[0], line[1]);  // warm-up: the binaries and the board in the page cache
  TimeStart(false, dir, line[0], line[1]);
  for (int i = 0; i < kPairs; ++i) {
    Start d = TimeStart(true, dir, line[0], line[1]);
    Start p = TimeStart(false, dir, line[0], line[1]);
    door_ms.push_back(d.ms);
    peer_ms.push_back(p.ms);
    ratio.push_back(d.ms / p.ms);
    door_faults.push_back(static_cast<double>(d.faults));
    peer_faults.push_back(static_cast<double>(p.faults));
  }
  long door_calls = CountCalls(true, dir, line[1]);
  long peer_calls = CountCalls(false, dir, line[1]);
  std::printf("fork to the first byte on the line, %d interleaved pairs, medians\n", kPairs);
  std::printf("%-34s %10s %14s %12s\n", "", "ms", "system calls", "page faults");
  std::printf("%-34s %10.3f %14ld %12.0f\n", "vevireri (DOOR.SYS, COM1: socket)", Median(door_ms), door_calls,
              Median(door_faults));
  std::printf("%-34s %10.3f %14ld %12.0f\n", "trivial C program writing one byte", Median(peer_ms),
              peer_calls, Median(peer_faults));
  double r = Median(ratio);
  std::printf("goal: at most 1.2 times the trivial program's time (%.2f, pairs %.2f-%.2f): %s\n", r,
              Percentile(ratio, 0.0), Percentile(ratio, 1.0), r <= 1.2 ? "met" : "NOT met");
  close(line[0]);
  close(line[1]);
  RemoveBoard(dir);
  return 0;
}
