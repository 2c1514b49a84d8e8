// The caller's terminal kept in step with the local screen.
#include "platform/caller_screen.h"

#include "platform/cp437.h"

// ---- constants of the formats ------------------------------------------------------

constexpr uint8_t kNul = 0, kBel = 7, kBs = 8, kTab = 9, kLf = 10, kFf = 12, kCr = 13, kEsc = 27, kSpace = ' ',
                  kDel = 0x7F;
constexpr int kTabWidth = 8;
constexpr uint16_t kClearAll = 2;  // ESC "[2J"
const char kHome[] = "\x1b[H";
const char kClearAndHome[] = "\x1b[2J\x1b[H";
const char kEraseLeft[] = " \b";  // after a bare backspace: the cell blanked, the cursor back on it
const char kLineEnd[] = "\r\n";

// ---- text ----------------------------------------------------------------------------

void CallerScreenStart(CallerScreen& s, bool adapt, bool utf8) {
  s = CallerScreen();
  s.adapt = adapt;
  s.utf8 = adapt && utf8;
}

void CallerScreenSettle(CallerScreen& s, std::string& out) {
  if (!s.erase_owed) return;
  s.erase_owed = false;
  out += kEraseLeft;
}

// A glyph in the cursor's cell; the local cursor wraps at once after column 80,
// a VT-style terminal's only at the next glyph, unless told.
static void Glyph(CallerScreen& s, uint8_t c, std::string& out) {
  if (s.utf8 && (c < 0x20 || c >= kDel)) AppendUtf8(out, Cp437ToUnicode(c));
  else out += static_cast<char>(c);
  s.left_is_blank = c == kSpace;
  if (s.column < kCallerColumns) {
    ++s.column;
    return;
  }
  s.column = 1;
  if (s.utf8) out += kLineEnd;
}

// The local screen's backspace blanks the cell it moves to, and does nothing in column 1.
static void Backspace(CallerScreen& s, std::string& out) {
  CallerScreenSettle(s, out);
  if (s.column == 1) return;
  out += static_cast<char>(kBs);
  --s.column;
  s.erase_owed = !s.left_is_blank;  // after a space, the cell is blank already
  s.left_is_blank = false;
}

// The local screen writes spaces up to the next tab stop (columns 8k+1); a
// VT-style terminal only moves there and never wraps.
static void Tab(CallerScreen& s, std::string& out) {
  if (!s.utf8) {
    out += static_cast<char>(kTab);
    s.column = s.column > kCallerColumns - kTabWidth ? 1 : static_cast<int16_t>((s.column - 1) / kTabWidth * kTabWidth + kTabWidth + 1);
    return;
  }
  do Glyph(s, kSpace, out);
  while ((s.column - 1) % kTabWidth != 0);
}

static void Text(CallerScreen& s, uint8_t c, std::string& out) {
  if (c == kBs || c == kDel) {
    Backspace(s, out);
    return;
  }
  if (c == kSpace) s.erase_owed = false;  // the space blanks that cell itself
  else CallerScreenSettle(s, out);
  switch (c) {
    case kEsc:  // with an erase owed, which is paid first
      out += static_cast<char>(c);
      s.seq = CallerScreen::Seq::kEscape;
      break;
    case kNul: case kBel: case kLf:
      out += static_cast<char>(c);
      break;
    case kCr:
      out += static_cast<char>(c);
      s.column = 1;
      break;
    case kFf:
      out += static_cast<char>(c);
      if (s.utf8 || s.ansi) out += kClearAndHome;  // a VT-style terminal takes a form feed as a line feed
      s.column = 1;
      break;
    case kTab:
      Tab(s, out);
      break;
    default:
      Glyph(s, c, out);
      return;
  }
  s.left_is_blank = false;
}

// ---- control sequences ----------------------------------------------------------------

// Where a sequence leaves the local cursor's column (the local screen ignores a
// move off its 80 columns); ESC "[2J" gets the home the local screen does with it.
static void Act(CallerScreen& s, uint8_t final, std::string& out) {
  int n = s.fields == 0 ? 1 : s.param[0];
  if (final != 'n') s.ansi = true;  // all but a cursor position request, which asks whether it does
  switch (final) {
    case 'J':
      if (s.fields > 0 && s.param[0] == kClearAll) {
        out += kHome;
        s.column = 1;
      }
      break;
    case 'H': case 'F':
      if (s.fields < 2) s.column = 1;
      else if (s.param[1] >= 1 && s.param[1] <= kCallerColumns) s.column = static_cast<int16_t>(s.param[1]);
      break;
    case 'C':
      if (s.column + n <= kCallerColumns) s.column = static_cast<int16_t>(s.column + n);
      break;
    case 'D':
      if (s.column - n >= 1) s.column = static_cast<int16_t>(s.column - n);
      break;
    case 's':
      if (s.fields == 0) s.saved_column = s.column;
      break;
    case 'u':
      if (s.fields == 0) s.column = s.saved_column;
      break;
    default: break;
  }
}

void CallerScreenPut(CallerScreen& s, uint8_t c, std::string& out) {
  if (CallerScreenTakesAsIs(s, c)) {
    out += static_cast<char>(c);
    return;
  }
  switch (s.seq) {
    case CallerScreen::Seq::kText:
      Text(s, c, out);
      return;
    case CallerScreen::Seq::kEscape:  // ESC and anything but "[": no sequence of the door's
      out += static_cast<char>(c);
      if (c != kEsc) s.seq = CallerScreen::Seq::kText;
      return;
    case CallerScreen::Seq::kCsi:
      out += static_cast<char>(c);
      Act(s, c, out);
      s.seq = CallerScreen::Seq::kText;
      return;
  }
}
