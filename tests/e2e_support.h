// End-to-end support: start the real door or logo program on the PC layer's
// wiring (a key FIFO, the video file, no sysop terminal, the virtual clock)
// and watch its screen.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct Program {
  pid_t pid = -1;
  std::string dir;         // a fresh temporary directory of this run
  std::string video_path;  // DOORPC_VIDEO
  std::string keys_path;   // DOORPC_KEYBOARD
  int keys_fd = -1;
  int exit_code = -1;  // once ended
};

// A temporary directory that is removed with its contents at the end of the test run.
std::string MakeTempDir();
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Starts `binary` with `args` in a fresh temporary directory (its working
// directory), with DOORPC_CONSOLE=none, the video file, the key FIFO, and the
// settings in `env` (e.g. {"DOORPC_CLOCK", "start=12:00:00,rate=100"}).
// The directory is prepared by `prepare` before the start, if given.
// Standard input and output are /dev/null, or `stdin_fd` and `stdout_fd` when given.
// `in_child`, if given, runs in the new process just before the program is
// started (a resource limit, a signal disposition that survives exec).
Program StartProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {},
                     const std::function<void(const std::string& dir)>& prepare = nullptr, int stdin_fd = -1,
                     int stdout_fd = -1, const std::function<void()>& in_child = nullptr);

// Makes sure a process a test started does not outlive the test run.
void KillAtEnd(pid_t pid);

// Keys for the program: plain bytes, an extended key as NUL + its scan code.
void SendKeys(Program& program, const std::string& keys);
std::string ExtendedKey(uint8_t scan);

// The screen as the program left it at this moment.
struct Screen {
  uint8_t cells[4000];
  std::string Row(int row) const;  // 80 characters of row 1-25
  std::string Text(int column, int row, int length) const;
  uint8_t Attr(int column, int row) const;
  std::string RowTrimmed(int row) const;  // without trailing blanks
};
Screen ReadScreen(const Program& program);

// Waits (real time, bounded) until `condition` holds for the screen; returns
// whether it did. On failure the screen is printed for the test log.
bool WaitForScreen(Program& program, const std::function<bool(const Screen&)>& condition,
                   double timeout_s = 10);
bool WaitForRowText(Program& program, int row, const std::string& text, double timeout_s = 10);

// Waits for the program to end; returns its exit code, or -1 after the timeout.
int WaitForExit(Program& program, double timeout_s = 10);
bool HasEnded(Program& program);
void StopProgram(Program& program);

// Reads from `fd` (a caller's line, a terminal) into `seen` until `text` has
// come, the line ends or the time is up; returns whether `text` came.
bool ReadFdUntil(int fd, std::string& seen, const std::string& text, double timeout_s = 10);

// A drop file of tests/fixtures/dropfiles/ as a board wrote it.
std::string DropFileFixture(const std::string& name);

// commsdic.fil of a dictionary without keywords: the placeholder record alone.
std::string EmptyIndex();

// A configuration file in the door's format, lines joined with `line_end`.
std::string DoorConfig(const std::vector<std::string>& lines, const std::string& line_end = "\r\n");

// ---- a remote caller ------------------------------------------------------------------

// The board a caller's door runs on, in the door's directory: node1/DOOR.SYS
// (`door_sys`; Jane Doe on COM1 at 38400 when empty) and door.cfg (GAP, "The
// Test Board", "Sam Sysop", configuration line 7 `data_path`).
void PrepareCallerBoard(const std::string& dir, const std::string& data_path,
                        const std::string& door_sys = "");

// A caller on COM1: the door, the caller's end of the line and what it has read.
struct Caller {
  Program door;
  int fd = -1;
  std::string seen;
};

// Starts the door ("door.cfg") with COM1 on a new socketpair (DOORPC_COM1 is
// "fd:N" and then `options`) and the settings in `env`; `prepare` makes its directory.
Caller CallOnSocketpair(const std::string& options, std::map<std::string, std::string> env,
                        const std::function<void(const std::string& dir)>& prepare);
// The caller's end closed, the door stopped.
void Hangup(Caller& caller);

// strace, for the tests that raise a signal at one chosen system call of a
// program (a kill between two renames, an end signal inside an append).
constexpr const char* kStrace = "/usr/bin/strace";
// Whether strace is installed and the kernel lets it trace here.
bool StraceWorks();
// What strace is to do: write the calls that `filter` selects (e.g.
// {"-P", path}) to `trace`, and `inject` (e.g. "unlinkat:signal=SIGKILL:when=2")
// when it is not empty. strace counts the calls of each name apart, among
// those the filter selects; the signal comes as the chosen call returns.
struct StraceRun {
  std::string trace;
  std::vector<std::string> filter;
  std::string inject;
};
// strace's words to run `binary` with `args` so.
std::vector<std::string> StraceArgs(const StraceRun& run, const std::string& binary,
                                    const std::vector<std::string>& args);
// The calls a trace holds, in order: each call's name and its number among
// the calls of that name, as `when=` counts them.
struct TracedCall {
  std::string name;
  int nth = 0;
  std::string line;  // as strace wrote it, for a test's messages
};
std::vector<TracedCall> TracedCalls(const std::string& trace);
// "NAME:signal=SIG:when=N" for `call`.
std::string SignalAt(const TracedCall& call, const char* signal);
