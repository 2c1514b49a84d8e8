// The two words every program of the system answers before it does anything
// else, each given as the only word: --help (the program's own text on
// standard output) and --version ("NAME VERSION", and the licence where the
// program names one). Header only, for the door, its tools and the watcher.
#pragma once

#include <cstdio>
#include <cstring>

// True when the only word was --help or --version, now answered: the program
// then ends with exit code 0.
inline bool AnswerHelpOrVersion(int argc, char** argv, void (*print_help)(), const char* version_line,
                                const char* licence = nullptr) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    print_help();
    return true;
  }
  if (std::strcmp(argv[1], "--version") != 0) return false;
  std::puts(version_line);
  if (licence) std::puts(licence);
  return true;
}
