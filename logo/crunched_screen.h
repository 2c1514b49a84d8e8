// The crunched text screen: a byte stream of colour codes, row starts, runs and
// characters that expands straight into 80-column text video memory.
//
// Byte     operands  effect
// 0-15     -         foreground := byte, background kept, blink off
// 16-23    -         background := byte - 16, foreground and blink kept
// 24       -         next row: row start += 160, write position := row start
// 25       n         n + 1 spaces
// 26       n, c      n + 1 copies of character c
// 27       -         blink toggled
// 28-255   -         the byte itself as a character
//
// Every cell is written as the character, then the current attribute (which
// starts at 0, black on black). Rows are not clipped: cells past column 80 run on
// into the next screen row, and code 24 counts from the row start.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/video.h"

constexpr uint8_t kCodeLastForeground = 15;
constexpr uint8_t kCodeFirstBackground = 16;
constexpr uint8_t kCodeLastBackground = 23;
constexpr uint8_t kCodeNextRow = 24;
constexpr uint8_t kCodeSpaces = 25;
constexpr uint8_t kCodeRun = 26;
constexpr uint8_t kCodeBlink = 27;
constexpr uint8_t kFirstLiteral = 28;  // characters below this need a code 26 run

constexpr int kMaxRunCells = 256;  // a count byte n stands for n + 1 cells
constexpr int kRowBytes = kScreenColumns * 2;
constexpr uint8_t kAttrBlink = 0x80;

// Expands `BLKLEN` bytes of crunched data at `ADDR1` into the cells at `ADDR2`.
// Every byte taken counts, operands included. A code whose operands would lie
// past the end of the data is dropped rather than read beyond it, and a count of
// 0 or less expands nothing. The destination must hold every cell the data
// writes; CrunchedExtent tells how far that is.
void H(const void* ADDR1, void* ADDR2, int16_t BLKLEN);

// The number of destination bytes from ADDR2 that H(data, ADDR2, length) writes
// up to (the end of its furthest cell), without writing anything.
size_t CrunchedExtent(const uint8_t* data, int16_t length);

// The shortest crunched form of a whole screen (kScreenBytes: character, then
// attribute, row after row) in this format: H of it into any 4000-byte screen
// gives back exactly these cells, whatever the screen held before. A screen of
// characters 28-255 crunches to at most 2000 bytes plus 3 for every change of
// attribute from one cell to the next. No format can make every screen shorter
// than its plain cells, and this one spends 3 bytes on a lone character below
// 28, so the bound for any screen is kMaxCrunchedScreen.
std::vector<uint8_t> CrunchScreen(const uint8_t* screen);

// Worst case: a colour change of three codes and a 3-byte run for every cell.
constexpr int kMaxCrunchedScreen = kScreenColumns * kScreenRows * 6;
