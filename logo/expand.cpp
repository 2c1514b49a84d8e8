// The expander of crunched screens. It keeps no state between calls: the
// attribute, the row start and the write position live for one expansion.
#include "logo/crunched_screen.h"

namespace {

// What one expansion has reached: offsets from the destination, so that a row
// start far past the screen is only a number until a cell is written there.
struct Expansion {
  uint8_t attribute = 0;
  size_t row_start = 0;
  size_t write = 0;
  size_t extent = 0;  // end of the furthest cell written
};

void ApplyForeground(Expansion& e, uint8_t code) {
  e.attribute = static_cast<uint8_t>((e.attribute & 0x70) | code);
}

void ApplyBackground(Expansion& e, uint8_t code) {
  e.attribute = static_cast<uint8_t>((e.attribute & 0x8F) | ((code - kCodeFirstBackground) << 4));
}

void NextRow(Expansion& e) {
  e.row_start += kRowBytes;
  e.write = e.row_start;
}

void PutCells(Expansion& e, uint8_t* out, uint8_t character, int count) {
  for (int i = 0; i < count; ++i) {
    if (out) {
      out[e.write] = character;
      out[e.write + 1] = e.attribute;
    }
    e.write += 2;
  }
  if (count > 0 && e.write > e.extent) e.extent = e.write;
}

// One pass over the data; with `out` null it only measures.
size_t Expand(const uint8_t* in, uint8_t* out, int16_t length) {
  Expansion e;
  int remaining = length;
  while (remaining > 0) {
    uint8_t code = *in++;
    --remaining;
    if (code <= kCodeLastForeground) {
      ApplyForeground(e, code);
    } else if (code <= kCodeLastBackground) {
      ApplyBackground(e, code);
    } else if (code == kCodeNextRow) {
      NextRow(e);
    } else if (code == kCodeSpaces) {
      if (remaining < 1) break;
      int count = *in++ + 1;
      --remaining;
      PutCells(e, out, ' ', count);
    } else if (code == kCodeRun) {
      if (remaining < 2) break;
      int count = in[0] + 1;
      uint8_t character = in[1];
      in += 2;
      remaining -= 2;
      PutCells(e, out, character, count);
    } else if (code == kCodeBlink) {
      e.attribute ^= kAttrBlink;
    } else {
      PutCells(e, out, code, 1);
    }
  }
  return e.extent;
}

}  // namespace

void H(const void* ADDR1, void* ADDR2, int16_t BLKLEN) {
  Expand(static_cast<const uint8_t*>(ADDR1), static_cast<uint8_t*>(ADDR2), BLKLEN);
}

size_t CrunchedExtent(const uint8_t* data, int16_t length) { return Expand(data, nullptr, length); }
