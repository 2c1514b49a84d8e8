// Text video memory, the video BIOS cursor, the CGA ports and the console.
#include "platform/video.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/bus.h"

// ---- state: owned by this module ------------------------------------------------

// The cells, in a buffer of our own or in the shared mapping of DOORPC_VIDEO.
static uint8_t g_own_cells[kScreenBytes];
static uint8_t* g_cells = g_own_cells;
static int g_start_mode = 3;

constexpr uint16_t kShapeColor = 0x0607;  // underline cursor of a colour adapter
constexpr uint16_t kShapeMono = 0x0B0C;
constexpr uint16_t kShapeHidden = 0x2000;
constexpr uint8_t kModeControl80x25 = 0x29;  // 80 columns, text, video on, blink
constexpr uint8_t kBlank = ' ';
constexpr uint8_t kLightGrey = 0x07;

static uint16_t g_cursor_shape = kShapeColor;
static uint8_t g_mode_control = kModeControl80x25;
static bool g_check_snow = true;  // the run-time's default on a colour adapter
static long g_bells = 0;

// The console: a window (0-based screen coordinates, inclusive), the cursor
// (0-based screen position), the attribute.
static int g_win_x1 = 0, g_win_y1 = 0, g_win_x2 = kScreenColumns - 1, g_win_y2 = kScreenRows - 1;
static int g_cur_x = 0, g_cur_y = 0;
static uint8_t g_attr = kLightGrey;

// The CGA status port: bit 3 (vertical retrace) and bit 0 toggle on every read,
// so a program waiting for the retrace sees it at once.
constexpr uint16_t kCgaModePort = 0x3D8;
constexpr uint16_t kCgaStatusPort = 0x3DA;
static uint8_t g_cga_status = 0;

// ---- video memory -------------------------------------------------------------

static void FillBlank(uint8_t* cells) {
  for (int i = 0; i < kScreenBytes; i += 2) {
    cells[i] = kBlank;
    cells[i + 1] = kLightGrey;
  }
}

static uint8_t CgaIn(uint16_t port) {
  if (port != kCgaStatusPort) return 0xFF;
  g_cga_status ^= 0x09;
  return g_cga_status;
}

static void CgaOut(uint16_t port, uint8_t value) {
  if (port == kCgaModePort) g_mode_control = value;
}

static void MapVideoFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, kScreenBytes) != 0)
    PcSettingError("VIDEO", path, "a file that can be created and written");
  void* map = mmap(nullptr, kScreenBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) PcSettingError("VIDEO", path, "a file that can be mapped");
  g_cells = static_cast<uint8_t*>(map);
}

void VideoStart() {
  std::string mode = PcSetting("VIDEOMODE", "3");
  if (mode != "3" && mode != "7") PcSettingError("VIDEOMODE", mode, "3 (colour) or 7 (monochrome)");
  g_start_mode = mode == "7" ? 7 : 3;
  g_cursor_shape = g_start_mode == 7 ? kShapeMono : kShapeColor;
  std::string file = PcSetting("VIDEO");
  if (!file.empty()) MapVideoFile(file);
  FillBlank(g_cells);
  PcAttachDevice({.name = "cga", .first_port = kCgaModePort, .port_count = 3, .in = CgaIn, .out = CgaOut});
}

uint8_t* VideoMemory(uint16_t) { return g_cells; }
const uint8_t* VideoCells() { return g_cells; }
int VideoStartMode() { return g_start_mode; }
uint8_t VideoBiosModeControl() { return g_mode_control; }

uint16_t VideoGetCursorShape() { return g_cursor_shape; }
void VideoSetCursorShape(uint16_t shape) { g_cursor_shape = shape; }
bool VideoCursorVisible() { return (g_cursor_shape & kShapeHidden) == 0; }

void VideoCursor(int& column, int& row) {
  column = g_cur_x;
  row = g_cur_y;
}

// ---- the console --------------------------------------------------------------

static uint8_t* Cell(int x, int y) { return g_cells + (y * kScreenColumns + x) * 2; }

static void BlankCells(int x1, int x2, int y) {
  for (int x = x1; x <= x2; ++x) {
    Cell(x, y)[0] = kBlank;
    Cell(x, y)[1] = g_attr;
  }
}

static void ScrollWindowUp() {
  int width = (g_win_x2 - g_win_x1 + 1) * 2;
  for (int y = g_win_y1; y < g_win_y2; ++y) std::memmove(Cell(g_win_x1, y), Cell(g_win_x1, y + 1), width);
  BlankCells(g_win_x1, g_win_x2, g_win_y2);
}

static void LineFeed() {
  if (g_cur_y < g_win_y2) ++g_cur_y;
  else ScrollWindowUp();
}

void ConWindow(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x2 > kScreenColumns || y2 > kScreenRows || x1 > x2 || y1 > y2) return;
  g_win_x1 = x1 - 1;
  g_win_y1 = y1 - 1;
  g_win_x2 = x2 - 1;
  g_win_y2 = y2 - 1;
  g_cur_x = g_win_x1;
  g_cur_y = g_win_y1;
}

void ConGetWindow(int& x1, int& y1, int& x2, int& y2) {
  x1 = g_win_x1 + 1;
  y1 = g_win_y1 + 1;
  x2 = g_win_x2 + 1;
  y2 = g_win_y2 + 1;
}

void ConGotoXY(int x, int y) {
  int sx = g_win_x1 + x - 1, sy = g_win_y1 + y - 1;
  if (x < 1 || y < 1 || sx > g_win_x2 || sy > g_win_y2) return;
  g_cur_x = sx;
  g_cur_y = sy;
}

int ConWhereX() { return g_cur_x - g_win_x1 + 1; }
int ConWhereY() { return g_cur_y - g_win_y1 + 1; }
void ConSetAttr(uint8_t attr) { g_attr = attr; }
uint8_t ConAttr() { return g_attr; }

void ConWriteChar(uint8_t c) {
  switch (c) {
    case 7:
      ++g_bells;  // the sysop's terminal rings as it sees the count move
      break;
    case 8:
      if (g_cur_x > g_win_x1) --g_cur_x;
      break;
    case 13:
      g_cur_x = g_win_x1;
      break;
    case 10:
      LineFeed();
      break;
    default:
      Cell(g_cur_x, g_cur_y)[0] = c;
      Cell(g_cur_x, g_cur_y)[1] = g_attr;
      if (g_cur_x < g_win_x2) {
        ++g_cur_x;
      } else {
        g_cur_x = g_win_x1;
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
  for (int y = g_win_y1; y <= g_win_y2; ++y) BlankCells(g_win_x1, g_win_x2, y);
  g_cur_x = g_win_x1;
  g_cur_y = g_win_y1;
  PcActivity();
}

void ConClrEol() {
  BlankCells(g_cur_x, g_win_x2, g_cur_y);
  PcActivity();
}

void ConSetCheckSnow(bool on) { g_check_snow = on; }
bool ConCheckSnow() { return g_check_snow; }
long ConBellCount() { return g_bells; }
