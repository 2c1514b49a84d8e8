// `vevireri --help` and `vevireri --version` at a sysop's shell prompt: the
// text on standard output, exit code 0, and the terminal never taken. Every
// other command line still starts the door.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "tests/e2e_support.h"

namespace {

struct ShellRun {
  std::string output;  // with the terminal's CR LF turned back into LF
  int exit_code = -1;
  bool terminal_kept = false;   // its modes as they were before the run
  bool machine_started = true;  // the video file was made
};

// Runs the door on a pseudo-terminal with the console forced on, as a sysop
// types the command; a machine that started would make its video file.
ShellRun RunAtPrompt(const std::vector<std::string>& args) {
  ShellRun run;
  std::string video = MakeTempDir() + "/video";
  int master = -1, slave = -1;
  winsize size = {24, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
  termios before;
  tcgetattr(slave, &before);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    setenv("DOORPC_CONSOLE", "terminal", 1);
    setenv("DOORPC_VIDEO", video.c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>(VEVIRERI_BIN)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VEVIRERI_BIN, argv.data());
    _exit(127);
  }
  KillAtEnd(pid);
  int status = 0;
  std::string seen;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    ReadFdUntil(master, seen, "\x01never", 0.01);
  ReadFdUntil(master, seen, "\x01never", 0.05);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  termios after;
  tcgetattr(slave, &after);
  run.terminal_kept = after.c_iflag == before.c_iflag && after.c_oflag == before.c_oflag &&
                      after.c_lflag == before.c_lflag && after.c_cflag == before.c_cflag;
  close(master);
  close(slave);
  run.machine_started = access(video.c_str(), F_OK) == 0;
  for (size_t at = 0; (at = seen.find("\r\n", at)) != std::string::npos;) seen.erase(at, 1);
  run.output = seen;
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The setting's name at `at` in `text` ("DOORPC_" and what follows of it).
std::string NameAt(const std::string& text, size_t at) {
  size_t end = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", at);
  return text.substr(at, end - at);
}

// The settings the README documents, from its table of the PC layer's settings
// (a row starts with the name, or with a range such as COM1 .. COM4).
std::set<std::string> ReadmeSettings() {
  std::set<std::string> names;
  std::string readme = ReadFile(std::string(SOURCE_DIR) + "/README.md");
  const std::string row = "\n| `DOORPC_", range = "` .. `DOORPC_";
  for (size_t at = 0; (at = readme.find(row, at)) != std::string::npos; ++at) {
    std::string name = NameAt(readme, at + 4);
    names.insert(name);
    if (readme.compare(at + 4 + name.size(), range.size(), range) == 0)
      names.insert(NameAt(readme, at + 4 + name.size() + 3));
  }
  return names;
}

// Whether `name` stands in `text` as a whole name, not as the start of a longer one.
bool Names(const std::string& text, const std::string& name) {
  for (size_t at = 0; (at = text.find(name, at)) != std::string::npos; ++at)
    if (NameAt(text, at) == name) return true;
  return false;
}

TEST(DoorAtPrompt, HelpIsOneScreenOfTheCommandLineAndEverySetting) {
  ShellRun run = RunAtPrompt({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.terminal_kept);
  EXPECT_FALSE(run.machine_started);
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << "the door drew on the terminal";
  std::vector<std::string> lines = Lines(run.output);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Usage: vevireri CONFIG [/L | IRQ | MAINT]");
  EXPECT_LE(lines.size(), 24u);
  for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
  std::set<std::string> settings = ReadmeSettings();
  EXPECT_GE(settings.size(), 8u) << "the README's table of settings was not found";
  for (const std::string& name : settings)
    EXPECT_TRUE(Names(run.output, name)) << name << " is missing from --help";
}

TEST(DoorAtPrompt, VersionIsTheProjectsVersionAndLicence) {
  ShellRun run = RunAtPrompt({"--version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.terminal_kept);
  EXPECT_FALSE(run.machine_started);
  EXPECT_EQ(run.output, "vevireri " VEVIRERI_VERSION
                        "\n"
                        "Copyright (c) 2026 The vevireri authors; free software under the MIT licence.\n");
}

// Only the one word alone asks; anything more is a command line for the door.
TEST(DoorAtPrompt, OtherCommandLinesStartTheDoorAsBefore) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--help", "extra"}, "\xFE ERROR: Unable to open file '--help'!"},
      {{"--version", "/L"}, "\xFE ERROR: Unable to open file '--version'!"},
      {{"extra", "--help"}, "\xFE ERROR: Unable to open file 'extra'!"},
      {{"--HELP"}, "\xFE ERROR: Unable to open file '--HELP'!"},
      {{"-h"}, "\xFE ERROR: Unable to open file '-h'!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Program door = StartProgram(VEVIRERI_BIN, c.args);
    EXPECT_EQ(WaitForExit(door), 0);
    EXPECT_EQ(ReadScreen(door).RowTrimmed(1), c.message);
  }
}

}  // namespace
