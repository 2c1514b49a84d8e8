// The sysop's watcher: doorwatch in a terminal (a tmux pane) attached to a
// headless door, as a sysop uses it; and its refusals of files that are not
// the door's user's alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp437.h"
#include "tests/e2e_support.h"

namespace {

// Names as tmux's send-keys knows them: passed without -l, "C-]" becomes the one control byte that
// Ctrl-] gives, not three typed characters.
const std::string kF6 = "F6", kF9 = "F9", kLeave = "C-]";

// The video file's state after the cells, as docs/watch.md lays it out.
constexpr int kCursorColumnAt = 4006, kCursorRowAt = 4007, kRunningAt = 4009, kPidAt = 4012;

// Handed to StartProgram to fill the door's directory. The dict directory has to exist before its
// two files are written, and its name is the last value given to DoorConfig.
void PrepareBoard(const std::string& dir) {
  WriteFile(dir + "/door.cfg", DoorConfig({"GAP", "drop", "The Test Board", "Sam Sysop", "0", "", "dict"}));
  mkdir((dir + "/dict").c_str(), 0700);
  WriteFile(dir + "/dict/comms.dic", "^MODEM\r\n*MODEM\r\nA modulator-demodulator.\r\n");
  WriteFile(dir + "/dict/commsdic.fil", EmptyIndex());
}

// Each wait comes before the next keys, so the name is typed at the prompt and the caller gets a
// door that already shows its menu. A wait that fails marks the test as failed but still returns
// the door.
Program StartDoorAtMenu() {
  Program door = StartProgram(VEVIRERI_BIN, {"door.cfg", "/L"}, {{"DOORPC_CLOCK", "start=12:00:00,rate=1"}},
                              PrepareBoard);
  EXPECT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
  SendKeys(door, "Ann Lee\r");
  EXPECT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  return door;
}

// Runs a program to its end; its standard output and error together.
std::string RunToEnd(const std::vector<std::string>& argv, int* exit_code = nullptr) {
  int out[2];
  // No pipe leaves *exit_code untouched, which is why callers set it to -1 first: -1 then means
  // that nothing ran.
  if (pipe(out) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    // With /dev/null as its input the program reads end of file at once instead of taking keys
    // from the terminal the tests run in.
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Looks the name up in PATH, so plain "tmux" works. When it cannot be run, _exit ends the
    // child with 127 and without running the exit handlers it copied from the test process.
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  // Until the program ends, not until the pipe does: a server it starts keeps
  // the pipe open.
  std::string text;
  int status = 0;
  bool ended = false;
  while (!ended) {
    // The end is looked for before the pipe is emptied. Once it is seen, the inner loop runs a
    // last time with a timeout of 0 and collects what the program wrote just before it ended; the
    // other order could lose those words.
    ended = waitpid(pid, &status, WNOHANG) == pid;
    pollfd p = {out[0], POLLIN, 0};
    // While the program runs, the 5 ms timeout also paces the outer loop. A pipe that reports
    // something other than data ends the inner loop.
    while (poll(&p, 1, ended ? 0 : 5) > 0 && (p.revents & POLLIN)) {
      char chunk[4096];
      ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<size_t>(n));
    }
  }
  close(out[0]);
  // A death by signal is given as a shell gives it, 128 plus the signal: SIGTERM, 15, becomes 143.
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return text;
}

// A missing tmux shows up as exit code 127 from RunToEnd's child, so it counts as not installed.
bool HaveTmux() {
  int code = -1;
  RunToEnd({"tmux", "-V"}, &code);
  return code == 0;
}

// A private tmux server with one 80 x 26 pane running the watcher through a
// script that notes the watcher's pid, its exit status and whether the
// terminal's modes were put back as they were.
struct WatcherPane {
  // The directory holds the script, the pid file and the server's socket. The socket of its own
  // keeps this server apart from one the user may be running.
  std::string dir, socket;

  // `args`: the watcher's words, as a shell reads them.
  explicit WatcherPane(const std::string& args) : dir(MakeTempDir()), socket(dir + "/tmux") {
    // The inner sh gets the pid file as $0 and the watcher's command line as "$@". It writes its
    // own pid and then execs the watcher, which keeps that pid. "status=" is printed before the
    // modes line, so a pane that shows the modes line shows the status too. The final sleep keeps
    // the pane open for reading after the watcher has ended.
    WriteFile(
        dir + "/watch.sh",
        "before=$(stty -g)\n"
        "sh -c 'echo $$ > \"$0\"; exec \"$@\"' " +
            dir + "/pid " DOORWATCH_BIN " " + args +
            "\n"
            "echo \"status=$?\"\n"
            "if [ \"$(stty -g)\" = \"$before\" ]; then echo modes-restored; else echo modes-changed; fi\n"
            "exec sleep 60\n");
    // The configuration is read from /dev/null, so a user's own tmux settings cannot change keys
    // or size. The session is detached and needs no terminal of the test's.
    Tmux({"-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "26", "-s", "w",
          "sh " + dir + "/watch.sh"});
    // The server runs on after the tmux command that started it, so its pid is asked for and
    // handed to KillAtEnd as well. An answer that is no number gives 0 from atoi and is not handed
    // on.
    std::string server = Tmux({"display-message", "-p", "-t", "w", "#{pid}"});
    if (std::atoi(server.c_str()) > 0) KillAtEnd(std::atoi(server.c_str()));
  }
  // The two paths are joined by a blank and read by the shell without quotes, so they must hold no
  // blanks or other characters special to a shell.
  explicit WatcherPane(const Program& door) : WatcherPane(door.video_path + " " + door.keys_path) {}
  ~WatcherPane() { Tmux({"kill-server"}); }

  // Takes its arguments by value because it puts the program and the socket in front of them. The
  // answer keeps tmux's closing line feed, which is why the comparisons with Cursor() end in "\n".
  std::string Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-S", socket});
    return RunToEnd(args);
  }

  // Cuts the text after each line feed; a last piece without one would be dropped. tmux leaves off
  // the blanks at the end of a row, which Utf8Row matches by trimming its own.
  std::vector<std::string> Rows() const {
    std::string text = Tmux({"capture-pane", "-p", "-t", "w"});
    std::vector<std::string> rows;
    size_t at = 0, end;
    while ((end = text.find('\n', at)) != std::string::npos) {
      rows.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return rows;
  }

  std::string Text() const { return Tmux({"capture-pane", "-p", "-t", "w"}); }

  // Sends a key by its tmux name, so "Escape" is the one key. TypeText passes -l, which sends the
  // same word as six letters.
  void Type(const std::string& key) const { Tmux({"send-keys", "-t", "w", key}); }
  void TypeText(const std::string& text) const { Tmux({"send-keys", "-t", "w", "-l", text}); }
  // Column and row count from 0, as in the video file; the last number is 1 for a visible cursor
  // and 0 for a hidden one.
  std::string Cursor() const {
    return Tmux({"display-message", "-p", "-t", "w", "#{cursor_x},#{cursor_y},#{cursor_flag}"});
  }

  // Looks at the whole pane, so text left from an earlier step would count at once: wait for words
  // that the awaited step is the first to show. A timeout records the failure itself, with what
  // the pane showed.
  bool WaitForText(const std::string& text, double timeout_s = 5) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
      std::string now = Text();
      if (now.find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the pane never showed '" << text << "'; it shows:\n" << now;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // The pid file may not be there yet, or may be empty between its creation and the echo. Both
  // read as 0, so it is tried again every 10 ms.
  pid_t WatcherPid() const {
    for (int i = 0; i < 200; ++i) {
      std::string pid = ReadFile(dir + "/pid");
      if (std::atoi(pid.c_str()) > 0) return std::atoi(pid.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
};

// A row of the door's screen as a terminal shows it: glyphs in UTF-8, NUL blank.
std::string Utf8Row(const Screen& screen, int row) {
  // Rows and columns count from 1 and a cell takes two bytes, the character first. Row 2, column 1
  // is ((2 - 1) * 80 + 1 - 1) * 2 = byte 160.
  std::string text;
  for (int column = 1; column <= 80; ++column) {
    uint32_t cp = screen.cells[((row - 1) * 80 + column - 1) * 2];
    AppendUtf8(text, cp == 0 ? ' ' : Cp437ToUnicode(static_cast<uint8_t>(cp)));
  }
  // On a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Reads both the file and the pane anew in each round, because the door and the watcher change
// them at their own pace; one round in which all 25 rows agree is enough. Only the characters are
// compared: colours and cursor need checks of their own.
bool PaneShows(const WatcherPane& pane, const std::string& video_path) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string differences;
  for (;;) {
    Screen screen;
    std::string file = ReadFile(video_path);
    // A file shorter than the cells is padded with NULs, so the copy below never reads past the
    // string's end.
    file.resize(sizeof screen.cells, '\0');
    std::memcpy(screen.cells, file.data(), sizeof screen.cells);
    std::vector<std::string> rows = pane.Rows();
    // Cleared each round, so a failure reports just the last comparison.
    differences.clear();
    for (int row = 1; row <= 25; ++row) {
      // A row the pane did not give counts as empty and so still matches a blank row of the door.
      std::string shown = row <= static_cast<int>(rows.size()) ? rows[row - 1] : "";
      if (shown != Utf8Row(screen, row))
        differences +=
            "row " + std::to_string(row) + ": pane '" + shown + "', door '" + Utf8Row(screen, row) + "'\n";
    }
    if (differences.empty()) return true;
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << differences;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave the helper and the test would go on.
#define SKIP_WITHOUT_TMUX() \
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed: the watcher's tests need a terminal to run it in"

// Goes the full way round with a real door: a key typed in the pane reaches the door, the door
// changes its video file, and the watcher redraws the pane. Most steps therefore check the door's
// screen first and the pane after it.
TEST(Watcher, ShowsTheDoorsScreenAndCursorTypesSysopKeysAndLeavesTheDoorRunning) {
  SKIP_WITHOUT_TMUX();
  Program door = StartDoorAtMenu();
  WatcherPane pane(door);
  ASSERT_TRUE(PaneShows(pane, door.video_path));
  std::string video = ReadFile(door.video_path);
  // 80 * 25 cells of two bytes are 4000, and 16 bytes of state follow. Stopping here on another
  // size keeps the byte lookups below within the string.
  ASSERT_EQ(video.size(), 4016u);
  EXPECT_EQ(video.substr(4000, 6), std::string("DPCV\x01\x03", 6)) << "the mark, version 1, mode 3";
  EXPECT_EQ(pane.Tmux({"display-message", "-p", "-t", "w", "#{cursor_x},#{cursor_y}"}),
            std::to_string(video[kCursorColumnAt]) + "," + std::to_string(video[kCursorRowAt]) + "\n")
      << "the door's cursor";
  // With -e tmux adds the colour sequences to the text, and -S 0 -E 0 limits it to the top row.
  // What stands before the title is what sets its look: 91 is the terminal code for a bright red
  // foreground, 5 the one for blinking.
  std::string top = pane.Tmux({"capture-pane", "-p", "-e", "-t", "w", "-S", "0", "-E", "0"});
  std::string colours = top.substr(0, top.find("Ridirizoro"));
  EXPECT_NE(colours.find("91"), std::string::npos) << "light red: " << colours;
  EXPECT_NE(colours.find("5m"), std::string::npos) << "blinking: " << colours;

  pane.Type(kF6);
  EXPECT_TRUE(WaitForRowText(door, 25, "Time Left : 55")) << "F6 typed at the watcher reaches the door";
  EXPECT_TRUE(PaneShows(pane, door.video_path)) << "and the watcher shows the change";

  pane.Type("F10");
  EXPECT_TRUE(WaitForRowText(door, 11, "[ Chat Mode ]")) << "F10 typed at the watcher opens the chat";
  EXPECT_TRUE(PaneShows(pane, door.video_path)) << "and the watcher shows the split screen";
  pane.TypeText("hi");
  EXPECT_TRUE(WaitForRowText(door, 1, "hi")) << "the sysop's half takes the watcher's keys";
  // The chat has to be left before the end of the test, since the "4" sent there is meant for the
  // menu.
  pane.Type("Escape");
  EXPECT_TRUE(WaitForRowText(door, 11, " Enter Selection")) << "ESC leaves the chat";

  pane.Type(kLeave);
  EXPECT_TRUE(pane.WaitForText("modes-restored"));
  EXPECT_NE(pane.Text().find("status=0"), std::string::npos);
  EXPECT_FALSE(HasEnded(door)) << "Ctrl-] leaves the door running";
  SendKeys(door, "4");
  EXPECT_EQ(WaitForExit(door), 0);
}

// A door of the test's own making: a video file in the documented layout,
// locked as a running door locks it, and a key FIFO the test reads.
struct FakeDoor {
  // `file` is the image in memory. Tests change it directly or through MoveCursor, and the watcher
  // sees nothing of that until Publish writes it out. The bytes not set below stay 0, the pid
  // among them.
  std::string dir, video_path, keys_path;
  std::string file = std::string(4016, '\0');
  int video_fd = -1, keys_fd = -1;

  // Takes a directory and a name so that several doors can lie side by side, as the list of nodes
  // needs them.
  explicit FakeDoor(const std::string& in_dir = MakeTempDir(), const std::string& name = "node1")
      : dir(in_dir), video_path(dir + "/" + name + ".video"), keys_path(dir + "/" + name + ".keys") {
    for (int i = 0; i < 4000; i += 2) file[i] = ' ', file[i + 1] = 0x07;
    // Replaces only the characters and keeps the attribute 0x07 set above. The 256 glyphs fill
    // rows 1 to 3 and the first 16 columns of row 4.
    for (int c = 0; c < 256; ++c) file[c * 2] = static_cast<char>(c);  // every glyph, from row 1 on
    file.replace(4000, 4, "DPCV");
    file[4004] = 1;
    file[4005] = 3;
    file[4009] = 1;  // running
    MoveCursor(10, 5, false);
    WriteFile(video_path, file);
    // Set outright, whatever mode the file was created with, because the watcher refuses a video
    // file that others may read or write.
    chmod(video_path.c_str(), 0600);
    // The lock belongs to this open file and lasts until the last copy of the descriptor is
    // closed. O_CLOEXEC keeps copies out of the tmux server, which could otherwise hold the lock
    // longer than the test does.
    video_fd = open(video_path.c_str(), O_RDWR | O_CLOEXEC);
    flock(video_fd, LOCK_SH);
    mkfifo(keys_path.c_str(), 0600);
    // Opened for reading and writing, the FIFO needs no partner: the open does not wait, and with
    // no watcher attached a read reports that nothing is there instead of end of file. O_NONBLOCK
    // lets KeysUntil look without getting stuck.
    keys_fd = open(keys_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~FakeDoor() {
    close(video_fd);
    close(keys_fd);
  }
  void MoveCursor(int column, int row, bool visible) {
    file[kCursorColumnAt] = static_cast<char>(column);
    file[kCursorRowAt] = static_cast<char>(row);
    file[4008] = visible ? 1 : 0;
  }
  // Overwrites the file in place, so the watcher's file and the locked one remain the same.
  void Publish() { EXPECT_EQ(pwrite(video_fd, file.data(), file.size(), 0), 4016); }
  // What the watcher typed: `count` bytes, or what came in `timeout_s`.
  std::string KeysUntil(size_t count, double timeout_s = 5) {
    // Each round that finds nothing sleeps 10 ms, so 5 seconds are 500 rounds. Returns early once
    // `count` bytes are in, and may return more, since a read takes whatever is waiting. A short
    // timeout serves to show that no key came.
    std::string keys;
    for (int i = 0; i < timeout_s * 100 && keys.size() < count; ++i) {
      char chunk[256];
      ssize_t n = read(keys_fd, chunk, sizeof chunk);
      if (n > 0)
        keys.append(chunk, static_cast<size_t>(n));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return keys;
  }
};

// An extended key is a NUL and then its scan code. The NUL is built by count because the literal
// "\0" would make an empty string.
std::string Ext(uint8_t scan) { return std::string(1, '\0') + static_cast<char>(scan); }

TEST(Watcher, DrawsEveryGlyphAndTheCursorAndTypesEveryKeyAsThePcKeyboardGivesIt) {
  SKIP_WITHOUT_TMUX();
  FakeDoor door;
  WatcherPane pane(door.video_path + " " + door.keys_path);
  ASSERT_TRUE(PaneShows(pane, door.video_path)) << "code page 437 glyphs as UTF-8";
  EXPECT_EQ(pane.Cursor(), "10,5,0\n") << "where the door's cursor is, hidden as the door hid it";
  door.MoveCursor(33, 20, true);
  // Row 20, column 3: (19 * 80 + 2) * 2 = byte 3044. This changes a cell that was blank.
  door.file[(19 * 80 + 2) * 2] = 'Z';
  door.Publish();
  EXPECT_TRUE(PaneShows(pane, door.video_path));
  // PaneShows does not look at the cursor, so it gets up to a second of its own to arrive.
  for (int i = 0; i < 100 && pane.Cursor() != "33,20,1\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(pane.Cursor(), "33,20,1\n");

  // On the left tmux's names (IC and DC are Insert and Delete, M- is Alt), on the right the bytes
  // the door must read. Alt with a letter gives the scan code of the letter's key and no
  // character.
  const std::pair<const char*, std::string> keys[] = {
      {"F1", Ext(0x3B)},   {"F5", Ext(0x3F)},    {"F6", Ext(0x40)},    {"F7", Ext(0x41)},
      {"F9", Ext(0x43)},   {"F10", Ext(0x44)},   {"F11", Ext(0x85)},   {"F12", Ext(0x86)},
      {"Home", Ext(0x47)}, {"End", Ext(0x4F)},   {"PPage", Ext(0x49)}, {"NPage", Ext(0x51)},
      {"IC", Ext(0x52)},   {"DC", Ext(0x53)},    {"Up", Ext(0x48)},    {"Down", Ext(0x50)},
      {"Left", Ext(0x4B)}, {"Right", Ext(0x4D)}, {"M-d", Ext(0x20)},   {"M-q", Ext(0x10)},
      {"a", "a"},          {"BSpace", "\b"},     {"Enter", "\r"},      {"Escape", "\x1b"},
  };
  // Waits for the bytes of one key before typing the next. Sent together, Escape and a following
  // key could not be told from an Alt combination.
  for (const auto& [name, bytes] : keys) {
    pane.Type(name);
    EXPECT_EQ(door.KeysUntil(bytes.size()), bytes) << name;
  }
  // Two bytes from the terminal must arrive as one: 0x82 is é in code page 437.
  pane.TypeText("\xC3\xA9");  // é, as a UTF-8 terminal sends it
  EXPECT_EQ(door.KeysUntil(1), "\x82");

  // The lock is still held here, so the running byte alone tells the watcher of the end.
  door.file[kRunningAt] = 0;
  door.Publish();
  EXPECT_TRUE(pane.WaitForText("node1.video has ended"));
}

// The video file cut short or overwritten while it is watched: the watcher
// ends with a message (exit code 1) and gives the terminal back, never killed
// by SIGBUS.
TEST(Watcher, AVideoFileCutShortEndsTheWatcherWithAMessage) {
  SKIP_WITHOUT_TMUX();
  // The second case leaves the cells whole and takes the state behind them; the third keeps the
  // length of 4016 but destroys the mark.
  const std::pair<const char*, void (*)(FakeDoor&)> cases[] = {
      {"cut to nothing", [](FakeDoor& door) { EXPECT_EQ(ftruncate(door.video_fd, 0), 0); }},
      {"cut to its cells", [](FakeDoor& door) { EXPECT_EQ(ftruncate(door.video_fd, 4000), 0); }},
      {"overwritten",
       [](FakeDoor& door) {
         door.file = std::string(4016, 'x');
         door.Publish();
       }},
  };
  for (const auto& [what, cut] : cases) {
    SCOPED_TRACE(what);
    FakeDoor door;
    WatcherPane pane(door.video_path + " " + door.keys_path);
    // The watcher must have the file open and drawn before it is cut; otherwise the test would
    // show only how it refuses a bad file at its start.
    ASSERT_TRUE(PaneShows(pane, door.video_path));
    cut(door);
    // The script's last line, so the one capture below also holds the watcher's message and its
    // status.
    EXPECT_TRUE(pane.WaitForText("modes-restored"));
    std::string text = pane.Text();
    EXPECT_NE(text.find(door.video_path + ": no longer a door's video file"), std::string::npos) << text;
    EXPECT_NE(text.find("status=1"), std::string::npos) << text;
  }
}

// One watcher for a directory of nodes: a line a node in their natural order,
// a digit to watch one, Ctrl-] back to the list, the list told of an end.
TEST(Watcher, ListsTheNodesOfADirectoryAndWatchesTheOneChosen) {
  // The names are chosen for the order: compared byte by byte, node10 would come before node2.
  SKIP_WITHOUT_TMUX();
  std::string dir = MakeTempDir();
  FakeDoor node2(dir, "node2"), node3(dir, "node3"), node10(dir, "node10");
  // Ended by its running byte alone, its lock still held, so the list has to go by the byte.
  node3.file[kRunningAt] = 0;
  node3.Publish();
  // Characters and attributes alternate, so these eight bytes are four cells: "Ann" and a blank at
  // the start of row 24.
  node10.file.replace((23 * 80) * 2, 8, "A\x07n\x07n\x07 \x07");  // the bottom row but one
  node10.Publish();
  // Has neither a lock nor a FIFO, but the list is to name its mode as the reason. The chmod makes
  // that mode certain under a strict umask.
  WriteFile(dir + "/open.video", node2.file);
  chmod((dir + "/open.video").c_str(), 0644);
  WatcherPane pane(dir);
  ASSERT_TRUE(pane.WaitForText("node10"));
  std::vector<std::string> rows = pane.Rows();
  ASSERT_GE(rows.size(), 6u);
  EXPECT_EQ(rows[2].substr(0, 9), " 1  node2");
  EXPECT_NE(rows[2].find("running, pid 0"), std::string::npos) << rows[2];
  EXPECT_EQ(rows[3].substr(0, 9), " 2  node3");
  EXPECT_NE(rows[3].find("ended"), std::string::npos) << rows[3];
  EXPECT_EQ(rows[4].substr(0, 10), " 3  node10");
  EXPECT_NE(rows[4].find("Ann"), std::string::npos) << "what its screen shows of the caller: " << rows[4];
  EXPECT_EQ(rows[5].substr(0, 8), " 4  open");
  EXPECT_NE(rows[5].find("refused: other users may read or write it"), std::string::npos) << rows[5];

  // The digit is the place in the list, not the node's number: 3 is node10.
  pane.Type("3");
  ASSERT_TRUE(PaneShows(pane, node10.video_path));
  pane.Type("x");
  EXPECT_EQ(node10.KeysUntil(1), "x");
  pane.Type(kLeave);
  EXPECT_TRUE(pane.WaitForText("node10: left; its door goes on"));
  // Asked once the list is back, so a byte sent for Ctrl-] would already be in the FIFO; a tenth
  // of a second is enough to find none.
  EXPECT_EQ(node10.KeysUntil(1, 0.1), "") << "Ctrl-] is not a key for the door";

  pane.Type("1");
  ASSERT_TRUE(PaneShows(pane, node2.video_path));
  node2.file[kRunningAt] = 0;
  node2.Publish();
  EXPECT_TRUE(pane.WaitForText("node2: the door has ended"));
  pane.Type("q");
  EXPECT_TRUE(pane.WaitForText("modes-restored"));
  EXPECT_NE(pane.Text().find("status=0"), std::string::npos);
}

// Every way the watcher ends, the terminal is given back as it was.
enum class DoorAfter { kEndedNormally, kKilled, kRunning };

// One way to end and what must follow from it. Empty `words` mean that the watcher itself was
// ended: the pane need not name a door, and the time is not checked.
struct WatcherEnd {
  const char* name;
  void (*end)(const WatcherPane& pane, Program& door);
  const char* words;   // what the pane shows after
  const char* status;  // the watcher's exit status
  DoorAfter door_after;
};

// The shell reports a death by signal as 128 plus its number: 143 for SIGTERM (15), 138 for
// SIGUSR1 (10), 139 for SIGSEGV (11).
const WatcherEnd kEnds[] = {
    {"the door ends on F9 typed at the watcher", [](const WatcherPane& pane, Program&) { pane.Type(kF9); },
     "has ended", "status=0", DoorAfter::kEndedNormally},
    {"the door is killed", [](const WatcherPane&, Program& door) { StopProgram(door); }, "has ended",
     "status=0", DoorAfter::kKilled},
    {"the watcher gets SIGTERM", [](const WatcherPane& pane, Program&) { kill(pane.WatcherPid(), SIGTERM); },
     "", "status=143", DoorAfter::kRunning},
    {"the watcher gets SIGUSR1", [](const WatcherPane& pane, Program&) { kill(pane.WatcherPid(), SIGUSR1); },
     "", "status=138", DoorAfter::kRunning},
    {"the watcher crashes", [](const WatcherPane& pane, Program&) { kill(pane.WatcherPid(), SIGSEGV); }, "",
     "status=139", DoorAfter::kRunning},
};

TEST(Watcher, NoticesTheDoorsEndAtOnceAndPutsTheTerminalBackOnEveryEnd) {
  SKIP_WITHOUT_TMUX();
  for (const WatcherEnd& end : kEnds) {
    SCOPED_TRACE(end.name);
    Program door = StartDoorAtMenu();
    WatcherPane pane(door);
    ASSERT_TRUE(pane.WaitForText("Enter Selection"));
    end.end(pane, door);
    // Taken after the action, so the time that StopProgram needs is not counted against the
    // watcher.
    auto ended = std::chrono::steady_clock::now();
    EXPECT_TRUE(pane.WaitForText("modes-restored"));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
    std::string text = pane.Text();
    // An empty `words` is found in any text, so this holds of itself for the three signals.
    EXPECT_NE(text.find(end.words), std::string::npos) << text;
    EXPECT_NE(text.find(end.status), std::string::npos) << text;
    if (*end.words) {
      EXPECT_LT(seconds, 1.0) << "the door's end is noticed within a second";
      EXPECT_NE(text.find(door.video_path), std::string::npos) << "says which door";
    }
    if (end.door_after == DoorAfter::kEndedNormally) {
      EXPECT_EQ(WaitForExit(door), 0);
      std::string video = ReadFile(door.video_path);
      EXPECT_EQ(video[kRunningAt], 0) << "the door marks its end in the video file";
      uint32_t pid = 0;
      // The pid is stored lowest byte first, so it is put together from the last byte down: 34 12
      // 00 00 gives 0x1234.
      for (int i = 3; i >= 0; --i) pid = (pid << 8) | static_cast<uint8_t>(video[kPidAt + i]);
      EXPECT_EQ(static_cast<pid_t>(pid), door.pid);
    } else if (end.door_after == DoorAfter::kRunning) {
      EXPECT_FALSE(HasEnded(door)) << "the door goes on without its watcher";
      StopProgram(door);
    }
  }
}

// The state after the cells, as the door writes it (no terminal needed).
TEST(VideoFileState, MarkModeCursorShapePidAndTheEnd) {
  // Mode 7 is the monochrome text mode, so the mode byte and the cursor's shape must differ from
  // the defaults.
  Program door =
      StartProgram(VEVIRERI_BIN, {"door.cfg", "/L"},
                   {{"DOORPC_CLOCK", "start=12:00:00,rate=1"}, {"DOORPC_VIDEOMODE", "7"}}, PrepareBoard);
  ASSERT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
  // char may be signed: without the cast a byte of 0x80 or more would turn negative and spoil the
  // numbers put together from several bytes.
  auto byte = [](const std::string& video, int at) { return static_cast<uint8_t>(video[at]); };
  std::string video;
  // "■ Please enter your name: " leaves the cursor after the blank, in column 27 of row 2.
  EXPECT_TRUE(WaitForScreen(door,
                            [&](const Screen&) {
                              // WaitForScreen serves only to repeat the look; its screen is
                              // ignored. The size is tested before the bytes are, and `video`
                              // keeps the last reading for the checks below. The file counts from
                              // 0, so column 27 of row 2 is stored as 26 and 1.
                              video = ReadFile(door.video_path);
                              return video.size() == 4016 && byte(video, kCursorColumnAt) == 26 &&
                                     byte(video, kCursorRowAt) == 1;
                            }))
      << int(byte(video, kCursorColumnAt)) << "," << int(byte(video, kCursorRowAt));
  EXPECT_EQ(video.substr(4000, 6), std::string("DPCV\x01\x07", 6)) << "the mark, version 1, mode 7";
  EXPECT_EQ(byte(video, 4008), 1) << "the cursor is visible";
  EXPECT_EQ(byte(video, kRunningAt), 1);
  // Low byte first: 0x0C, the last scan line, at 4010 and 0x0B, the first one, at 4011.
  EXPECT_EQ(byte(video, 4010) | (byte(video, 4011) << 8), 0x0B0C) << "the monochrome adapter's cursor";
  uint32_t pid = 0;
  for (int i = 3; i >= 0; --i) pid = (pid << 8) | byte(video, kPidAt + i);
  EXPECT_EQ(static_cast<pid_t>(pid), door.pid);
  SendKeys(door, "Ann\r4");
  EXPECT_EQ(WaitForExit(door), 0);
  EXPECT_EQ(byte(ReadFile(door.video_path), kRunningAt), 0) << "the end is marked";
}

// The sysop's terminal stops reading (an ssh session that hangs): the watcher
// never waits for it, its hint line below the screen included, and an end
// signal ends it at once.
TEST(Watcher, ATerminalThatTakesNothingHoldsNoEnd) {
  // Uses a pseudo-terminal of its own instead of tmux, which would go on reading what the watcher
  // writes. Here the test holds the master side and simply stops reading it.
  Program door = StartDoorAtMenu();
  int master = -1, slave = -1;
  winsize size = {30, 100, 0, 0};  // room for the hint
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  pid_t watcher = fork();
  if (watcher == 0) {
    // A new session has no terminal yet, which TIOCSCTTY requires before it makes the slave side
    // the watcher's controlling terminal.
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd <= 2; ++fd) dup2(slave, fd);
    close(master);
    execl(DOORWATCH_BIN, DOORWATCH_BIN, door.video_path.c_str(), door.keys_path.c_str(), nullptr);
    _exit(127);
  }
  KillAtEnd(watcher);
  std::string seen;
  // The last read from the master: it shows that the watcher is drawing, and from here on its
  // output piles up.
  ASSERT_TRUE(ReadFdUntil(master, seen, "Enter Selection"));
  // Filled up to its last byte through a description of its own.
  int filler = open(ttyname(slave), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  std::string block(4096, '\0');
  // The kernel moves written bytes on towards the master side with a delay, so a full buffer may
  // have room again a moment later. It counts as full after 20 refused writes in a row, 5 ms
  // apart; each write that gets through starts the count anew.
  for (int idle = 0; idle < 20;) {
    if (write(filler, block.data(), block.size()) > 0)
      idle = 0;
    else
      ++idle, usleep(5000);
  }
  close(filler);
  SendKeys(door, "2");  // the screen changes: the watcher has something to draw
  // Makes sure that the door itself has changed its screen, so the watcher really has something to
  // draw into the full terminal.
  EXPECT_TRUE(WaitForScreen(door, [](const Screen& s) {
    for (int row = 1; row <= 23; ++row)
      if (s.Row(row).find("Please Enter Key Word") != std::string::npos) return true;
    return false;
  }));
  // Time for the watcher to notice the change and try to draw it; a watcher that waits for its
  // terminal would be stuck by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(watcher, SIGWINCH);  // the hint is drawn again
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(watcher, SIGTERM);
  pid_t ended = 0;
  // Looks without blocking for up to 5 seconds, so a stuck watcher fails the test instead of
  // hanging it. SIGKILL then removes it.
  for (int i = 0; i < 500 && ended == 0; ++i) {
    ended = waitpid(watcher, nullptr, WNOHANG);
    if (ended == 0) usleep(10000);
  }
  EXPECT_EQ(ended, watcher) << "the watcher must end on SIGTERM while its terminal takes nothing";
  if (ended == 0) kill(watcher, SIGKILL);
  close(master);
  close(slave);
  StopProgram(door);
}

TEST(Watcher, AnswersHelpAndVersionAndRefusesWrongArguments) {
  int code = -1;
  // rfind with position 0 can match only at the start, so a result of 0 means that the output
  // begins with these words.
  EXPECT_EQ(
      RunToEnd({DOORWATCH_BIN, "--help"}, &code).rfind("Usage: doorwatch VIDEO_FILE KEYBOARD_FIFO\n", 0), 0u);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(RunToEnd({DOORWATCH_BIN, "--version"}, &code).rfind("doorwatch ", 0), 0u);
  EXPECT_EQ(code, 0);
  for (const std::vector<std::string>& words : {std::vector<std::string>{DOORWATCH_BIN},
                                                {DOORWATCH_BIN, "/nonexistent"},
                                                {DOORWATCH_BIN, "a", "b", "c"}}) {
    EXPECT_NE(RunToEnd(words, &code).find("Usage:"), std::string::npos);
    // 2 stands for a wrong command line, apart from the 1 given for files that are refused.
    EXPECT_EQ(code, 2) << words.size();
  }
}

// Only the door's own user may watch or type: anything else is refused with
// the reason, before the terminal is touched.
TEST(Watcher, RefusesFilesThatAreNotTheDoorUsersAlone) {
  // The door is really running, so a case can pair one bad file with the door's own good one, and
  // the refusal must come from the bad one.
  Program door = StartDoorAtMenu();
  std::string dir = MakeTempDir();
  std::string video = ReadFile(door.video_path);
  auto copy_of_video = [&](const std::string& name, mode_t mode) {
    std::string path = dir + "/" + name;
    WriteFile(path, video);
    chmod(path.c_str(), mode);
    return path;
  };
  auto fifo = [&](const std::string& name, mode_t mode) {
    std::string path = dir + "/" + name;
    // The umask takes bits from mkfifo's mode: 0622 under a umask of 022 would become 0600. The
    // chmod sets the mode exactly.
    mkfifo(path.c_str(), 0600);
    chmod(path.c_str(), mode);
    return path;
  };
  std::string link_to_video = dir + "/video-link", link_to_keys = dir + "/keys-link";
  EXPECT_EQ(symlink(door.video_path.c_str(), link_to_video.c_str()), 0);
  EXPECT_EQ(symlink(door.keys_path.c_str(), link_to_keys.c_str()), 0);
  std::string old_door = dir + "/old-video";
  // The cells alone, without the mark and state that follow them.
  WriteFile(old_door, video.substr(0, 4000));
  chmod(old_door.c_str(), 0600);
  std::string someone_elses = copy_of_video("someone-elses", 0600);
  // Giving a file away takes privileges that a normal user lacks, so that case is added below only
  // where the chown worked. A group of -1 leaves the group as it is.
  bool can_give_away = chown(someone_elses.c_str(), 4242, static_cast<gid_t>(-1)) == 0;

  struct Case {
    std::string video, keys, words;
  };
  std::vector<Case> cases = {
      {copy_of_video("readable", 0644), door.keys_path, "other users may read or write it (mode 0644"},
      {copy_of_video("group-writable", 0620), door.keys_path, "other users may read or write it (mode 0620"},
      {link_to_video, door.keys_path, "symbolic link"},
      {dir, door.keys_path, "not a regular file"},
      {door.keys_path, door.keys_path, "not a regular file"},
      {old_door, door.keys_path, "not a door's video file"},
      {door.video_path, fifo("keys-for-all", 0622), "other users may read or write it (mode 0622"},
      {door.video_path, link_to_keys, "symbolic link"},
      {door.video_path, door.video_path, "not a FIFO"},
      {door.video_path, fifo("nobody-reads", 0600), "no door is reading"},
      {door.video_path, dir + "/missing", "No such file"},
  };
  if (can_give_away) cases.push_back({someone_elses, door.keys_path, "belongs to user 4242"});
  for (const Case& c : cases) {
    // Set anew for each case, so a run that never started shows as -1 and not as the code of the
    // case before.
    int code = -1;
    std::string said = RunToEnd({DOORWATCH_BIN, c.video, c.keys}, &code);
    EXPECT_EQ(code, 1) << c.video << " " << c.keys;
    EXPECT_NE(said.find(c.words), std::string::npos) << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << "the terminal is not touched: " << said;
  }
  // After a normal end both files are the door's own with the right modes, so what is left to
  // refuse is that no door runs behind them.
  SendKeys(door, "4");
  EXPECT_EQ(WaitForExit(door), 0);
  int code = -1;
  std::string said = RunToEnd({DOORWATCH_BIN, door.video_path, door.keys_path}, &code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(said.find("no door is running"), std::string::npos) << "the door has ended: " << said;
}

}  // namespace
