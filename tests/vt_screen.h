// A caller's terminal of the VT kind, as small as the comparison needs: the
// caller's bytes replayed onto 80 x 24 cells in the PC's layout (character of
// code page 437, attribute), to be compared cell by cell with the door's
// local screen. Like xterm and its kin: backspace moves without erasing, the
// wrap after column 80 waits for the next glyph, ESC "[2J" clears without
// homing, a form feed is a line feed, a tab moves to the next stop without
// writing; ESC "[H"/"f", "[A"-"[D", "[J", "[K", "[m", "[s", "[u" act, every
// other sequence is dropped. On a utf8 line the bytes are UTF-8; otherwise
// each byte is its code page 437 glyph (a board that translates, or a BBS
// terminal as far as text goes).
#pragma once

#include <cstdint>
#include <string>

#include "platform/cp437.h"

namespace vt {

constexpr int kColumns = 80, kRows = 24;

struct Screen {
  bool utf8 = false;
  uint8_t chars[kRows][kColumns], attrs[kRows][kColumns];
  int x = 0, y = 0;  // from 0
  bool wrap_pending = false;
  uint8_t attr = 0x07;
  int saved_x = 0, saved_y = 0;
  enum { kText, kEscape, kCsi } state = kText;
  std::string params;
  uint32_t code_point = 0;
  int needed = 0;

  explicit Screen(bool utf8_terminal = false) : utf8(utf8_terminal) { Clear(0, kRows * kColumns); }

  void Clear(int from, int to) {  // cells [from, to) in reading order, in the current colour's background
    for (int i = from; i < to; ++i) {
      chars[i / kColumns][i % kColumns] = ' ';
      attrs[i / kColumns][i % kColumns] = static_cast<uint8_t>(attr & 0x70) | 0x07;
    }
  }
  void LineFeed() {
    if (y < kRows - 1) {
      ++y;
      return;
    }
    for (int row = 1; row < kRows; ++row)
      for (int col = 0; col < kColumns; ++col)
        chars[row - 1][col] = chars[row][col], attrs[row - 1][col] = attrs[row][col];
    Clear((kRows - 1) * kColumns, kRows * kColumns);
  }
  void Glyph(uint8_t c) {
    if (wrap_pending) {
      x = 0;
      LineFeed();
      wrap_pending = false;
    }
    chars[y][x] = c;
    attrs[y][x] = attr;
    if (x == kColumns - 1)
      wrap_pending = true;
    else
      ++x;
  }
  int Param(size_t index, int otherwise) const {
    size_t at = 0;
    for (size_t i = 0; i < index; ++i) {
      at = params.find(';', at);
      if (at == std::string::npos) return otherwise;
      ++at;
    }
    if (at >= params.size() || params[at] < '0' || params[at] > '9') return otherwise;
    return std::stoi(params.substr(at));
  }
  static int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
  void Move(int to_x, int to_y) {
    x = Clamp(to_x, 0, kColumns - 1);
    y = Clamp(to_y, 0, kRows - 1);
    wrap_pending = false;
  }
  void Sgr() {
    static const uint8_t kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    size_t at = 0;
    for (;;) {
      int n = 0;
      while (at < params.size() && params[at] >= '0' && params[at] <= '9') n = n * 10 + (params[at++] - '0');
      if (n == 0)
        attr = 0x07;
      else if (n == 1)
        attr |= 0x08;
      else if (n == 5)
        attr |= 0x80;
      else if (n >= 30 && n <= 37)
        attr = static_cast<uint8_t>((attr & 0xF8) | kPc[n - 30]);
      else if (n >= 40 && n <= 47)
        attr = static_cast<uint8_t>((attr & 0x8F) | (kPc[n - 40] << 4));
      if (at >= params.size()) return;
      ++at;
    }
  }
  void Act(char final) {
    switch (final) {
      case 'H':
      case 'f':
        Move(Param(1, 1) - 1, Param(0, 1) - 1);
        break;
      case 'A':
        Move(x, y - Param(0, 1));
        break;
      case 'B':
        Move(x, y + Param(0, 1));
        break;
      case 'C':
        Move(x + Param(0, 1), y);
        break;
      case 'D':
        Move(x - Param(0, 1), y);
        break;
      case 'J':
        if (Param(0, 0) == 2)
          Clear(0, kRows * kColumns);
        else if (Param(0, 0) == 0)
          Clear(y * kColumns + x, kRows * kColumns);
        break;
      case 'K':
        Clear(y * kColumns + x, (y + 1) * kColumns);
        break;
      case 'm':
        Sgr();
        break;
      case 's':
        saved_x = x, saved_y = y;
        break;
      case 'u':
        Move(saved_x, saved_y);
        break;
      default:
        break;
    }
  }
  void Control(uint8_t c) {
    switch (c) {
      case '\r':
        x = 0, wrap_pending = false;
        break;
      case '\n':
      case '\v':
      case '\f':
        LineFeed();
        break;
      case '\b':
        if (wrap_pending)
          wrap_pending = false;
        else if (x > 0)
          --x;
        break;
      case '\t':
        x = Clamp((x / 8 + 1) * 8, 0, kColumns - 1);
        break;
      case 27:
        state = kEscape;
        break;
      default:
        break;  // NUL, BEL and the rest do nothing on the screen
    }
  }
  void Put(uint8_t c) {
    if (state == kEscape) {
      state = c == '[' ? kCsi : kText;
      params.clear();
      return;
    }
    if (state == kCsi) {
      if (c >= 0x40 && c <= 0x7E) {
        Act(static_cast<char>(c));
        state = kText;
      } else {
        params += static_cast<char>(c);
      }
      return;
    }
    if (c < 0x20 || c == 0x7F) {
      needed = 0;
      Control(c);
      return;
    }
    if (!utf8 || c < 0x80) {
      Glyph(c);
      return;
    }
    if (c >= 0xC0) {
      needed = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      code_point = c & (0x3F >> needed);
      return;
    }
    code_point = code_point << 6 | (c & 0x3F);
    if (needed > 0 && --needed == 0) {
      int byte = UnicodeToCp437(code_point);
      Glyph(byte < 0 ? '?' : static_cast<uint8_t>(byte));
    }
  }
  void Feed(const std::string& bytes) {
    for (char c : bytes) Put(static_cast<uint8_t>(c));
  }
};

// How many of the cells of rows 1-`rows` differ between the caller's screen and
// the local one (`local`: 80-column rows of character and attribute bytes, as
// video memory holds them). A blank shows only its background, so for a
// blank the background alone is compared. `first` gets the first that differs.
inline int Mismatches(const Screen& caller, const uint8_t* local, int rows, std::string* first = nullptr) {
  int count = 0;
  for (int row = 0; row < rows; ++row)
    for (int col = 0; col < kColumns; ++col) {
      uint8_t ch = local[(row * kColumns + col) * 2], at = local[(row * kColumns + col) * 2 + 1];
      uint8_t vch = caller.chars[row][col], vat = caller.attrs[row][col];
      bool blank = ch == ' ' || ch == 0 || ch == 0xFF;
      bool vblank = vch == ' ' || vch == 0 || vch == 0xFF;
      bool same = blank && vblank ? (at & 0x70) == (vat & 0x70) : ch == vch && at == vat;
      if (same) continue;
      if (count++ == 0 && first)
        *first = "row " + std::to_string(row + 1) + " column " + std::to_string(col + 1) + ": local '" +
                 std::string(1, static_cast<char>(ch)) + "' " + std::to_string(at) + ", caller's '" +
                 std::string(1, static_cast<char>(vch)) + "' " + std::to_string(vat);
    }
  return count;
}

}  // namespace vt
