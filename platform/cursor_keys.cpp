// The cursor and function keys, one table for every direction.
#include "platform/cursor_keys.h"

// ---- the table ------------------------------------------------------------------------

// One row a way of sending a key: after ESC "[" or ESC "O" its final letter, or
// after ESC "[" its number before "~" (xterm, the VT220 editing keys, rxvt's
// Home and End); the first row of a key gives what a program is sent.
struct KeyRow {
  uint8_t scan;
  char letter;       // ESC "[" letter and ESC "O" letter; 0 for none
  uint8_t number;    // ESC "[" number "~"; 0 for none
  uint8_t digit;     // the keypad's digit with NumLock on; 0 for none
  const char* sent;  // to a program; nullptr for none
};
static const KeyRow kKeys[] = {
    {kScanUp, 'A', 0, '8', "\x1b[A"},    {kScanDown, 'B', 0, '2', "\x1b[B"},
    {kScanRight, 'C', 0, '6', "\x1b[C"}, {kScanLeft, 'D', 0, '4', "\x1b[D"},
    {kScanHome, 'H', 1, '7', "\x1b[H"},  {kScanHome, 0, 7, '7', nullptr},
    {kScanEnd, 'F', 4, '1', "\x1b[F"},   {kScanEnd, 0, 8, '1', nullptr},
    {kScanInsert, 0, 2, 0, "\x1b[2~"},   {kScanDelete, 0, 3, 0, "\x1b[3~"},
    {kScanPgUp, 0, 5, 0, "\x1b[5~"},     {kScanPgDn, 0, 6, 0, "\x1b[6~"},
    {kScanF1, 'P', 11, 0, nullptr},      {kScanF1 + 1, 'Q', 12, 0, nullptr},
    {kScanF1 + 2, 0, 13, 0, nullptr},    {kScanF1 + 3, 'S', 14, 0, nullptr},
    {kScanF1 + 4, 0, 15, 0, nullptr},    {kScanF6, 0, 17, 0, nullptr},
    {kScanF7, 0, 18, 0, nullptr},        {kScanF8, 0, 19, 0, nullptr},
    {kScanF9, 0, 20, 0, nullptr},        {kScanF10, 0, 21, 0, nullptr},
    {kScanF11, 0, 23, 0, nullptr},       {kScanF12, 0, 24, 0, nullptr},
};
// F3 as ESC "OR" only: ESC "[" row ";" column "R" is a terminal's cursor
// position report (the chat's probe waits for it), never a key.
constexpr char kSs3OnlyF3 = 'R';
// The Linux console's F1-F5: ESC "[[" A to E.
constexpr char kConsoleFirst = 'A', kConsoleLast = 'E';
// Parameter bytes a key's control sequence may carry ("1;5" for Ctrl, "24;8").
constexpr size_t kMostParameterBytes = 8;

static uint8_t LetterKey(char letter) {
  for (const KeyRow& row : kKeys)
    if (row.letter == letter) return row.scan;
  return 0;
}

static uint8_t NumberKey(int number) {
  for (const KeyRow& row : kKeys)
    if (row.number == number) return row.scan;
  return 0;
}

// ---- the sequences ----------------------------------------------------------------------

static bool IsParameter(uint8_t c) { return (c >= '0' && c <= '9') || c == ';'; }

static KeyMatch ControlSequence(const uint8_t* s, size_t count, size_t& length, uint8_t& scan) {
  if (count >= 2 && s[1] == '[') {
    if (count < 3) return KeyMatch::kPartial;
    length = 3;
    if (s[2] >= kConsoleFirst && s[2] <= kConsoleLast)
      scan = static_cast<uint8_t>(kScanF1 + s[2] - kConsoleFirst);
    return KeyMatch::kWhole;
  }
  size_t i = 1;
  while (i < count && IsParameter(s[i])) ++i;
  if (i - 1 > kMostParameterBytes) return KeyMatch::kNone;
  if (i == count) return KeyMatch::kPartial;
  length = i + 1;
  if (s[i] == '~') {
    int number = 0;
    for (size_t k = 1; k < i && s[k] != ';'; ++k) number = number * 10 + (s[k] - '0');
    scan = NumberKey(number);
  } else if (s[i] != kSs3OnlyF3) {
    scan = LetterKey(static_cast<char>(s[i]));
  }
  return KeyMatch::kWhole;
}

KeyMatch CursorKeyMatch(const uint8_t* after, size_t count, size_t& length, uint8_t& scan) {
  scan = 0;
  length = 0;
  if (count == 0) return KeyMatch::kPartial;
  if (after[0] == '[') return ControlSequence(after, count, length, scan);
  if (after[0] != 'O') return KeyMatch::kNone;
  if (count < 2) return KeyMatch::kPartial;
  length = 2;
  scan = after[1] == kSs3OnlyF3 ? static_cast<uint8_t>(kScanF1 + 2) : LetterKey(static_cast<char>(after[1]));
  return KeyMatch::kWhole;
}

uint8_t CursorKeyDigit(uint8_t scan) {
  for (const KeyRow& row : kKeys)
    if (row.scan == scan && row.digit) return row.digit;
  return 0;
}

const char* CursorKeySequence(uint8_t scan) {
  for (const KeyRow& row : kKeys)
    if (row.scan == scan && row.sent) return row.sent;
  return "";
}
