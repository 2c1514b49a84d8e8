// A program run without a sysop terminal: on a pseudo-terminal whose output
// the console draws and whose keys come from the PC keyboard.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/bus.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/lines.h"
#include "platform/testing.h"
#include "platform/video.h"

namespace {

std::string Row(int row) {
  std::string text;
  for (int column = 0; column < kScreenColumns; ++column)
    text += static_cast<char>(VideoMemory()[((row - 1) * kScreenColumns + column) * 2]);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Runs the shell script `body` on a cleared window of rows 1-23 with `keys`
// in the keyboard; returns its exit code.
int RunScript(const std::string& body, const std::string& keys = "") {
  char pattern[] = "/tmp/unit_program_XXXXXX";
  std::string dir = mkdtemp(pattern);
  std::string path = dir + "/script.sh";
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
  // No caller: a line an earlier test left hung up would be said gone on the window.
  for (int com = 1; com <= 4; ++com) {
    LineShutdown(UartLine(com));
    UartLine(com) = Line();
  }
  KbdTakeAll();
  ConWindow(1, 1, 80, 23);
  ConSetAttr(0x07);
  ConClrScr();
  KbdPush(keys);
  int exit_code = -1;
  EXPECT_EQ(DosExec(path, "", exit_code), kDosOk);
  std::filesystem::remove_all(dir);
  return exit_code;
}

TEST(ProgramOnPseudoTerminal, OutputIsDrawnAsTheConsoleDrawsIt) {
  struct Case {
    const char* what;
    std::string printf_format;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"line ends", "one\\ntwo\\n", {"one", "two", ""}},
      {"a tab to the next eighth column", "a\\tb\\n", {"a       b"}},
      {"colours and a title are passed over", "\\033[1;31mred\\033[0m\\033]0;title\\007!\\n", {"red!"}},
      {"cursor left and erase to the end", "abcd\\033[2D\\033[K\\n", {"ab"}},
      {"backspace", "ab\\bc\\n", {"ac"}},
      {"UTF-8 as code page 437", "\\342\\225\\220\\303\\251\\n", {"\xCD\x82"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunScript("printf '" + c.printf_format + "'\n"), 0);
    for (size_t i = 0; i < c.rows.size(); ++i)
      EXPECT_EQ(Row(static_cast<int>(i) + 1), c.rows[i]) << "row " << i + 1;
  }
}

TEST(ProgramOnPseudoTerminal, KeysComeFromThePcKeyboardAndTheExitCodeBack) {
  // Backspace (BS) erases as the terminal's DEL does; Enter ends the line.
  EXPECT_EQ(RunScript("read x\necho \"[$x] $TERM\"\nexit 7\n", "hi\b!\r"), 7);
  EXPECT_EQ(Row(1), "h!") << "the terminal's echo";
  EXPECT_EQ(Row(2), "[h!] dumb");
}

// The machine sleeps with a fine timer slack of its own; a program it runs
// has the slack the door was started with, as the door's parent has it.
TEST(ProgramOnPseudoTerminal, TheProgramHasTheHostsTimerSlack) {
  BusStart();
  auto slack = [](const std::string& pid) {
    std::string value;
    std::ifstream("/proc/" + pid + "/timerslack_ns") >> value;
    return value;
  };
  std::string given = slack(std::to_string(getppid()));
  if (given.empty()) GTEST_SKIP() << "no /proc/PID/timerslack_ns here";
  EXPECT_EQ(slack("self"), "1000");
  EXPECT_EQ(RunScript("cat /proc/self/timerslack_ns\n"), 0);
  EXPECT_EQ(Row(1), given);
}

}  // namespace
