// End-to-end support: the real binaries on the PC layer's wiring.
#include "tests/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "app/dictionary.h"

// Runs a program under test in a temporary directory of its own, feeds it keys through a FIFO and
// reads its screen from a file, polling until a condition holds or a deadline passes. StartProgram
// fills a Program, which the waiting functions then take; HasEnded collects the exit code, and
// WaitForExit and StopProgram build on it. The two lists here outlive single tests: exit handlers
// go through them to kill processes and remove directories.
static std::vector<std::string> g_temp_dirs;
static std::vector<pid_t> g_started;  // killed at the end of the run if a test left one going

static void KillLeftOvers() {
  for (pid_t pid : g_started) kill(pid, SIGKILL);
}

void KillAtEnd(pid_t pid) {
  // Registered with the first pid only, so the handler runs once. Exit handlers run in reverse
  // order of registration, and StartProgram makes its directory before it comes here, so processes
  // are killed before their directories are removed.
  if (g_started.empty()) std::atexit(KillLeftOvers);
  g_started.push_back(pid);
}

static void RemoveTempDirs() {
  for (const std::string& dir : g_temp_dirs) {
    std::string command = "rm -rf '" + dir + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
}

std::string MakeTempDir() {
  char pattern[] = "/tmp/vevireri-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
  if (!mkdtemp(pattern)) std::abort();
  if (g_temp_dirs.empty()) std::atexit(RemoveTempDirs);
  g_temp_dirs.push_back(pattern);
  return pattern;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Program StartProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env,
                     const std::function<void(const std::string& dir)>& prepare, int stdin_fd, int stdout_fd,
                     const std::function<void()>& in_child) {
  Program program;
  program.dir = MakeTempDir();
  program.video_path = program.dir + "/video";
  program.keys_path = program.dir + "/keys";
  mkfifo(program.keys_path.c_str(), 0600);
  // Opened for reading and writing, so the open does not wait for the reader.
  program.keys_fd = open(program.keys_path.c_str(), O_RDWR | O_CLOEXEC);
  if (prepare) prepare(program.dir);
  pid_t pid = fork();
  if (pid == 0) {
    // _exit skips the exit handlers inherited from the test process, which would otherwise remove
    // its directories and kill its other programs.
    if (chdir(program.dir.c_str()) != 0) _exit(127);
    setenv("DOORPC_CONSOLE", "none", 1);
    setenv("DOORPC_VIDEO", program.video_path.c_str(), 1);
    setenv("DOORPC_KEYBOARD", program.keys_path.c_str(), 1);
    // Applied after the defaults and overwriting them, so a test can replace one, as with
    // DOORPC_CONSOLE=terminal.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    // The copy dup2 makes does not carry close-on-exec, so it stays open in the program even if
    // the original is closed by exec.
    dup2(stdin_fd >= 0 ? stdin_fd : null, STDIN_FILENO);
    dup2(stdout_fd >= 0 ? stdout_fd : null, STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (in_child) in_child();
    execv(binary.c_str(), argv.data());
    // Reached only if execv fails; the parent then sees exit code 127.
    _exit(127);
  }
  program.pid = pid;
  KillAtEnd(pid);
  return program;
}

// Built by count, because a "\0" literal would be taken as an empty C string. ExtendedKey(0x43) is
// the two bytes 00 43.
std::string ExtendedKey(uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

void SendKeys(Program& program, const std::string& keys) {
  ssize_t written = write(program.keys_fd, keys.data(), keys.size());
  (void)written;
}

std::string Screen::Row(int row) const { return Text(1, row, 80); }

std::string Screen::Text(int column, int row, int length) const {
  std::string text;
  // Columns and rows count from 1, and each cell is a character byte followed by its attribute.
  // Column 3 of row 2 is at (80 + 2) * 2 = 164. Text stops at the right edge: 5 characters from
  // column 79 give 2.
  for (int i = 0; i < length && column + i <= 80; ++i)
    text += static_cast<char>(cells[((row - 1) * 80 + column - 1 + i) * 2]);
  return text;
}

uint8_t Screen::Attr(int column, int row) const { return cells[((row - 1) * 80 + column - 1) * 2 + 1]; }

std::string Screen::RowTrimmed(int row) const {
  std::string text = Row(row);
  // On a blank row the search returns npos, and adding 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

Screen ReadScreen(const Program& program) {
  Screen screen;
  // A video file that is absent or still short leaves the rest of the cells zero, so polling may
  // begin before the program has drawn.
  std::memset(screen.cells, 0, sizeof screen.cells);
  std::string bytes = ReadFile(program.video_path);
  std::memcpy(screen.cells, bytes.data(), bytes.size() < 4000 ? bytes.size() : 4000);
  return screen;
}

static void PrintScreen(const Screen& screen) {
  std::fprintf(stderr, "---- screen ----\n");
  for (int row = 1; row <= 25; ++row) std::fprintf(stderr, "%2d|%s|\n", row, screen.Row(row).c_str());
}

bool WaitForScreen(Program& program, const std::function<bool(const Screen&)>& condition, double timeout_s) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  for (;;) {
    Screen screen = ReadScreen(program);
    // Tested before the deadline, so the condition is tried at least once even with a timeout of
    // 0.
    if (condition(screen)) return true;
    if (std::chrono::steady_clock::now() > until) {
      PrintScreen(screen);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool WaitForRowText(Program& program, int row, const std::string& text, double timeout_s) {
  return WaitForScreen(
      program, [&](const Screen& s) { return s.Row(row).find(text) != std::string::npos; }, timeout_s);
}

bool HasEnded(Program& program) {
  // A process can be collected only once, so a recorded code answers later calls without another
  // waitpid.
  if (program.exit_code >= 0) return true;
  int status;
  if (waitpid(program.pid, &status, WNOHANG) != program.pid) return false;
  // Death by a signal becomes 128 plus its number, as in a shell: SIGKILL gives 137.
  program.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

int WaitForExit(Program& program, double timeout_s) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (!HasEnded(program)) {
    if (std::chrono::steady_clock::now() > until) {
      // The late program is killed and its key FIFO closed. The caller gets -1, while exit_code
      // keeps what StopProgram recorded.
      StopProgram(program);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return program.exit_code;
}

void StopProgram(Program& program) {
  // The pid check matters: kill with -1 would signal every process the user may signal.
  if (program.pid > 0 && !HasEnded(program)) {
    kill(program.pid, SIGKILL);
    int status;
    waitpid(program.pid, &status, 0);
    program.exit_code = 128 + SIGKILL;
  }
  if (program.keys_fd >= 0) close(program.keys_fd);
  // Makes a second call harmless, where closing the old number again could hit a descriptor reused
  // since.
  program.keys_fd = -1;
}

std::string DoorConfig(const std::vector<std::string>& lines, const std::string& line_end) {
  std::string text;
  // The last line gets an ending too, and an empty entry becomes a blank line, so later settings
  // keep their line numbers.
  for (const std::string& line : lines) text += line + line_end;
  return text;
}

std::string DropFileFixture(const std::string& name) {
  return ReadFile(std::string(SOURCE_DIR) + "/tests/fixtures/dropfiles/" + name);
}

void PrepareCallerBoard(const std::string& dir, const std::string& data_path, const std::string& door_sys) {
  mkdir((dir + "/node1").c_str(), 0700);
  WriteFile(dir + "/node1/DOOR.SYS", door_sys.empty() ? DropFileFixture("door52.sys") : door_sys);
  WriteFile(dir + "/door.cfg",
            DoorConfig({"GAP", dir + "/node1", "The Test Board", "Sam Sysop", "0", "", data_path}));
}

Caller CallOnSocketpair(const std::string& options, std::map<std::string, std::string> env,
                        const std::function<void(const std::string& dir)>& prepare) {
  int fds[2];
  Caller caller;
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return caller;
  // Only the caller's end closes on exec. If the door held a copy of it, closing caller.fd would
  // not hang up the line. The other end must survive exec under the number named in DOORPC_COM1.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  env["DOORPC_COM1"] = "fd:" + std::to_string(fds[1]) + options;
  caller.door = StartProgram(VEVIRERI_BIN, {"door.cfg"}, env, prepare);
  // With this copy gone, the door's exit ends the line, and a reader of caller.fd sees that
  // instead of waiting for its timeout.
  close(fds[1]);
  caller.fd = fds[0];
  return caller;
}

void Hangup(Caller& caller) {
  if (caller.fd >= 0) close(caller.fd);
  caller.fd = -1;
  StopProgram(caller.door);
}

bool ReadFdUntil(int fd, std::string& seen, const std::string& text, double timeout_s) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  // Text already in seen counts, so the call can succeed without reading anything.
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p = {fd, POLLIN, 0};
    // The short poll lets the deadline be checked about every 10 ms on a silent line.
    if (poll(&p, 1, 10) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    seen.append(chunk, static_cast<size_t>(n));
  }
  return seen.find(text) != std::string::npos;
}

std::string EmptyIndex() { return EncodeIndex({IndexRecord()}); }

bool StraceWorks() {
  if (access(kStrace, X_OK) != 0) return false;
  // Traces a trivial command, since an installed strace may still be refused permission to trace.
  std::string command = std::string(kStrace) + " -qq -o /dev/null true >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::vector<std::string> StraceArgs(const StraceRun& run, const std::string& binary,
                                    const std::vector<std::string>& args) {
  std::vector<std::string> words = {"-qq", "-o", run.trace};
  words.insert(words.end(), run.filter.begin(), run.filter.end());
  if (!run.inject.empty()) words.insert(words.end(), {"-e", "inject=" + run.inject});
  // strace takes its own options before the program's name; the words after it belong to the
  // program.
  words.push_back(binary);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::vector<TracedCall> TracedCalls(const std::string& trace) {
  std::vector<TracedCall> calls;
  std::map<std::string, int> seen;
  std::istringstream lines(ReadFile(trace));
  for (std::string line; std::getline(lines, line);) {
    size_t open = line.find('(');
    if (open == 0 || open == std::string::npos || line[0] == '-' || line[0] == '+')
      continue;  // signals, the end
    std::string name = line.substr(0, open);
    // A new name starts at 0 and is raised before use, so rename, openat, rename are numbered 1,
    // 1, 2.
    calls.push_back({name, ++seen[name], line});
  }
  return calls;
}

std::string SignalAt(const TracedCall& call, const char* signal) {
  // The second unlinkat with SIGKILL gives "unlinkat:signal=SIGKILL:when=2", ready for
  // StraceRun::inject. The number holds only if the next run uses the same filter.
  return call.name + ":signal=" + signal + ":when=" + std::to_string(call.nth);
}
