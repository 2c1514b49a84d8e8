// What the idle benchmarks share: a door started on its key FIFO and video
// file, its CPU time from the scheduler, and the time from a key to its
// effect on the screen.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

namespace idle {

using Clock = std::chrono::steady_clock;

inline double CpuMs(pid_t pid) {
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

inline void Write(int fd, const std::string& bytes) {
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::perror("write");
}

// Sends `key` and spins until the screen differs from how it was.
inline double KeyToScreenMs(const Subject& s, const std::string& key) {
  std::vector<uint8_t> before(s.screen, s.screen + 4000);
  auto sent = Clock::now();
  Write(s.keys, key);
  for (;;) {
    if (std::memcmp(before.data(), const_cast<const uint8_t*>(s.screen), 4000) != 0)
      return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    if (Clock::now() - sent > std::chrono::seconds(2)) return 2000;
  }
}

inline Figures Measure(const Subject& s, const std::vector<std::string>& keys) {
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

inline const volatile uint8_t* MapScreen(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0 || ftruncate(fd, 4000) != 0) std::exit(1);
  void* map = mmap(nullptr, 4000, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return static_cast<const volatile uint8_t*>(map);
}

// The door to measure: this build's, or another build's named as the benchmark's first argument.
inline const char* IdleDoorProgram = VEVIRERI_BIN;

// Starts the door on the local board in `dir`, after `runner`'s words when
// there are some (a tool that runs it: valgrind and its options).
inline pid_t StartDoor(const std::string& dir, const std::vector<std::string>& runner = {}) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("DOORPC_CONSOLE", "none", 1);
    setenv("DOORPC_LOG", "none", 1);
    setenv("DOORPC_VIDEO", (dir + "/video").c_str(), 1);
    setenv("DOORPC_KEYBOARD", (dir + "/keys").c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (!runner.empty()) dup2(null, 2);
    std::vector<const char*> args;
    for (const std::string& word : runner) args.push_back(word.c_str());
    for (const char* word : {IdleDoorProgram, "door.cfg", "/L"}) args.push_back(word);
    args.push_back(nullptr);
    execvp(args[0], const_cast<char* const*>(args.data()));
    _exit(127);
  }
  return pid;
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A local board in `dir` (made when missing): door.cfg, a dictionary of one entry, the key FIFO.
inline void MakeLocalBoard(const std::string& dir) {
  mkdir(dir.c_str(), 0700);
  mkdir((dir + "/dict").c_str(), 0700);
  WriteText(dir + "/door.cfg", "GAP\r\ndrop\r\nBench Board\r\nSysop\r\n0\r\n\r\ndict\r\n");
  WriteText(dir + "/dict/comms.dic", "^MODEM\r\n");
  WriteText(dir + "/dict/commsdic.fil", EncodeIndex({IndexRecord()}));
  mkfifo((dir + "/keys").c_str(), 0600);
}

inline void Print(const char* who, const Figures& f) {
  std::printf("%-34s %10.2f ms (%.3f %%) %12.3f ms %10.3f ms\n", who, f.cpu_ms_in_10s,
              f.cpu_ms_in_10s / 100.0, f.median_ms, f.worst_ms);
}

}  // namespace idle
