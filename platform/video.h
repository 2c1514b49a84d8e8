// Text video memory and the text console on it.
//
// Video memory is 80 x 25 cells, two bytes each (character of code page 437,
// then attribute), row after row, 160 bytes a row: the PC's own layout. With
// DOORPC_VIDEO=FILE the memory is a shared mapping of that file, so another
// process sees the local screen as it is at any moment.
//
// The console is the text driver a DOS program's run-time gives it: a window,
// a cursor inside it, a current attribute, writes with BEL, BS, CR and LF,
// wrap and scroll inside the window. Positions are 1-based and relative to the
// window, column first.
#pragma once

#include <cstdint>
#include <string>

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenBytes = kScreenColumns * kScreenRows * 2;  // 4000

constexpr uint16_t kColorSegment = 0xB800;
constexpr uint16_t kMonoSegment = 0xB000;

// ---- the video file (DOORPC_VIDEO) ------------------------------------------------

// Bytes 0-3999 are the cells as above. The adapter's state follows them, so
// that a watcher in another process can show the cursor and tell when the
// program has gone (docs/watch.md has the byte layout):
//   4000-4003 "DPCV"   4004 version (1)   4005 video mode (3 or 7)
//   4006 cursor column (0-79)   4007 cursor row (0-24)   4008 cursor visible (1 or 0)
//   4009 running (1; 0 once the program has ended)
//   4010-4011 cursor shape as the video BIOS's CX   4012-4015 the program's pid
// (both little-endian). The state is brought up to date before the machine
// sleeps and every few hundred port accesses, never per byte written. While
// the program runs it holds a shared flock(2) lock on the file, so a watcher
// that can take an exclusive lock knows the program is gone, also after a crash.
constexpr int kVideoFileBytes = kScreenBytes + 16;

struct VideoFileState {
  int mode = 3;
  int cursor_column = 0, cursor_row = 0;  // 0-based
  bool cursor_visible = true;
  bool running = false;
  uint16_t cursor_shape = 0;
  uint32_t pid = 0;
};

// Reads the state after the cells of a video file's kVideoFileBytes; false
// when they hold no state of this layout (a file of an older machine).
bool VideoReadFileState(const uint8_t* file, VideoFileState& state);
// Writes it there; only the bytes that change are touched.
void VideoWriteFileState(uint8_t* file, const VideoFileState& state);

// ---- video memory -------------------------------------------------------------

// The cells at `segment`: B800h on the colour adapter, B000h in mode 7; 0 means
// whichever the adapter uses. The other segment is an empty bus (reads give
// FFh, writes are lost).
uint8_t* VideoMemory(uint16_t segment = 0);

// The text mode in force at program start: 3 (colour) or 7 (monochrome, with
// DOORPC_VIDEOMODE=7).
int VideoStartMode();

// The BIOS data area byte 0040:0065: the CGA mode control value the BIOS set
// with the mode. Writing port 3D8h changes the register, not this byte.
uint8_t VideoBiosModeControl();
uint8_t VideoModeControlRegister();

// The CGA's ports and bits that a direct video copy uses.
constexpr uint16_t kCgaModePort = 0x3D8;
constexpr uint16_t kCgaStatusPort = 0x3DA;
constexpr uint8_t kCgaStatusDisplayEnable = 0x01;
constexpr uint8_t kCgaStatusRetrace = 0x08;   // vertical retrace in progress
constexpr uint8_t kCgaModeDisplayOff = 0x25;  // 80 columns, text, blink, video off

// Video BIOS cursor shape: start scan line in the high byte, end line in the
// low byte; bit 5 of the start line (2000h) hides the cursor.
uint16_t VideoGetCursorShape();
void VideoSetCursorShape(uint16_t shape);

// ---- the console --------------------------------------------------------------

void ConWindow(int x1, int y1, int x2, int y2);  // screen coordinates, inclusive
void ConGetWindow(int& x1, int& y1, int& x2, int& y2);
void ConGotoXY(int x, int y);  // outside the window: ignored
int ConWhereX();
int ConWhereY();
void ConSetAttr(uint8_t attr);
uint8_t ConAttr();

// One byte at the cursor: BEL sounds, BS moves left (not past column 1), CR to
// column 1, LF one row down (scrolling at the bottom), anything else is a glyph.
void ConWriteChar(uint8_t c);
void ConWrite(const std::string& s);
void ConWriteLn(const std::string& s);  // s, CR, LF

void ConClrScr();  // window to blanks in the current attribute, cursor home
void ConClrEol();  // cursor to the window's right edge

// CGA snow checking: when on, direct video copies wait for the retrace.
void ConSetCheckSnow(bool on);
bool ConCheckSnow();

// Number of BEL characters the console has sounded (a speaker: the terminal
// view rings the sysop's terminal bell for each).
long ConBellCount();

// ---- within the PC layer --------------------------------------------------------

void VideoStart();  // reads DOORPC_VIDEOMODE and DOORPC_VIDEO, blanks the screen, attaches the CGA ports
const uint8_t* VideoCells();
// True once after the video file was lost under the program (a fault a retry
// could not answer): the cells are the program's own memory from then on.
bool VideoTakeFileLost();
void VideoCursor(int& column, int& row);  // 0-based screen position of the hardware cursor
bool VideoCursorVisible();
