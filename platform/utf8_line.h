// A caller's UTF-8 terminal on a line (option utf8), its input side: the
// caller's UTF-8 comes in as code page 437 (the cursor keys are every line's,
// cursor_keys.h; the output side is the caller's screen, caller_screen.h).
// Above the line everything stays code page 437.
#pragma once

#include <cstdint>
#include <string>

// What the decoding keeps between bytes and between reads: the character being decoded.
struct Utf8Line {
  uint32_t code_point = 0;
  uint8_t needed = 0;  // continuation bytes still to come
  uint32_t least = 0;  // the smallest code point its length may carry; below it the form is overlong
};

// One byte of the caller's input: the code page 437 byte, or -1 while a
// character is incomplete and for what is dropped (a broken or overlong
// sequence, a character without a glyph on the code page).
int Utf8Take(Utf8Line& u, uint8_t byte);
