// doorwatch: the sysop's way into a running door's local console from any
// terminal. It shows the door's video file (DOORPC_VIDEO) with the PC layer's
// own terminal view and hands the terminal's keys, decoded by the PC layer's
// own keyboard decoder, to the door's key FIFO (DOORPC_KEYBOARD) as the PC
// keyboard gives them. Ctrl-] leaves; the door goes on.
//
// Given a directory of nodes (NAME.video and NAME.keys, one pair a node), it
// lists them one a line, drawn by the same view, and watches the one chosen;
// Ctrl-] there comes back to the list.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bus.h"
#include "platform/keyboard.h"
#include "platform/own_files.h"
#include "platform/program_words.h"
#include "platform/terminal_view.h"
#include "platform/video.h"

// ---- state: owned by this program -------------------------------------------------

// A node: a door's video file and key FIFO, and while it is watched, both open.
// The video file is read, never mapped: a file cut short under a mapping
// would kill the watcher with SIGBUS, a read just comes back short.
struct Door {
  std::string name, video_path, keys_path;
  int video_fd = -1;  // read each frame, and held open to test the door's lock
  int keys_fd = -1;
};

static Door Watched;
static std::string NodesDir;  // doorwatch DIR; empty when watching one door
// The copy the view draws, taken whole each frame, so that a frame never shows
// the door half-way through a change the view already compared. The list of
// nodes is drawn into it as a screen of its own.
static uint8_t Frame[kVideoFileBytes];
static std::string KeysToSend;  // decoded keys the FIFO had no room for yet
static bool HintShown = false;
static double LastNewsMs = 0;  // the last change on the screen or key typed

constexpr uint8_t kLeaveKey = 0x1D;  // Ctrl-]
// The door's screen is looked at this often while it changes or the sysop
// types, and more seldom once it has been still for a while.
constexpr double kFrameMs = 20;
constexpr double kStillFrameMs = 100;
constexpr double kStillAfterMs = 2000;
constexpr double kRescanMs = 250;  // the directory of nodes, this often
constexpr size_t kMostKeysHeld = 4096;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr char kVideoSuffix[] = ".video";
constexpr char kKeysSuffix[] = ".keys";

// The list's screen: a title, a node a row, a line of keys and one of news.
constexpr int kFirstNodeRow = 3;
constexpr int kLastNodeRow = 22;
constexpr uint8_t kTitleAttr = 0x1F;   // bright white on blue
constexpr uint8_t kNodeAttr = 0x07;    // light grey
constexpr uint8_t kChosenAttr = 0x70;  // black on light grey
constexpr uint8_t kEndedAttr = 0x08;   // dark grey
constexpr uint8_t kNoteAttr = 0x0E;    // yellow

// ---- ending -----------------------------------------------------------------------

static void EraseHint() {
  if (!HintShown) return;
  TermWriteNow("\x1b[K");
}

// The terminal is put back first, so that the last words stand below the
// door's screen in the sysop's own modes.
[[noreturn]] static void End(const std::string& words, int code) {
  TermRestore();
  EraseHint();
  if (!words.empty()) std::fprintf(stderr, "doorwatch: %s\n", words.c_str());
  std::exit(code);
}

// An end signal is acted on here, in the program's own flow: the terminal
// back, then the signal's own end.
static void ActOnEndSignal() {
  if (!PcTakeEndRequest()) return;
  int sig = PcEndSignal();
  TermRestore();
  EraseHint();
  signal(sig, SIG_DFL);
  raise(sig);
}

// ---- signals ----------------------------------------------------------------------

// The end signals as the door takes them; the terminal's own (a stop, a new
// size, a crash) are the view's.
static void InstallSignals() {
  PcInstallEndSignals();
  if (PcWakeFd() < 0) End(std::string("no pipe: ") + std::strerror(errno), 1);
  TermInstallSignals();
}

// ---- attaching: only the door's own user, never through a link ----------------------

// Why `st` may not be attached to; empty when it may.
static std::string Refusal(const struct stat& st, const std::string& path, bool fifo) {
  if (S_ISLNK(st.st_mode)) return "refused: it is a symbolic link (name the file itself)";
  if (fifo && !S_ISFIFO(st.st_mode))
    return "refused: it is not a FIFO (the door's DOORPC_KEYBOARD makes one)";
  if (!fifo && !S_ISREG(st.st_mode))
    return "refused: it is not a regular file (the door's DOORPC_VIDEO makes one)";
  std::string why = NotTheUsersAlone(st, path);  // the door's own rule for both files
  if (why.empty()) return "";
  return "refused: " + why + "; only the door's own user may see or type at the sysop's console";
}

// Looked at before it is opened (opening a device can do things) and again
// after, so that nothing swapped in between is used. The reason on refusal.
static std::string OpenChecked(const std::string& path, bool fifo, int& fd) {
  fd = -1;
  struct stat before, after;
  if (lstat(path.c_str(), &before) != 0) return std::strerror(errno);
  std::string why = Refusal(before, path, fifo);
  if (!why.empty()) return why;
  int flags = (fifo ? O_WRONLY | O_NONBLOCK : O_RDONLY) | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  int opened = open(path.c_str(), flags);
  if (opened < 0)
    return fifo && errno == ENXIO ? "no door is reading this FIFO (has the door ended?)"
                                  : std::strerror(errno);
  if (fstat(opened, &after) != 0 || after.st_dev != before.st_dev || after.st_ino != before.st_ino)
    why = "refused: it changed while it was being opened";
  else
    why = Refusal(after, path, fifo);
  if (!why.empty()) {
    close(opened);
    return why;
  }
  fd = opened;
  return "";
}

// The door holds a shared lock on its video file while it runs; the kernel
// drops it however the door ends.
static bool DoorRuns(int video_fd) {
  if (flock(video_fd, LOCK_EX | LOCK_NB) == 0) {
    flock(video_fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

static const char kNotAVideoFile[] =
    "not a door's video file with its cursor state (a door from before doorwatch?)";
static const char kVideoLost[] = "no longer a door's video file (cut short or overwritten while watched)";

// The whole video file as it is now; false when it is no longer that long.
static bool ReadVideo(const Door& door, uint8_t* into) {
  return pread(door.video_fd, into, kVideoFileBytes, 0) == kVideoFileBytes;
}

static void Detach(Door& door) {
  if (door.video_fd >= 0) close(door.video_fd);
  if (door.keys_fd >= 0) close(door.keys_fd);
  door.video_fd = door.keys_fd = -1;
  KeysToSend.clear();  // what was typed for this door is for no other
}

// Opens both files of a running door; the reason (with the file's name) when not.
static std::string Attach(Door& door) {
  std::string why = OpenChecked(door.video_path, false, door.video_fd);
  VideoFileState state;
  if (why.empty()) {
    if (!ReadVideo(door, Frame) || !VideoReadFileState(Frame, state))
      why = kNotAVideoFile;
    else if (!state.running || !DoorRuns(door.video_fd))
      why = "no door is running on it";
  }
  if (!why.empty()) {
    Detach(door);
    return door.video_path + ": " + why;
  }
  why = OpenChecked(door.keys_path, true, door.keys_fd);
  if (!why.empty()) {
    Detach(door);
    return door.keys_path + ": " + why;
  }
  return "";
}

// ---- the sysop's terminal -----------------------------------------------------------

// Below the screen's 25 rows, when the terminal has room: how to leave.
static void DrawHint(const std::string& text) {
  winsize size;
  HintShown = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > kScreenRows;
  if (!HintShown) return;
  // Saved and restored around it, since the view knows where it left the cursor.
  std::string hint =
      "\x1b"
      "7\x1b[26;1H\x1b[0;7m " +
      text +
      " \x1b[0m\x1b[K\x1b"
      "8";
  TermWriteNow(hint);
}

static std::string Hint() {
  if (NodesDir.empty()) return "doorwatch " + Watched.name + ": Ctrl-] leaves, the door goes on";
  if (Watched.video_fd >= 0)
    return "doorwatch " + Watched.name + ": Ctrl-] back to the list, the door goes on";
  return "doorwatch " + NodesDir + ": Ctrl-] or q leaves";
}

// What the sysop typed goes through the PC layer's decoder; Ctrl-] is looked
// for in the raw bytes, where no other key can contain it. True on Ctrl-]:
// the keys before it are decoded, the rest is dropped.
static bool ReadTerminal() {
  pollfd p = {STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  uint8_t chunk[256];
  ssize_t n = (p.revents & POLLIN) ? read(STDIN_FILENO, chunk, sizeof chunk) : 0;
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  if (n <= 0) End("", 0);  // the terminal hung up
  const uint8_t* leave = static_cast<const uint8_t*>(std::memchr(chunk, kLeaveKey, static_cast<size_t>(n)));
  size_t keys = leave ? static_cast<size_t>(leave - chunk) : static_cast<size_t>(n);
  if (keys > 0) KbdDecodeTerminal(chunk, keys, PcRealNowMs());
  LastNewsMs = PcRealNowMs();
  return leave != nullptr;
}

// False when the door has stopped reading (it has ended).
static bool SendKeys(Door& door) {
  KbdDecodeOverdue(PcRealNowMs());
  KeysToSend += KbdTakeAll();
  if (KeysToSend.size() > kMostKeysHeld) KeysToSend.resize(kMostKeysHeld);  // a door that takes no keys
  if (KeysToSend.empty()) return true;
  ssize_t n = write(door.keys_fd, KeysToSend.data(), KeysToSend.size());
  if (n > 0) KeysToSend.erase(0, static_cast<size_t>(n));
  return !(n < 0 && errno == EPIPE);
}

static void WaitForNews() {
  double wait = PcRealNowMs() - LastNewsMs < kStillAfterMs ? kFrameMs : kStillFrameMs;
  double key_deadline = KbdRealMsToDeadline();  // a lone ESC is the Esc key once this has passed
  if (key_deadline >= 0 && key_deadline < wait) wait = key_deadline;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {PcWakeFd(), POLLIN, 0}};
  poll(fds, 2, static_cast<int>(wait) + 1);
  char drain[16];
  while (read(PcWakeFd(), drain, sizeof drain) > 0) {
  }
}

// Draws the frame; the terminal going away ends the watcher.
static void Show() {
  ActOnEndSignal();
  if (TermServiceSignals()) DrawHint(Hint());
  TermFlush(true);
  if (!TermActive()) End("", 0);
}

// ---- watching one door ---------------------------------------------------------------

// kLost: the file no longer holds a door's screen (cut short or overwritten
// while watched); the door may go on.
enum class WatchEnd { kLeft, kEnded, kLost };

static WatchEnd WatchDoor(Door& door) {
  static uint8_t now[kVideoFileBytes];
  DrawHint(Hint());
  LastNewsMs = PcRealNowMs();
  for (;;) {
    VideoFileState state;
    if (!ReadVideo(door, now) || !VideoReadFileState(now, state)) return WatchEnd::kLost;
    if (std::memcmp(Frame, now, kVideoFileBytes) != 0) {
      std::memcpy(Frame, now, kVideoFileBytes);
      LastNewsMs = PcRealNowMs();
    }
    Show();
    if (!state.running || !DoorRuns(door.video_fd)) return WatchEnd::kEnded;
    WaitForNews();
    bool leave = ReadTerminal();
    if (!SendKeys(door)) return WatchEnd::kEnded;
    if (leave) return WatchEnd::kLeft;
  }
}

// ---- the list of nodes ----------------------------------------------------------------

struct NodeLine {
  Door door;
  std::string status;  // running and the pid, ended, or why it is refused
  bool running = false;
  std::string bottom;  // the last row of its screen: what the door shows of its caller
};

// node2 before node10: runs of digits compare by their value.
static bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isdigit(static_cast<unsigned char>(a[i])) && isdigit(static_cast<unsigned char>(b[j]))) {
      size_t i_end = a.find_first_not_of("0123456789", i), j_end = b.find_first_not_of("0123456789", j);
      if (i_end == std::string::npos) i_end = a.size();
      if (j_end == std::string::npos) j_end = b.size();
      unsigned long x = std::strtoul(a.substr(i, i_end - i).c_str(), nullptr, 10);
      unsigned long y = std::strtoul(b.substr(j, j_end - j).c_str(), nullptr, 10);
      if (x != y) return x < y;
      i = i_end;
      j = j_end;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

// A row of a screen as words: runs of blanks shortened, so that the two ends
// of a status row fit on one line of the list.
static std::string RowWords(const uint8_t* cells, int row) {
  std::string words;
  for (int column = 0; column < kScreenColumns; ++column) {
    uint8_t c = cells[(row * kScreenColumns + column) * 2];
    if (c == 0) c = ' ';
    if (c == ' ' && words.size() >= 2 && words.compare(words.size() - 2, 2, "  ") == 0) continue;
    words += static_cast<char>(c);
  }
  size_t first = words.find_first_not_of(' '), last = words.find_last_not_of(' ');
  return first == std::string::npos ? "" : words.substr(first, last - first + 1);
}

static NodeLine LookAtNode(const std::string& name) {
  NodeLine line;
  line.door.name = name;
  line.door.video_path = NodesDir + "/" + name + kVideoSuffix;
  line.door.keys_path = NodesDir + "/" + name + kKeysSuffix;
  int fd;
  std::string why = OpenChecked(line.door.video_path, false, fd);
  if (!why.empty()) {
    line.status = why;
    return line;
  }
  uint8_t file[kVideoFileBytes];
  VideoFileState state;
  if (pread(fd, file, sizeof file, 0) != static_cast<ssize_t>(sizeof file) ||
      !VideoReadFileState(file, state)) {
    line.status = kNotAVideoFile;
  } else {
    line.running = state.running && DoorRuns(fd);
    line.status = line.running ? "running, pid " + std::to_string(state.pid) : "ended";
    if (line.running) line.bottom = RowWords(file, kScreenRows - 2);
  }
  close(fd);
  return line;
}

static std::vector<NodeLine> ScanNodes() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(NodesDir.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string file = entry->d_name;
      size_t suffix = sizeof kVideoSuffix - 1;
      if (file.size() > suffix && file.compare(file.size() - suffix, suffix, kVideoSuffix) == 0)
        names.push_back(file.substr(0, file.size() - suffix));
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  std::vector<NodeLine> lines;
  for (const std::string& name : names) lines.push_back(LookAtNode(name));
  return lines;
}

// A file name among code page 437 cells: what it holds beyond ASCII shows as '?'.
static std::string Cp437Name(const std::string& name) {
  std::string text = name;
  for (char& c : text)
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  return text;
}

// Text into the list's screen, as code page 437 cells, blank to the right edge.
static void PutText(int column, int row, const std::string& text, uint8_t attr) {
  for (int i = 0; column + i < kScreenColumns; ++i) {
    uint8_t c = i < static_cast<int>(text.size()) ? static_cast<uint8_t>(text[i]) : ' ';
    Frame[(row * kScreenColumns + column + i) * 2] = c;
    Frame[(row * kScreenColumns + column + i) * 2 + 1] = attr;
  }
}

static void DrawList(const std::vector<NodeLine>& lines, int chosen, int top, const std::string& note) {
  for (int i = 0; i < kScreenBytes; i += 2) {
    Frame[i] = ' ';
    Frame[i + 1] = kNodeAttr;
  }
  PutText(0, 0, " doorwatch: the nodes in " + Cp437Name(NodesDir), kTitleAttr);
  if (lines.empty())
    PutText(2, kFirstNodeRow - 1, "No node here: a node is a pair NAME.video and NAME.keys.", kNodeAttr);
  for (int i = top; i < static_cast<int>(lines.size()) && i - top + kFirstNodeRow - 1 <= kLastNodeRow - 1;
       ++i) {
    const NodeLine& line = lines[i];
    std::string number = i < 9 ? std::to_string(i + 1) : " ";
    std::string text = " " + number + "  " + Cp437Name(line.door.name);
    text.resize(std::max<size_t>(text.size() + 2, 18), ' ');
    text += line.status;
    if (!line.bottom.empty()) {
      text.resize(std::max<size_t>(text.size() + 2, 40), ' ');
      text += line.bottom;
    }
    uint8_t attr = i == chosen ? kChosenAttr : line.running ? kNodeAttr : kEndedAttr;
    PutText(0, i - top + kFirstNodeRow - 1, text, attr);
  }
  PutText(1, kScreenRows - 2, "1-9 or \x18\x19 and Enter: watch a node.  Ctrl-] there: back here.  q: leave.",
          kNodeAttr);
  PutText(1, kScreenRows - 1, note, kNoteAttr);
  VideoFileState state;
  state.cursor_visible = false;
  state.running = true;
  VideoWriteFileState(Frame, state);
}

// From the list: watch the node at `index`; the news for the list's last row.
static std::string WatchNode(const std::vector<NodeLine>& lines, int index) {
  Watched = lines[index].door;
  std::string why = Attach(Watched);
  if (!why.empty()) return why;
  WatchEnd end = WatchDoor(Watched);
  Detach(Watched);
  DrawHint(Hint());
  return Watched.name + (end == WatchEnd::kLeft   ? ": left; its door goes on"
                         : end == WatchEnd::kLost ? ": " + std::string(kVideoLost)
                                                  : ": the door has ended");
}

[[noreturn]] static void WatchNodes() {
  std::vector<NodeLine> lines;
  int chosen = 0, top = 0;
  std::string note;
  double scanned_ms = -1e9;
  DrawHint(Hint());
  for (;;) {
    double now = PcRealNowMs();
    if (now - scanned_ms >= kRescanMs) {
      lines = ScanNodes();
      scanned_ms = now;
    }
    int count = static_cast<int>(lines.size());
    chosen = std::max(0, std::min(chosen, count - 1));
    int rows = kLastNodeRow - kFirstNodeRow + 1;
    if (chosen < top) top = chosen;
    if (chosen >= top + rows) top = chosen - rows + 1;
    DrawList(lines, chosen, top, note);
    Show();
    WaitForNews();
    if (ReadTerminal()) End("", 0);
    KbdDecodeOverdue(PcRealNowMs());
    std::string keys = KbdTakeAll();
    for (size_t i = 0; i < keys.size(); ++i) {
      uint8_t key = static_cast<uint8_t>(keys[i]);
      if (key == 0 && i + 1 < keys.size()) {
        uint8_t scan = static_cast<uint8_t>(keys[++i]);
        if (scan == kScanUp) chosen = std::max(0, chosen - 1);
        if (scan == kScanDown) chosen = std::min(count - 1, chosen + 1);
      } else if (key == 'q' || key == 'Q' || key == 0x1B) {
        End("", 0);
      } else if ((key == '\r' && count > 0) || (key >= '1' && key <= '9' && key - '1' < count)) {
        if (key != '\r') chosen = key - '1';
        note = WatchNode(lines, chosen);
        scanned_ms = -1e9;
        break;  // what was typed after the choice went to the door or is dropped
      }
    }
  }
}

static const char kUsage[] =
    "Usage: doorwatch VIDEO_FILE KEYBOARD_FIFO\n"
    "       doorwatch DIRECTORY\n"
    "       doorwatch --help | --version\n"
    "Shows a running door's local screen (its DOORPC_VIDEO) and types into its\n"
    "keyboard (its DOORPC_KEYBOARD). Ctrl-] leaves; the door goes on.\n"
    "With a directory of nodes (NAME.video and NAME.keys), lists them and watches\n"
    "the one chosen; Ctrl-] comes back to the list.\n";

static void PrintHelp() { std::fputs(kUsage, stdout); }

int main(int argc, char** argv) {
  if (AnswerHelpOrVersion(argc, argv, PrintHelp, "doorwatch " VEVIRERI_VERSION)) return 0;
  struct stat st;
  bool nodes = argc == 2 && stat(argv[1], &st) == 0 && S_ISDIR(st.st_mode);
  if (argc != 3 && !nodes) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  InstallSignals();
  if (nodes) {
    NodesDir = argv[1];
    while (NodesDir.size() > 1 && NodesDir.back() == '/') NodesDir.pop_back();
  } else {
    Watched.video_path = argv[1];
    Watched.keys_path = argv[2];
    Watched.name = Watched.video_path.substr(Watched.video_path.rfind('/') + 1);
    std::string why = Attach(Watched);
    if (!why.empty()) End(why, kExitRefused);
  }
  if (!TermWatch(Frame)) End("standard input and output must be a terminal", kExitRefused);
  atexit(TermRestore);
  TermBegin();
  if (nodes) WatchNodes();
  WatchEnd end = WatchDoor(Watched);
  if (end == WatchEnd::kLost) End(Watched.video_path + ": " + kVideoLost, kExitRefused);
  End(end == WatchEnd::kLeft ? "left; the door on " + Watched.video_path + " goes on"
                             : "the door on " + Watched.video_path + " has ended",
      0);
}
