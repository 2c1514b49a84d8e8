// The caller's terminal kept in step with the local screen.
#include "platform/caller_screen.h"

#include "platform/cp437.h"

// ---- constants of the formats ------------------------------------------------------

constexpr uint8_t kNul = 0, kBel = 7, kBs = 8, kTab = 9, kLf = 10, kFf = 12, kCr = 13, kEsc = 27,
                  kSpace = ' ', kDel = 0x7F;
constexpr int kTabWidth = 8;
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
  if (s.utf8 && (c < 0x20 || c >= kDel))
    AppendUtf8(out, Cp437ToUnicode(c));
  else
    out += static_cast<char>(c);
  s.left_is_blank = c == kSpace;
  if (s.column < kCallerColumns) {
    ++s.column;
    return;
  }
  s.column = 1;
  CallerScreenLineFeed(s);
  if (s.utf8) out += kLineEnd;
}

// A control byte the local console shows as its glyph (after an ESC that
// starts no sequence). A terminal without UTF-8 would act on these, so there
// the cell gets a blank.
static void ControlGlyph(CallerScreen& s, uint8_t c, std::string& out) {
  bool acted_on = c == kNul || c == kTab || c == 11 || c == kFf || c == kEsc || c == kDel;
  Glyph(s, !s.utf8 && acted_on ? kSpace : c, out);
}

// A byte as the local console writes it, without the text's own treatment of
// NUL, backspace, DEL, tab and form feed.
static void ConsoleChar(CallerScreen& s, uint8_t c, std::string& out) {
  switch (c) {
    case kBel:
      out += static_cast<char>(c);
      return;
    case kBs:
      if (s.column > 1) {
        out += static_cast<char>(c);
        --s.column;
      }
      break;
    case kCr:
      out += static_cast<char>(c);
      s.column = 1;
      break;
    case kLf:
      out += static_cast<char>(c);
      CallerScreenLineFeed(s);
      break;
    default:
      ControlGlyph(s, c, out);
      return;
  }
  s.left_is_blank = false;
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
    if (s.column > kCallerColumns - kTabWidth) {
      s.column = 1;
      CallerScreenLineFeed(s);
    } else {
      s.column = static_cast<int16_t>((s.column - 1) / kTabWidth * kTabWidth + kTabWidth + 1);
    }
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
  if (c == kSpace)
    s.erase_owed = false;  // the space blanks that cell itself
  else
    CallerScreenSettle(s, out);
  switch (c) {
    case kNul:
    case kBel:
      out += static_cast<char>(c);
      break;
    case kLf:
      out += static_cast<char>(c);
      CallerScreenLineFeed(s);
      break;
    case kCr:
      out += static_cast<char>(c);
      s.column = 1;
      break;
    case kFf:
      out += static_cast<char>(c);
      if (s.utf8 || s.ansi) out += kClearAndHome;  // a VT-style terminal takes a form feed as a line feed
      s.column = s.row = 1;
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

// The held sequence goes out with its last byte; F as H, which the local screen takes it for.
static void Pass(CallerScreen& s, uint8_t final, std::string& out) {
  out.append(s.held, s.held_length);
  out += static_cast<char>(final == 'F' ? 'H' : final);
  s.ansi = true;
}

// A move the local screen makes only inside its window.
static void MoveTo(CallerScreen& s, int column, int row, uint8_t final, std::string& out) {
  if (column < 1 || column > kCallerColumns || row < 1 || row > kCallerRows) return;
  Pass(s, final, out);
  s.column = static_cast<int16_t>(column);
  s.row = static_cast<int16_t>(row);
}

static void Act(CallerScreen& s, uint8_t final, std::string& out) {
  AnsiCommand command = AnsiDecode(s.scan, final);
  switch (command.action) {
    case AnsiAction::kMove:
      MoveTo(s, s.column + command.dx, s.row + command.dy, final, out);
      break;
    case AnsiAction::kGoTo:
      MoveTo(s, command.x, command.y, final, out);
      break;
    case AnsiAction::kHome:
      MoveTo(s, 1, 1, final, out);
      break;
    case AnsiAction::kRestore:
      MoveTo(s, s.saved_column, s.saved_row, final, out);
      break;
    case AnsiAction::kSave:
      Pass(s, final, out);
      s.saved_column = s.column;
      s.saved_row = s.row;
      break;
    case AnsiAction::kClearScreen:  // the local screen homes with it, a VT-style one does not
      Pass(s, final, out);
      out += kHome;
      s.column = s.row = 1;
      break;
    case AnsiAction::kClearToEnd:
    case AnsiAction::kColor:
      Pass(s, final, out);
      break;
    case AnsiAction::kReport:  // asks whether the terminal takes sequences at all
      out.append(s.held, s.held_length);
      out += static_cast<char>(final);
      break;
    case AnsiAction::kNone:
      break;  // the local screen drops it: so does the caller's
  }
}

void CallerScreenPut(CallerScreen& s, uint8_t c, std::string& out) {
  switch (CallerScreenTake(s, c)) {
    case CallerTake::kAsIs:
      out += static_cast<char>(c);
      return;
    case CallerTake::kHeld:
      return;
    case CallerTake::kRelease:
      out.append(s.held, s.held_length);
      out += static_cast<char>(c);
      return;
    case CallerTake::kPut:
      break;
  }
  bool ground = s.scan.state == AnsiState::kGround;
  switch (AnsiScanByte(s.scan, c)) {
    case AnsiStep::kText:
      Text(s, c, out);
      return;
    case AnsiStep::kTaken:  // an ESC with an erase owed, which is paid first
      if (ground) CallerScreenSettle(s, out);
      s.held_length = 0;
      s.held[s.held_length++] = static_cast<char>(c);
      return;
    case AnsiStep::kEscapeAsText:
      s.held_length = 0;
      ControlGlyph(s, kEsc, out);
      ConsoleChar(s, c, out);
      return;
    case AnsiStep::kEscapeAgain:
      ControlGlyph(s, kEsc, out);
      s.held_length = 1;
      return;
    case AnsiStep::kFinal:
      Act(s, c, out);
      s.held_length = 0;
      return;
  }
}
