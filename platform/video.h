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

// ---- video memory -------------------------------------------------------------

// The cells at `segment` (B800h or B000h; both address the one screen).
uint8_t* VideoMemory(uint16_t segment = kColorSegment);

// The text mode in force at program start: 3 (colour) or 7 (monochrome, with
// DOORPC_VIDEOMODE=7).
int VideoStartMode();

// The BIOS data area byte 0040:0065: the CGA mode control value last set.
uint8_t VideoBiosModeControl();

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

// Number of BEL characters the console has sounded (a speaker, for tests).
long ConBellCount();

// ---- within the PC layer --------------------------------------------------------

void VideoStart();  // reads DOORPC_VIDEOMODE and DOORPC_VIDEO, blanks the screen, attaches the CGA ports
const uint8_t* VideoCells();
void VideoCursor(int& column, int& row);  // 0-based screen position of the hardware cursor
bool VideoCursorVisible();
