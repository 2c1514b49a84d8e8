// What the dictionary benchmarks share: generated texts at the formats'
// limit, a temporary DataPath, and the timing of a peer command.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "platform/clock.h"

inline double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A keyword of 5 to 20 capital letters from a fixed sequence.
inline std::string RandomKeyword(uint32_t& seed) {
  auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  std::string keyword(5 + next() % 16, 'A');
  for (char& c : keyword) c = static_cast<char>('A' + next() % 26);
  return keyword;
}

// 32767 lines in `entries` entries, in random keyword order. The last entry
// has the keyword that sorts last and an abbreviation on the text's last line.
inline std::string LimitText(int entries) {
  const int kLines = 32767;
  uint32_t seed = 12345;
  int description = kLines - entries;  // lines besides the headwords
  std::string text;
  for (int e = 0; e < entries; ++e) {
    bool last = e == entries - 1;
    text += "^" + (last ? std::string("ZZZZZZZZZZZZZZZZZZZZZ LAST") : RandomKeyword(seed)) + "\r\n";
    int lines = description / entries + (e < description % entries ? 1 : 0);
    for (int l = 0; l < lines; ++l) {
      if (last && l == lines - 1) text += "*QQ LAST ABBREVIATION\r\n";
      else text += "A line of the definition, about as long as the sample's lines are.\r\n";
    }
  }
  return text;
}

inline std::string MakeDataDir() {
  char pattern[] = "/tmp/dictbench.XXXXXX";
  return std::string(mkdtemp(pattern)) + "/";
}

// Wall time of a shell command, in ms.
inline double TimeCommand(const std::string& command) {
  double start = NowMs();
  int status = std::system(command.c_str());
  double elapsed = NowMs() - start;
  if (status != 0) std::fprintf(stderr, "peer command failed: %s\n", command.c_str());
  return elapsed;
}
