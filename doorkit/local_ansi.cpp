// The local ANSI interpreter: carries out on the local screen the sequences
// the door sends its caller, so the sysop sees what the caller sees.
#include "doorkit/local_ansi.h"
#include "doorkit/testing.h"
#include "platform/video.h"

// ---- state: owned by this module, for the whole run -------------------------------

// The sequence collected so far; its length is the machine's state:
// 0 plain text, 1 ESC seen, 2 ESC "[" seen, 3+ parameters being collected.
static std::string AnsiSequence;
static int16_t SavedCursorX = 1, SavedCursorY = 1;

constexpr uint8_t kEsc = 27;
constexpr size_t kMaxSequence = 255;
constexpr int kTabWidth = 8;

// SGR colour 0-7 (red-green-blue order) as PC colour bits (blue-green-red).
static const uint8_t kPcColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AnsiReset() {
  AnsiSequence.clear();
  SavedCursorX = SavedCursorY = 1;
}

static bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Parameters too large for 16 bits stay at 32767, so a huge count can never
// wrap around into a small or negative move.
static std::string ParseNumber(const std::string& s, int16_t& n) {
  int32_t value = 0;
  size_t i = 0;
  while (i < s.size() && IsDigit(static_cast<uint8_t>(s[i]))) {
    value = value * 10 + (s[i] - '0');
    if (value > 32767) value = 32767;
    ++i;
  }
  n = static_cast<int16_t>(value);
  return s.substr(i);
}

// ---- actions on the local screen ----------------------------------------------------

static void MoveBy(int dx, int dy) { ConGotoXY(ConWhereX() + dx, ConWhereY() + dy); }

static void Backspace() {
  if (ConWhereX() == 1) return;
  ConWrite("\b \b");
}

static void Tab() {
  do ConWriteChar(' ');
  while ((ConWhereX() - 1) % kTabWidth != 0);
}

static void ApplySgr(int16_t n) {
  uint8_t attr = ConAttr();
  if (n == 0) attr = 0x07;
  else if (n == 1) attr |= 0x08;
  else if (n == 5) attr |= 0x80;
  else if (n >= 30 && n <= 37) attr = static_cast<uint8_t>((attr & 0xF8) | kPcColor[n - 30]);
  else if (n >= 40 && n <= 47) attr = static_cast<uint8_t>((attr & 0x8F) | (kPcColor[n - 40] << 4));
  ConSetAttr(attr);
}

static void SetRendition(std::string params) {
  for (;;) {
    int16_t n;
    params = ParseNumber(params, n);
    ApplySgr(n);
    if (params.empty() || params[0] != ';') return;
    params.erase(0, 1);
  }
}

static void CursorPosition(std::string params) {
  int16_t row, column;
  params = ParseNumber(params, row);
  if (params.empty() || params[0] != ';') {
    ConGotoXY(1, row);
    return;
  }
  params.erase(0, 1);
  if (params.empty() || !IsDigit(static_cast<uint8_t>(params[0]))) return;
  ParseNumber(params, column);
  ConGotoXY(column, row);
}

// A complete sequence with parameters: `params` without ESC "[", `final` its last byte.
static void ActWithParameters(const std::string& params, uint8_t final) {
  int16_t n;
  switch (final) {
    case 'A': ParseNumber(params, n); MoveBy(0, -n); break;
    case 'B': ParseNumber(params, n); MoveBy(0, n); break;
    case 'C': ParseNumber(params, n); MoveBy(n, 0); break;
    case 'D': ParseNumber(params, n); MoveBy(-n, 0); break;
    case 'H': case 'F': CursorPosition(params); break;
    case 'J': ParseNumber(params, n); if (n == 2) ConClrScr(); break;
    case 'm': SetRendition(params); break;
    default: break;
  }
}

static void ActWithoutParameters(uint8_t c) {
  switch (c) {
    case 'A': MoveBy(0, -1); break;
    case 'B': MoveBy(0, 1); break;
    case 'C': MoveBy(1, 0); break;
    case 'D': MoveBy(-1, 0); break;
    case 'H': case 'F': ConGotoXY(1, 1); break;
    case 'K': ConClrEol(); break;
    case 's': SavedCursorX = static_cast<int16_t>(ConWhereX()); SavedCursorY = static_cast<int16_t>(ConWhereY()); break;
    case 'u': ConGotoXY(SavedCursorX, SavedCursorY); break;
    default: break;  // anything else drops the sequence, unwritten
  }
}

// The colour AnsiColorCode(attr) sets, without the sequence built and parsed
// back: its reset and whole set leave exactly `attr`. A sequence the program
// left unfinished takes the bytes, as the caller's terminal takes them.
void AnsiSetColor(uint8_t attr) {
  if (AnsiSequence.empty()) ConSetAttr(attr);
  else
    for (unsigned char c : AnsiColorCode(attr)) AnsiWriteChar(c);
}

// ---- a PC colour as a sequence --------------------------------------------------------

// ANSI SGR colour digits for PC colours 0-7 (PC order is blue-green-red).
static const char kAnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

size_t AnsiColorCodeInto(uint16_t attr, char (&code)[kMaxColorCode]) {
  size_t n = 0;
  for (char c : {'\x1b', '[', '0'}) code[n++] = c;
  if (attr & 0x80) code[n++] = ';', code[n++] = '5';
  if (attr & 0x08) code[n++] = ';', code[n++] = '1';
  code[n++] = ';', code[n++] = '3', code[n++] = kAnsiDigit[attr & 7];
  code[n++] = ';', code[n++] = '4', code[n++] = kAnsiDigit[(attr >> 4) & 7];
  code[n++] = 'm';
  return n;
}

std::string AnsiColorCode(uint16_t attr) {
  char code[kMaxColorCode];
  return std::string(code, AnsiColorCodeInto(attr, code));
}

// ---- the machine ----------------------------------------------------------------------

static void PlainByte(uint8_t c) {
  switch (c) {
    case kEsc: AnsiSequence.assign(1, static_cast<char>(kEsc)); break;
    case 0: break;
    case 8: case 127: Backspace(); break;
    case 9: Tab(); break;
    case 12: ConClrScr(); break;
    default: ConWriteChar(c); break;
  }
}

void AnsiWriteChar(uint8_t c) {
  switch (AnsiSequence.size()) {
    case 0:
      PlainByte(c);
      return;
    case 1:
      if (c == '[') {
        AnsiSequence += '[';
      } else if (c == kEsc) {
        ConWriteChar(kEsc);  // the pending ESC as its glyph; the new one starts afresh
      } else {
        ConWriteChar(kEsc);
        ConWriteChar(c);
        AnsiSequence.clear();
      }
      return;
    case 2:
      if (IsDigit(c)) {
        AnsiSequence += static_cast<char>(c);
      } else {
        ActWithoutParameters(c);
        AnsiSequence.clear();
      }
      return;
    default:
      if (IsDigit(c) || c == ';') {
        if (AnsiSequence.size() < kMaxSequence) AnsiSequence += static_cast<char>(c);
        return;
      }
      std::string params = AnsiSequence.substr(2);
      AnsiSequence.clear();
      ActWithParameters(params, c);
      return;
  }
}
