// What the dictionary benchmarks share: generated texts at the formats'
// limit, a board directory for the real door, and the starting and timing of
// whole processes (the door and its peer started alike: fork, exec, no shell).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A keyword of 5 to 20 capital letters from a fixed sequence.
inline std::string RandomKeyword(uint32_t& seed) {
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  std::string keyword(5 + next() % 16, 'A');
  for (char& c : keyword) c = static_cast<char>('A' + next() % 26);
  return keyword;
}

// `lines` lines in `entries` entries, in random keyword order. The last entry
// has the keyword that sorts last and an abbreviation on the text's last line.
inline std::string LimitText(int entries, int lines = 32767) {
  uint32_t seed = 12345;
  int description = lines - entries;  // lines besides the headwords
  std::string text;
  for (int e = 0; e < entries; ++e) {
    bool last = e == entries - 1;
    text += "^" + (last ? std::string("ZZZZZZZZZZZZZZZZZZZZZ LAST") : RandomKeyword(seed)) + "\r\n";
    int count = description / entries + (e < description % entries ? 1 : 0);
    for (int l = 0; l < count; ++l) {
      if (last && l == count - 1)
        text += "*QQ LAST ABBREVIATION\r\n";
      else
        text += "A line of the definition, about as long as the sample's lines are.\r\n";
    }
  }
  return text;
}

// A board as a sysop sets one up: door.cfg, a local caller's DOOR.SYS in
// node1/, the dictionary directory dict/ (empty).
inline std::string MakeBoardDir() {
  char pattern[] = "/tmp/dictbench.XXXXXX";
  std::string dir = std::string(mkdtemp(pattern)) + "/";
  mkdir((dir + "node1").c_str(), 0700);
  mkdir((dir + "dict").c_str(), 0700);
  WriteBytes(dir + "node1/DOOR.SYS",
             ReadBytes(std::string(SOURCE_DIR) + "/tests/fixtures/dropfiles/door_local.sys"));
  std::string config;
  for (const std::string& line :
       {std::string("GAP"), dir + "node1", std::string("Bench Board"), std::string("Sysop"), std::string("0"),
        std::string(""), std::string("dict")})
    config += line + "\r\n";
  WriteBytes(dir + "door.cfg", config);
  return dir;
}

// Starts `argv` in `dir` with the settings `env` added to the environment,
// standard input from /dev/null, standard output to `out` (a path).
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir,
                   const std::vector<std::string>& env = {}, const std::string& out = "/dev/null") {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (const std::string& setting : env) putenv(strdup(setting.c_str()));
    int in = open("/dev/null", O_RDONLY);
    int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(to, 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

inline int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Wall time of a whole process from its start to its exit, in ms.
inline double TimeProcess(const std::vector<std::string>& argv, const std::string& dir,
                          const std::vector<std::string>& env = {}, const std::string& out = "/dev/null",
                          int expected_exit = 0) {
  double start = NowMs();
  int code = WaitExit(Spawn(argv, dir, env, out));
  double elapsed = NowMs() - start;
  if (code != expected_exit) std::fprintf(stderr, "%s ended with %d\n", argv[0].c_str(), code);
  return elapsed;
}

// The door without a sysop terminal, as a board's event or a test starts it.
inline std::vector<std::string> DoorEnv() { return {"DOORPC_CONSOLE=none"}; }
