// A program a benchmark is given on its command line: the benchmarks start
// their doors from a board's directory, so a path relative to where the
// benchmark was started is made absolute first.
#pragma once

#include <stdlib.h>

#include <deque>
#include <string>

namespace bench {

// The path that still holds after a chdir (nullptr stays nullptr).
inline const char* ProgramPath(const char* named) {
  if (named == nullptr) return nullptr;
  static std::deque<std::string> kept;  // grows without moving the paths handed out
  char* real = realpath(named, nullptr);
  kept.emplace_back(real ? real : named);
  free(real);
  return kept.back().c_str();
}

}  // namespace bench
