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
//   ESC "[H" once the caller has been sent colour or cursor sequences or its
//   terminal has answered the cursor position request (a VT-style terminal
//   takes a form feed as a line feed; a terminal without ANSI never gets them);
// - on a utf8 line (VT-style terminals): glyphs as UTF-8, CR LF after a
//   glyph that lands in column 80, a tab as the spaces the local screen
//   writes, and ESC "[2J" ESC "[H" after every form feed;
// - the door's sequences are scanned with the local screen's own grammar
//   (ansi_scan.h) and held until their last byte: one the local screen
//   carries out goes out as it came (F as H, which the local screen takes it
//   for), one it ignores (an unknown one, a move off its window) does not go
//   out at all (but the cursor position request, the chat's probe, which
//   shows nothing), and an ESC it shows as a glyph goes out as that glyph (a
//   blank on a line without UTF-8, where an ESC would start a sequence).
// The cursor is followed from what the door sends, in the local window's 80
// columns and 23 rows.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ansi_scan.h"

constexpr int16_t kCallerColumns = 80;
constexpr int16_t kCallerRows = 23;  // the door's window; the status line below is the sysop's

struct CallerScreen {
  bool adapt = false;  // off on a raw line: every byte untouched
  bool utf8 = false;   // a UTF-8 terminal of the VT kind
  AnsiScan scan;       // the sequence being sent
  uint16_t held_length = 0;
  char held[kAnsiMaxSequence + 1];          // its bytes so far, from the ESC (and room for its last)
  int16_t column = 1, row = 1;              // the local screen's cursor, as the door's bytes put it
  int16_t saved_column = 1, saved_row = 1;  // at ESC "[s"
  bool ansi =
      false;  // the caller's terminal takes colour and cursor sequences (sent them, or answered the probe)
  bool erase_owed = false;     // a backspace went out bare: the cell it moved to still shows its glyph
  bool left_is_blank = false;  // the last byte was a space: the cell left of the cursor is blank
};

// Prepares the adaptation for a line: `adapt` off for raw, `utf8` for a UTF-8 terminal.
void CallerScreenStart(CallerScreen& s, bool adapt, bool utf8);

// What CallerScreenTake did with a byte.
enum class CallerTake : uint8_t {
  kAsIs,     // it goes out as it is
  kHeld,     // it is part of a sequence, held until the sequence's end
  kRelease,  // it ends a sequence that goes out as it came: `held`, then the byte
  kPut,      // nothing was changed: CallerScreenPut takes it
};

inline void CallerScreenLineFeed(CallerScreen& s) {
  if (s.row < kCallerRows) ++s.row;  // on the last row the window scrolls
}

inline CallerTake CallerScreenHold(CallerScreen& s, uint8_t byte) {
  if (s.held_length < kAnsiMaxSequence) s.held[s.held_length++] = static_cast<char>(byte);
  return CallerTake::kHeld;
}

// A colour (m with parameters) or an erase to the end of the row (K without):
// the cursor stays, and the sequence goes out as it came. AnsiDecode's reading
// of these two, taken here without a call for the door's every colour.
inline CallerTake CallerScreenRelease(CallerScreen& s) {
  s.scan.state = AnsiState::kGround;
  s.ansi = true;
  return CallerTake::kRelease;
}

// The common bytes, followed without a call: a glyph short of column 80 (an
// ASCII one on a utf8 line), CR, LF, an escape sequence's bytes short of its
// last, and the last of a colour.
inline CallerTake CallerScreenTake(CallerScreen& s, uint8_t byte) {
  if (!s.adapt) return CallerTake::kAsIs;
  switch (s.scan.state) {
    case AnsiState::kGround:
      if (s.erase_owed) return CallerTake::kPut;
      if (byte < 0x20 || byte == 0x7F) {
        if (byte == '\r')
          s.column = 1;
        else if (byte == '\n')
          CallerScreenLineFeed(s);
        else if (byte == 0x1B) {
          AnsiBeginEscape(s.scan);
          s.held_length = 0;
          return CallerScreenHold(s, byte);
        } else
          return CallerTake::kPut;
        s.left_is_blank = false;
        return CallerTake::kAsIs;
      }
      if (s.column == kCallerColumns || (s.utf8 && byte >= 0x80))
        return CallerTake::kPut;  // the wrap is Glyph's
      ++s.column;
      s.left_is_blank = byte == ' ';
      return CallerTake::kAsIs;
    case AnsiState::kEscape:
      if (byte != '[') return CallerTake::kPut;
      AnsiBeginCsi(s.scan);
      return CallerScreenHold(s, byte);
    case AnsiState::kCsiEntry:
      if (AnsiIsDigit(byte)) {
        AnsiFirstDigit(s.scan, byte);
        return CallerScreenHold(s, byte);
      }
      return byte == 'K' ? CallerScreenRelease(s) : CallerTake::kPut;
    case AnsiState::kCsiParam:
      if (AnsiIsDigit(byte) || byte == ';') {
        AnsiParamByte(s.scan, byte);
        return CallerScreenHold(s, byte);
      }
      return byte == 'm' ? CallerScreenRelease(s) : CallerTake::kPut;
  }
  return CallerTake::kPut;
}

// One byte of the door's output, appended to `out` as the caller's terminal takes it.
void CallerScreenPut(CallerScreen& s, uint8_t byte, std::string& out);

// Before the line writes: the erase a bare backspace still owes goes out.
void CallerScreenSettle(CallerScreen& s, std::string& out);
