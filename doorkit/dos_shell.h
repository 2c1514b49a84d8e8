// The DOS shell and screen copies (dos_shell.cpp).
#pragma once

#include <cstdint>

#include "platform/video.h"

// A copy of the whole 80 x 25 text screen in video memory's own layout:
// character then attribute, row after row.
struct ScreenImage {
  uint8_t cells[kScreenBytes];
};

// Copy the rectangle of columns x1-x2, rows y1-y2 (inclusive, from 1) between
// video memory at DoorSession.VideoSegment and `buffer`, row after row with
// no gap between rows.
void SaveScreenBlock(int16_t x1, int16_t y1, int16_t x2, int16_t y2, void* buffer);
void RestoreScreenBlock(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const void* buffer);
// Shows rows 1-23 of `image` again on both sides (row 23 without its last two cells).
void RepaintScreen(const ScreenImage& image);
// The screen as the chat or the shell found it, on both sides: `image`
// repainted on a cleared screen, the colour (fg, bg) and the cursor at (x, y)
// again.
void RestoreSharedScreen(const ScreenImage& image, int16_t x, int16_t y, int16_t fg, int16_t bg);
void DosShell();
