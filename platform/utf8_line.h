// A caller's UTF-8 terminal on a line (option utf8): the program's code page
// 437 goes out as UTF-8, the caller's UTF-8 comes in as code page 437, a
// clear screen is followed by a home, and the cursor keys arrive as the
// keypad's digits. Above the line everything stays code page 437.
#pragma once

#include <cstdint>
#include <string>

// What the translation keeps between bytes and between reads.
struct Utf8Line {
  // Output: where the program's bytes stand in an escape sequence.
  enum class Out : uint8_t { kText, kEscape, kCsi } out = Out::kText;
  std::string csi;  // parameter bytes of the control sequence being sent
  // Input: the character being decoded.
  uint32_t code_point = 0;
  uint8_t needed = 0;  // continuation bytes still to come
  uint32_t least = 0;  // the smallest code point its length may carry; below it the form is overlong
};

// One byte of the program's output, appended to `out` as the caller's terminal takes it.
void Utf8Put(Utf8Line& u, uint8_t byte, std::string& out);

// One byte of the caller's input: the code page 437 byte, or -1 while a
// character is incomplete and for what is dropped (a broken or overlong
// sequence, a character without a glyph on the code page).
int Utf8Take(Utf8Line& u, uint8_t byte);

// The cursor key whose sequence follows an ESC in `after` (count bytes, all
// of one read): its keypad digit with NumLock on, with `length` the bytes it
// took after the ESC; 0 when none is there whole.
uint8_t Utf8CursorKey(const uint8_t* after, size_t count, size_t& length);
