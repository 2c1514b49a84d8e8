// The one grammar of the ANSI sequences the door's output carries, scanned
// alike for the local screen (the kit's local interpreter) and for the
// caller's screen (caller_screen.h), so that the two can never read a byte
// differently.
//
// The states are those of the DEC parser's diagram (ground, escape,
// csi_entry, csi_param), with the narrower grammar of the door's screen:
// - ground: ESC starts an escape; every other byte is text for the consumer
//   (glyphs and the controls it knows);
// - escape: "[" starts a control sequence; a second ESC shows the pending one
//   as its glyph and starts afresh; any other byte shows the ESC and that byte,
//   both as glyphs (AnsiStep::kEscapeAsText);
// - csi_entry: a digit starts the parameters; every other byte ends the
//   sequence as its final byte, without parameters (so ESC "[;" and ESC "[?"
//   end at the ";" or "?", and what follows is text);
// - csi_param: digits and ";" are collected; every other byte is the final.
// No byte is ever executed inside a sequence: a control byte there is a final
// byte like any other (and ends the sequence unwritten).
//
// Parameters are decimal, at most 32767 (more digits keep that value, so a
// huge count never wraps around into a small move). The sequence is kept to
// 255 bytes as the local screen keeps it: parameter bytes past that are
// dropped. What a sequence does is AnsiDecode's, decided once:
// - without parameters: A, B, C, D move one row or column; H and F home;
//   K clears to the end of the row; s saves the cursor, u restores it;
// - with parameters: A-D move by the first; H and F go to row p1, column 1,
//   or, with a second parameter, to column p2 (a ";" with nothing after it,
//   as in ESC "[5;H", does not move); J with 2 clears the screen; m sets the
//   colour, an empty parameter (";;", "1;m") counting as 0; n asks the
//   caller's terminal for a report (the chat's probe) and shows nothing;
// - anything else does nothing.
// A move whose target is outside the window is ignored, never clamped to the
// edge: the local console's rule, which the caller's screen follows.
#pragma once

#include <cstdint>

enum class AnsiState : uint8_t { kGround, kEscape, kCsiEntry, kCsiParam };

// What a byte is, once scanned.
enum class AnsiStep : uint8_t {
  kText,          // a ground byte, the consumer's
  kTaken,         // part of a sequence still open: nothing to show yet
  kEscapeAsText,  // the pending ESC and this byte, both as glyphs
  kEscapeAgain,   // the pending ESC as its glyph; this ESC starts a new escape
  kFinal,         // this byte ends a sequence: AnsiDecode says what it does
};

constexpr uint16_t kAnsiMaxSequence = 255;  // ESC "[" and the parameters' bytes
constexpr uint16_t kAnsiMaxParamBytes = kAnsiMaxSequence - 2;
constexpr uint8_t kAnsiMaxParams = kAnsiMaxParamBytes;  // a digit and ";;;...": every byte a field
constexpr uint16_t kAnsiMaxParam = 32767;
constexpr uint16_t kAnsiEmpty = 0xFFFF;  // a parameter with no digits

struct AnsiScan {
  AnsiState state = AnsiState::kGround;
  uint8_t count = 0;   // parameters so far (0: none, in csi_entry)
  uint16_t bytes = 0;  // parameter bytes kept
  uint16_t param[kAnsiMaxParams];
};

inline bool AnsiIsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The scanner's steps, one for each byte a sequence takes (AnsiScanByte
// chooses; a consumer that already knows the state may take one itself).
inline void AnsiBeginEscape(AnsiScan& s) { s.state = AnsiState::kEscape; }
inline void AnsiBeginCsi(AnsiScan& s) {
  s.state = AnsiState::kCsiEntry;
  s.count = 0;
  s.bytes = 0;
}
inline void AnsiFirstDigit(AnsiScan& s, uint8_t c) {
  s.state = AnsiState::kCsiParam;
  s.count = 1;
  s.bytes = 1;
  s.param[0] = static_cast<uint16_t>(c - '0');
}
inline void AnsiParamByte(AnsiScan& s, uint8_t c) {  // a digit or ";"
  if (s.bytes >= kAnsiMaxParamBytes) return;
  ++s.bytes;
  if (c == ';') {
    s.param[s.count++] = kAnsiEmpty;
    return;
  }
  uint16_t& p = s.param[s.count - 1];
  uint32_t v = (p == kAnsiEmpty ? 0u : p) * 10u + static_cast<uint32_t>(c - '0');
  p = static_cast<uint16_t>(v > kAnsiMaxParam ? kAnsiMaxParam : v);
}

inline AnsiStep AnsiScanByte(AnsiScan& s, uint8_t c) {
  constexpr uint8_t kEsc = 27;
  switch (s.state) {
    case AnsiState::kGround:
      if (c != kEsc) return AnsiStep::kText;
      AnsiBeginEscape(s);
      return AnsiStep::kTaken;
    case AnsiState::kEscape:
      if (c == '[') {
        AnsiBeginCsi(s);
        return AnsiStep::kTaken;
      }
      if (c == kEsc) return AnsiStep::kEscapeAgain;
      s.state = AnsiState::kGround;
      return AnsiStep::kEscapeAsText;
    case AnsiState::kCsiEntry:
      if (!AnsiIsDigit(c)) break;
      AnsiFirstDigit(s, c);
      return AnsiStep::kTaken;
    case AnsiState::kCsiParam:
      if (!AnsiIsDigit(c) && c != ';') break;
      AnsiParamByte(s, c);
      return AnsiStep::kTaken;
  }
  s.state = AnsiState::kGround;
  return AnsiStep::kFinal;
}

// Parameter `i` of the sequence that just ended; an empty or missing one is 0.
inline uint16_t AnsiParam(const AnsiScan& s, uint8_t i) {
  return i < s.count && s.param[i] != kAnsiEmpty ? s.param[i] : 0;
}

enum class AnsiAction : uint8_t {
  kNone,
  kMove,
  kGoTo,
  kHome,
  kClearToEnd,
  kSave,
  kRestore,
  kClearScreen,
  kColor,
  kReport,  // a request to the caller's terminal: nothing on the screen
};

struct AnsiCommand {
  AnsiAction action = AnsiAction::kNone;
  int dx = 0, dy = 0;  // kMove
  int x = 1, y = 1;    // kGoTo: column and row
};

// What the sequence ending in `final` does (its parameters in `s`).
inline AnsiCommand AnsiDecode(const AnsiScan& s, uint8_t final) {
  AnsiCommand c;
  int n = s.count == 0 ? 1 : AnsiParam(s, 0);
  switch (final) {
    case 'A':
      c.action = AnsiAction::kMove, c.dy = -n;
      break;
    case 'B':
      c.action = AnsiAction::kMove, c.dy = n;
      break;
    case 'C':
      c.action = AnsiAction::kMove, c.dx = n;
      break;
    case 'D':
      c.action = AnsiAction::kMove, c.dx = -n;
      break;
    case 'H':
    case 'F':
      if (s.count == 0)
        c.action = AnsiAction::kHome;
      else if (s.count == 1)
        c.action = AnsiAction::kGoTo, c.y = n;
      else if (s.param[1] != kAnsiEmpty)
        c.action = AnsiAction::kGoTo, c.y = n, c.x = s.param[1];
      break;
    case 'K':
      if (s.count == 0) c.action = AnsiAction::kClearToEnd;
      break;
    case 's':
      if (s.count == 0) c.action = AnsiAction::kSave;
      break;
    case 'u':
      if (s.count == 0) c.action = AnsiAction::kRestore;
      break;
    case 'J':
      if (s.count > 0 && n == 2) c.action = AnsiAction::kClearScreen;
      break;
    case 'm':
      if (s.count > 0) c.action = AnsiAction::kColor;
      break;
    case 'n':
      if (s.count > 0) c.action = AnsiAction::kReport;
      break;
    default:
      break;
  }
  return c;
}

// The PC attribute after SGR value `n` (0 reset, 1 bright, 5 blink, 30-37 and
// 40-47 the colours; any other value changes nothing).
inline uint8_t AnsiApplyRendition(uint8_t attr, uint16_t n) {
  // SGR colour 0-7 (red-green-blue order) as PC colour bits (blue-green-red).
  static constexpr uint8_t kPcColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (n == 0) return 0x07;
  if (n == 1) return static_cast<uint8_t>(attr | 0x08);
  if (n == 5) return static_cast<uint8_t>(attr | 0x80);
  if (n >= 30 && n <= 37) return static_cast<uint8_t>((attr & 0xF8) | kPcColor[n - 30]);
  if (n >= 40 && n <= 47) return static_cast<uint8_t>((attr & 0x8F) | (kPcColor[n - 40] << 4));
  return attr;
}

// The attribute after the colour sequence that just ended.
inline uint8_t AnsiRendition(const AnsiScan& s, uint8_t attr) {
  for (uint8_t i = 0; i < s.count; ++i) attr = AnsiApplyRendition(attr, AnsiParam(s, i));
  return attr;
}
