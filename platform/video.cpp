// Text video memory, the video BIOS cursor, the CGA ports and the console.
#include "platform/video.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/bus.h"
#include "platform/dos_errors.h"
#include "platform/own_files.h"
#include "platform/testing.h"

// ---- state: owned by this module ------------------------------------------------

// The cells and the adapter's state after them, in a buffer of our own or in
// the shared mapping of DOORPC_VIDEO.
static uint8_t OwnCells[kVideoFileBytes];
static uint8_t* Cells = OwnCells;
static int StartMode = 3;
// DOORPC_VIDEO, open for the program's life: its shared lock says the program runs.
static int VideoFileLock = -1;
// What the state after the cells says of the program.
static uint32_t ProgramPid = 0;
static bool ProgramRunning = false;
static int ServicesSincePublish = 0;
constexpr int kServicesPerPublish = 32;  // the bus services every few polls: a few hundred port accesses

// Where the state lives in the video file.
constexpr char kStateMagic[4] = {'D', 'P', 'C', 'V'};
constexpr uint8_t kStateVersion = 1;
constexpr int kStateVersionAt = kScreenBytes + 4;
constexpr int kStateModeAt = kScreenBytes + 5;
constexpr int kStateColumnAt = kScreenBytes + 6;
constexpr int kStateRowAt = kScreenBytes + 7;
constexpr int kStateVisibleAt = kScreenBytes + 8;
constexpr int kStateRunningAt = kScreenBytes + 9;
constexpr int kStateShapeAt = kScreenBytes + 10;
constexpr int kStatePidAt = kScreenBytes + 12;
// The other adapter's segment: nothing answers there, reads give all ones and
// writes are lost.
static uint8_t OpenBus[kScreenBytes];

constexpr uint16_t kShapeColor = 0x0607;  // underline cursor of a colour adapter
constexpr uint16_t kShapeMono = 0x0B0C;
constexpr uint16_t kShapeHidden = 0x2000;
constexpr uint8_t kModeControl80x25 = 0x29;  // 80 columns, text, video on, blink
constexpr uint8_t kBlank = ' ';
constexpr uint8_t kLightGrey = 0x07;

static uint16_t CursorShape = kShapeColor;
static uint8_t ModeControl = kModeControl80x25;      // the CGA's mode control register
static uint8_t BiosModeControl = kModeControl80x25;  // 0040:0065, what the BIOS set with the mode
static bool CheckSnow = true;                        // the run-time's default on a colour adapter
static long Bells = 0;

// The console: a window (0-based screen coordinates, inclusive), the cursor
// (0-based screen position), the attribute.
static int WindowX1 = 0, WindowY1 = 0, WindowX2 = kScreenColumns - 1, WindowY2 = kScreenRows - 1;
static int CursorX = 0, CursorY = 0;
static uint8_t Attr = kLightGrey;

// The CGA status port: bit 3 (vertical retrace) and bit 0 toggle on every read,
// so a program waiting for the retrace sees it at once.
static uint8_t CgaStatus = 0;
static long RetraceWaits = 0;  // status reads that showed the retrace

// ---- video memory -------------------------------------------------------------

static void FillBlank(uint8_t* cells) {
  for (int i = 0; i < kScreenBytes; i += 2) {
    cells[i] = kBlank;
    cells[i + 1] = kLightGrey;
  }
}

static uint8_t CgaIn(uint16_t port) {
  if (port != kCgaStatusPort) return 0xFF;
  CgaStatus ^= kCgaStatusRetrace | kCgaStatusDisplayEnable;
  if (CgaStatus & kCgaStatusRetrace) ++RetraceWaits;
  return CgaStatus;
}

static void CgaOut(uint16_t port, uint8_t value) {
  if (port == kCgaModePort) ModeControl = value;
}

// Why an existing file may not be the video memory; empty when it may. Only
// an empty file or one a door wrote is taken: anything else at that path (a
// dictionary, a copy of one, another name of such a file) would be cut to
// size and overwritten with the screen.
static std::string NotAVideoFile(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  if (st.st_nlink > 1)
    return "it has " + std::to_string(st.st_nlink) + " names (hard links); a video file has one";
  if (st.st_size == 0) return "";
  char mark[sizeof kStateMagic];
  bool marked = pread(fd, mark, sizeof mark, kScreenBytes) == static_cast<ssize_t>(sizeof mark) &&
                std::memcmp(mark, kStateMagic, sizeof mark) == 0;
  if (st.st_size == kVideoFileBytes && marked) return "";
  return "it holds " + std::to_string(st.st_size) + " bytes of something else";
}

// A file system that takes no record locks leaves the door as it was before:
// unguarded, but running.
static void HoldVideoFile(int fd, const std::string& path) {
  long holder = HoldOwnFile(fd);
  if (holder > 0)
    PcSettingError(
        "VIDEO", path,
        ("a video file no other door uses; the door with pid " + std::to_string(holder) + " runs on it")
            .c_str());
}

// ---- the video file cut short -----------------------------------------------------

// Cut short while the program runs (truncate(1), a shell's `>`), the file no
// longer backs the mapping, and the next access raises SIGBUS. The file is
// given its size back (its lost bytes blank) and the access done again. Where
// that does not help (the size comes back as a hole that a full file system
// cannot fill, so the same access faults again) or the file cannot grow, the
// mapping becomes memory of the program's own, blank. Either way the program
// goes on, after one retry at most, never in a loop of faults; only a watcher
// loses the screen. A SIGBUS elsewhere is left to the handler that was there before.
static struct sigaction EarlierBusAction;
// Set by a fault answered with a retry, cleared once the program has gone on
// to the next service: a second fault in between is the retry's own.
static volatile sig_atomic_t BusRetried = 0;
static volatile sig_atomic_t VideoFileLost = 0;  // the cells are the program's own now; not yet said

static void OnBusError(int sig, siginfo_t* info, void* context) {
  uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr), cells = reinterpret_cast<uintptr_t>(Cells);
  if (Cells != OwnCells && at >= cells && at < cells + kVideoFileBytes) {
    if (!BusRetried) {
      BusRetried = 1;
      if (ftruncate(VideoFileLock, kVideoFileBytes) == 0) return;
    }
    if (mmap(Cells, kVideoFileBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
             0) != MAP_FAILED) {
      FillBlank(Cells);
      VideoFileLost = 1;
      return;
    }
  }
  if (EarlierBusAction.sa_flags & SA_SIGINFO) {
    EarlierBusAction.sa_sigaction(sig, info, context);
  } else if (EarlierBusAction.sa_handler != SIG_DFL && EarlierBusAction.sa_handler != SIG_IGN) {
    EarlierBusAction.sa_handler(sig);
  } else {
    signal(sig, SIG_DFL);
    raise(sig);
  }
}

static void CatchCutShort() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  action.sa_sigaction = OnBusError;
  sigaction(SIGBUS, &action, &EarlierBusAction);
}

static void MapVideoFile(const std::string& path) {
  std::string why;
  int fd = OpenOwnFile(path, O_RDWR | O_CREAT, false, why);
  if (fd < 0)
    PcSettingError(
        "VIDEO", path,
        ("a file of the door's user that no other user may read or write, not a symbolic link; " + why)
            .c_str());
  HoldVideoFile(fd, path);
  why = NotAVideoFile(fd);
  if (!why.empty()) PcSettingError("VIDEO", path, ("an empty file or a door's video file; " + why).c_str());
  // Mapped before it is sized: a program without the memory for it leaves
  // the file as it was.
  void* map = mmap(nullptr, kVideoFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED && errno == ENOMEM)
    PcStartFailure("DOORPC_VIDEO='" + path + "': insufficient memory (DOS error " +
                       std::to_string(kDosInsufficientMemory) + ")",
                   kDosInsufficientMemory);
  if (map == MAP_FAILED) PcSettingError("VIDEO", path, "a file that can be mapped");
  // The file of the node's last run already has its size; setting it again
  // would still make the file system write the inode.
  struct stat st;
  bool sized = fstat(fd, &st) == 0 && st.st_size == kVideoFileBytes;
  if (!sized && ftruncate(fd, kVideoFileBytes) != 0)
    PcSettingError("VIDEO", path,
                   ("a file that can be written; " + std::string(std::strerror(errno))).c_str());
  // The size alone may be a hole: on a full file system the first write to
  // the mapping would then have no block to go to. Every block is had now.
  int error = posix_fallocate(fd, 0, kVideoFileBytes);
  if (error != 0) {
    if (!sized) {
      int emptied = ftruncate(fd, 0);  // as empty as it was found, where it can be
      (void)emptied;
    }
    PcSettingError("VIDEO", path,
                   ("a file that can be written; " + std::string(std::strerror(error))).c_str());
  }
  Cells = static_cast<uint8_t*>(map);
  // Released by the kernel however the program ends; close-on-exec keeps a
  // program the door runs from holding it.
  flock(fd, LOCK_SH);
  VideoFileLock = fd;
  CatchCutShort();
}

// ---- the adapter's state after the cells ---------------------------------------------

static void PutState(uint8_t* file, int at, uint8_t value) {
  if (file[at] != value) file[at] = value;  // a page a watcher reads stays clean when nothing changed
}

void VideoWriteFileState(uint8_t* file, const VideoFileState& state) {
  PutState(file, kStateModeAt, static_cast<uint8_t>(state.mode));
  PutState(file, kStateColumnAt, static_cast<uint8_t>(state.cursor_column));
  PutState(file, kStateRowAt, static_cast<uint8_t>(state.cursor_row));
  PutState(file, kStateVisibleAt, state.cursor_visible ? 1 : 0);
  PutState(file, kStateRunningAt, state.running ? 1 : 0);
  PutState(file, kStateShapeAt, static_cast<uint8_t>(state.cursor_shape));
  PutState(file, kStateShapeAt + 1, static_cast<uint8_t>(state.cursor_shape >> 8));
  for (int i = 0; i < 4; ++i) PutState(file, kStatePidAt + i, static_cast<uint8_t>(state.pid >> (8 * i)));
  PutState(file, kStateVersionAt, kStateVersion);
  for (int i = 0; i < 4; ++i) PutState(file, kScreenBytes + i, static_cast<uint8_t>(kStateMagic[i]));
}

bool VideoReadFileState(const uint8_t* file, VideoFileState& state) {
  if (std::memcmp(file + kScreenBytes, kStateMagic, sizeof kStateMagic) != 0 ||
      file[kStateVersionAt] != kStateVersion)
    return false;
  state.mode = file[kStateModeAt];
  state.cursor_column = file[kStateColumnAt] < kScreenColumns ? file[kStateColumnAt] : kScreenColumns - 1;
  state.cursor_row = file[kStateRowAt] < kScreenRows ? file[kStateRowAt] : kScreenRows - 1;
  state.cursor_visible = file[kStateVisibleAt] != 0;
  state.running = file[kStateRunningAt] != 0;
  state.cursor_shape = static_cast<uint16_t>(file[kStateShapeAt] | (file[kStateShapeAt + 1] << 8));
  state.pid = 0;
  for (int i = 3; i >= 0; --i) state.pid = (state.pid << 8) | file[kStatePidAt + i];
  return true;
}

// The cursor moves with every byte written: the state is handed out before
// the machine sleeps, and now and then while it runs (a long burst of output
// never sleeps), so that the cost is not paid per byte.
static void PublishState() {
  VideoFileState state;
  state.mode = StartMode;
  state.cursor_column = CursorX;
  state.cursor_row = CursorY;
  state.cursor_visible = VideoCursorVisible();
  state.running = ProgramRunning;
  state.cursor_shape = CursorShape;
  state.pid = ProgramPid;
  VideoWriteFileState(Cells, state);
}

static void PublishSoon() {
  BusRetried = 0;  // the program went on: a fault from now on is a new one
  if (++ServicesSincePublish < kServicesPerPublish) return;
  ServicesSincePublish = 0;
  PublishState();
}

static void EndState() {
  ProgramRunning = false;
  PublishState();
}

void VideoStart() {
  std::string mode = PcSetting("VIDEOMODE", "3");
  if (mode != "3" && mode != "7") PcSettingError("VIDEOMODE", mode, "3 (colour) or 7 (monochrome)");
  StartMode = mode == "7" ? 7 : 3;
  CursorShape = StartMode == 7 ? kShapeMono : kShapeColor;
  std::string file = PcSetting("VIDEO");
  if (!file.empty()) MapVideoFile(file);
  FillBlank(Cells);
  ProgramPid = static_cast<uint32_t>(getpid());
  ProgramRunning = true;
  PublishState();
  static bool attached = false;
  if (attached) return;
  attached = true;
  PcAttachDevice({.name = "cga",
                  .first_port = kCgaModePort,
                  .port_count = 3,
                  .in = CgaIn,
                  .out = CgaOut,
                  .service = PublishSoon,
                  .sleep = PublishState,
                  .shutdown = EndState});
}

uint8_t* VideoMemory(uint16_t segment) {
  if (segment == 0 || segment == (StartMode == 7 ? kMonoSegment : kColorSegment)) return Cells;
  std::memset(OpenBus, 0xFF, sizeof OpenBus);
  return OpenBus;
}
const uint8_t* VideoCells() { return Cells; }
bool VideoTakeFileLost() {
  if (!VideoFileLost) return false;
  VideoFileLost = 0;
  return true;
}
int VideoStartMode() { return StartMode; }
uint8_t VideoBiosModeControl() { return BiosModeControl; }
uint8_t VideoModeControlRegister() { return ModeControl; }
long VideoRetraceWaits() { return RetraceWaits; }

uint16_t VideoGetCursorShape() { return CursorShape; }
void VideoSetCursorShape(uint16_t shape) { CursorShape = shape; }
bool VideoCursorVisible() { return (CursorShape & kShapeHidden) == 0; }

void VideoCursor(int& column, int& row) {
  column = CursorX;
  row = CursorY;
}

// ---- the console --------------------------------------------------------------

static uint8_t* Cell(int x, int y) { return Cells + (y * kScreenColumns + x) * 2; }

static void BlankCells(int x1, int x2, int y) {
  for (int x = x1; x <= x2; ++x) {
    Cell(x, y)[0] = kBlank;
    Cell(x, y)[1] = Attr;
  }
}

static void ScrollWindowUp() {
  int width = (WindowX2 - WindowX1 + 1) * 2;
  for (int y = WindowY1; y < WindowY2; ++y) std::memmove(Cell(WindowX1, y), Cell(WindowX1, y + 1), width);
  BlankCells(WindowX1, WindowX2, WindowY2);
}

static void LineFeed() {
  if (CursorY < WindowY2)
    ++CursorY;
  else
    ScrollWindowUp();
}

void ConWindow(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x2 > kScreenColumns || y2 > kScreenRows || x1 > x2 || y1 > y2) return;
  WindowX1 = x1 - 1;
  WindowY1 = y1 - 1;
  WindowX2 = x2 - 1;
  WindowY2 = y2 - 1;
  CursorX = WindowX1;
  CursorY = WindowY1;
}

void ConGetWindow(int& x1, int& y1, int& x2, int& y2) {
  x1 = WindowX1 + 1;
  y1 = WindowY1 + 1;
  x2 = WindowX2 + 1;
  y2 = WindowY2 + 1;
}

void ConGotoXY(int x, int y) {
  int sx = WindowX1 + x - 1, sy = WindowY1 + y - 1;
  if (x < 1 || y < 1 || sx > WindowX2 || sy > WindowY2) return;
  CursorX = sx;
  CursorY = sy;
}

int ConWhereX() { return CursorX - WindowX1 + 1; }
int ConWhereY() { return CursorY - WindowY1 + 1; }
void ConSetAttr(uint8_t attr) { Attr = attr; }
uint8_t ConAttr() { return Attr; }

void ConWriteChar(uint8_t c) {
  switch (c) {
    case 7:
      ++Bells;  // the sysop's terminal rings as it sees the count move
      break;
    case 8:
      if (CursorX > WindowX1) --CursorX;
      break;
    case 13:
      CursorX = WindowX1;
      break;
    case 10:
      LineFeed();
      break;
    default:
      Cell(CursorX, CursorY)[0] = c;
      Cell(CursorX, CursorY)[1] = Attr;
      if (CursorX < WindowX2) {
        ++CursorX;
      } else {
        CursorX = WindowX1;
        LineFeed();
      }
      break;
  }
  PcActivity();
}

void ConWrite(const std::string& s) {
  for (unsigned char c : s) ConWriteChar(c);
}

void ConWriteLn(const std::string& s) {
  ConWrite(s);
  ConWrite("\r\n");
}

void ConClrScr() {
  for (int y = WindowY1; y <= WindowY2; ++y) BlankCells(WindowX1, WindowX2, y);
  CursorX = WindowX1;
  CursorY = WindowY1;
  PcActivity();
}

void ConClrEol() {
  BlankCells(CursorX, WindowX2, CursorY);
  PcActivity();
}

void ConSetCheckSnow(bool on) { CheckSnow = on; }
bool ConCheckSnow() { return CheckSnow; }
long ConBellCount() { return Bells; }
