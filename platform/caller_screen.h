// The caller's terminal kept in step with the local screen. The door's bytes
// are meant for the PC's screen, whose backspace erases and whose cursor
// wraps as soon as a glyph fills column 80; a caller's terminal moves back
// without erasing, may leave the cursor where a clear screen found it, and a
// VT-style one holds the wrap until the next glyph. On every line but a raw
// one the bytes are adapted so that the caller's screen shows what the local
// one does:
// - a backspace that moves the cursor goes out as backspace, space,
//   backspace (the space and second backspace wait for the next byte, so a
//   door's own "\b \b" goes out as it is); in column 1 nothing goes out;
// - ESC "[2J" is followed by ESC "[H", and so is a form feed by ESC "[2J"
//   ESC "[H" once the caller has been sent colour or cursor sequences (a
//   VT-style terminal takes a form feed as a line feed; a terminal without
//   ANSI never gets them);
// - on a utf8 line (VT-style terminals): glyphs as UTF-8, CR LF after a
//   glyph that lands in column 80, a tab as the spaces the local screen
//   writes, and ESC "[2J" ESC "[H" after every form feed.
// The column is followed from what the door sends: glyphs, CR, BS, tab, form
// feed and the cursor sequences ESC "[row;colH" (or "F"), "[nC", "[nD",
// "[2J", "[s", "[u" (as the local screen, which takes "F" for "H").
#pragma once

#include <cstdint>
#include <string>

constexpr int16_t kCallerColumns = 80;

struct CallerScreen {
  bool adapt = false;  // off on a raw line: every byte untouched
  bool utf8 = false;   // a UTF-8 terminal of the VT kind
  enum class Seq : uint8_t { kText, kEscape, kCsi } seq = Seq::kText;
  // The control sequence being sent: its first two parameters and how many
  // fields it has so far (0 while it has none).
  uint16_t param[2] = {0, 0};
  uint8_t fields = 0;
  int16_t column = 1;          // the local screen's cursor column, as the door's bytes put it
  int16_t saved_column = 1;    // at ESC "[s"
  bool ansi = false;           // the caller was sent colour or cursor sequences: its terminal takes them
  bool erase_owed = false;     // a backspace went out bare: the cell it moved to still shows its glyph
  bool left_is_blank = false;  // the last byte was a space: the cell left of the cursor is blank
};

// Prepares the adaptation for a line: `adapt` off for raw, `utf8` for a UTF-8 terminal.
void CallerScreenStart(CallerScreen& s, bool adapt, bool utf8);

inline void CallerScreenParameterByte(CallerScreen& s, uint8_t byte) {
  if (s.fields == 0) s.fields = 1;
  if (byte == ';') {
    if (s.fields < 3) ++s.fields;
    return;
  }
  if (s.fields > 2) return;
  uint16_t& p = s.param[s.fields - 1];
  if (p < 10000) p = static_cast<uint16_t>(p * 10 + (byte - '0'));
}

// A byte that goes out as it is, followed without a call: a glyph in the
// text of a plain line (an ASCII one short of column 80 on a utf8 line), CR,
// LF, and an escape sequence's bytes (its last when it is a colour or an
// erase to the end of the row). False (nothing changed) for every
// other byte, which CallerScreenPut takes.
inline bool CallerScreenTakesAsIs(CallerScreen& s, uint8_t byte) {
  if (!s.adapt) return true;
  switch (s.seq) {
    case CallerScreen::Seq::kText:
      if (s.erase_owed) return false;
      if (byte < 0x20 || byte == 0x7F) {
        if (byte == '\r') s.column = 1;
        else if (byte == 0x1B) s.seq = CallerScreen::Seq::kEscape;
        else if (byte != '\n') return false;
        s.left_is_blank = false;
        return true;
      }
      if (s.utf8 && (byte >= 0x80 || s.column == kCallerColumns)) return false;
      s.column = s.column == kCallerColumns ? 1 : static_cast<int16_t>(s.column + 1);
      s.left_is_blank = byte == ' ';
      return true;
    case CallerScreen::Seq::kEscape:
      if (byte != '[') return false;
      s.seq = CallerScreen::Seq::kCsi;
      s.param[0] = s.param[1] = 0;
      s.fields = 0;
      return true;
    case CallerScreen::Seq::kCsi:
      if (byte == 'm' || byte == 'K') {  // colour, erase to the end of the row: the cursor stays
        s.seq = CallerScreen::Seq::kText;
        s.ansi = true;
        return true;
      }
      if ((byte < '0' || byte > '9') && byte != ';') return false;  // a final byte that may move the cursor
      CallerScreenParameterByte(s, byte);
      return true;
  }
  return false;
}

// One byte of the door's output, appended to `out` as the caller's terminal takes it.
void CallerScreenPut(CallerScreen& s, uint8_t byte, std::string& out);

// Before the line writes: the erase a bare backspace still owes goes out.
void CallerScreenSettle(CallerScreen& s, std::string& out);
