// A caller's UTF-8 terminal: UTF-8 in as code page 437.
#include "platform/utf8_line.h"

#include "platform/cp437.h"

// ---- constants of the formats ------------------------------------------------------

constexpr uint8_t kDel = 0x7F;

constexpr uint32_t kSurrogatesFirst = 0xD800, kSurrogatesLast = 0xDFFF, kLastCodePoint = 0x10FFFF;

// ---- input -------------------------------------------------------------------------

static int Complete(const Utf8Line& u) {
  uint32_t cp = u.code_point;
  if (cp < u.least || (cp >= kSurrogatesFirst && cp <= kSurrogatesLast) || cp > kLastCodePoint) return -1;
  int byte = UnicodeToCp437(cp);
  // The glyphs of the control positions (and of DEL) would arrive as control
  // codes: 13h would stop the door's output as XOFF.
  if (byte < 0x20 || byte == kDel) return -1;
  return byte;
}

int Utf8Take(Utf8Line& u, uint8_t c) {
  if (c < 0x80) {
    u.needed = 0;  // a character it breaks off is dropped
    return c;
  }
  if (c < 0xC0) {
    if (u.needed == 0) return -1;  // a continuation without its lead
    u.code_point = (u.code_point << 6) | (c & 0x3F);
    return --u.needed == 0 ? Complete(u) : -1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    u.needed = 1, u.code_point = c & 0x1F, u.least = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    u.needed = 2, u.code_point = c & 0x0F, u.least = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    u.needed = 3, u.code_point = c & 0x07, u.least = 0x10000;
  } else {
    u.needed = 0;  // C0h, C1h and F5h-FFh never begin a character
  }
  return -1;
}
