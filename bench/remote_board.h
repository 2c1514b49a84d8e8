// What the remote-caller benchmarks share: a board directory with a DOOR.SYS
// naming COM1: at 38400 and a dictionary, the door started on a socket
// (DOORPC_COM1=fd:N), and the caller's side of that socket.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/dictionary.h"
#include "bench/program_path.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

constexpr int kModemRows = 10;  // description rows of the entry MODEM
constexpr int kBigRows = 600;   // of the entry BIG: about 64 KB on the line, framed

// DOOR.SYS as boards on Linux write it for a telnet caller: COM1: and 38400.
inline std::string DoorSys() {
  std::ifstream in(std::string(SOURCE_DIR) + "/tests/fixtures/dropfiles/door52.sys", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh board: door.cfg, node1/DOOR.SYS, a dictionary with the entries BIG and MODEM.
inline std::string MakeBoard() {
  char pattern[] = "/tmp/bench-remote-XXXXXX";
  std::string dir = mkdtemp(pattern);
  mkdir((dir + "/node1").c_str(), 0700);
  mkdir((dir + "/dict").c_str(), 0700);
  std::string text = "^BIG\r\n";
  for (int i = 0; i < kBigRows; ++i)
    text += "Row " + std::to_string(i) + " of a long entry, as wide as a row of the frame can be.....\r\n";
  int16_t modem_line = kBigRows + 2;
  text += "^MODEM\r\n";
  for (int i = 0; i < kModemRows; ++i)
    text += "A modulator-demodulator, row " + std::to_string(i) + " of its description.\r\n";
  WriteText(dir + "/dict/comms.dic", text);
  WriteText(dir + "/dict/commsdic.fil", EncodeIndex({IndexRecord(), {"BIG", 1}, {"MODEM", modem_line}}));
  WriteText(dir + "/node1/DOOR.SYS", DoorSys());
  std::string config;
  for (const std::string& line :
       {std::string("GAP"), dir + "/node1", std::string("Bench Board"), std::string("Sysop"),
        std::string("0"), std::string(""), std::string("dict")})
    config += line + "\r\n";
  WriteText(dir + "/door.cfg", config);
  return dir;
}

inline void RemoveBoard(const std::string& dir) {
  std::string command = "rm -rf '" + dir + "'";
  if (std::system(command.c_str()) != 0) std::perror("rm");
}

// A connected pair of TCP sockets on 127.0.0.1: [0] the caller's, [1] the door's.
inline void LoopbackPair(int fds[2]) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  fds[0] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fds[0], reinterpret_cast<sockaddr*>(&address), size) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  fds[1] = accept(listener, nullptr, nullptr);  // inherited by the door: no CLOEXEC
  close(listener);
  int one = 1;
  setsockopt(fds[0], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fds[1], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The door to measure: this build's, or another build's named as the benchmark's first argument.
inline const char* DoorProgram = VEVIRERI_BIN;
inline void TakeDoorArgument(int argc, char** argv) {
  if (argc > 1) DoorProgram = ProgramPath(argv[1]);
}

// The door's environment and command line in the child after fork(): the
// caller on descriptor `line`, no sysop terminal, standard streams on /dev/null.
[[noreturn]] inline void ExecDoor(const std::string& dir, int line, const char* extra_setting = nullptr) {
  if (chdir(dir.c_str()) != 0) _exit(127);
  setenv("DOORPC_CONSOLE", "none", 1);
  setenv("DOORPC_LOG", "none", 1);
  setenv("DOORPC_COM1", ("fd:" + std::to_string(line)).c_str(), 1);
  if (extra_setting) putenv(const_cast<char*>(extra_setting));
  int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  execl(DoorProgram, DoorProgram, "door.cfg", static_cast<char*>(nullptr));
  _exit(127);
}

// Reads from `fd` into `seen` until `text` is there (from `from` on) or `timeout_ms` passes.
inline bool ReadUntil(int fd, std::string& seen, const std::string& text, size_t from = 0,
                      double timeout_ms = 10000) {
  auto start = Clock::now();
  while (seen.find(text, from) == std::string::npos) {
    if (MsSince(start) > timeout_ms) return false;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char chunk[65536];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    seen.append(chunk, static_cast<size_t>(n));
  }
  return true;
}

inline void Send(int fd, const std::string& bytes) {
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::perror("write");
}

// CPU time a process has run, from the scheduler's own account.
inline double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long run_ns = 0;
  in >> run_ns;
  return run_ns / 1e6;
}

inline double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t at = static_cast<size_t>(p * (values.size() - 1) + 0.5);
  return values[at];
}

const std::string kPrompt = " Enter Selection";

}  // namespace bench
