// The local ANSI interpreter: carries out on the local screen the sequences
// the door sends its caller, so the sysop sees what the caller sees.
#include "doorkit/local_ansi.h"

#include "doorkit/testing.h"
#include "platform/ansi_scan.h"
#include "platform/video.h"

// ---- state: owned by this module, for the whole run -------------------------------

// The sequence scanned so far (platform/ansi_scan.h: the grammar the caller's
// screen is kept with too).
static AnsiScan AnsiSequence;
static int16_t SavedCursorX = 1, SavedCursorY = 1;

constexpr uint8_t kEsc = 27;
constexpr int kTabWidth = 8;

void AnsiReset() {
  AnsiSequence = AnsiScan();
  SavedCursorX = SavedCursorY = 1;
}

// ---- actions on the local screen ----------------------------------------------------

static void Backspace() {
  if (ConWhereX() == 1) return;
  ConWrite("\b \b");
}

static void Tab() {
  do ConWriteChar(' ');
  while ((ConWhereX() - 1) % kTabWidth != 0);
}

// A sequence ended by `final`; a move off the window is the console's to ignore.
static void Act(uint8_t final) {
  AnsiCommand command = AnsiDecode(AnsiSequence, final);
  switch (command.action) {
    case AnsiAction::kMove:
      ConGotoXY(ConWhereX() + command.dx, ConWhereY() + command.dy);
      break;
    case AnsiAction::kGoTo:
      ConGotoXY(command.x, command.y);
      break;
    case AnsiAction::kHome:
      ConGotoXY(1, 1);
      break;
    case AnsiAction::kClearToEnd:
      ConClrEol();
      break;
    case AnsiAction::kSave:
      SavedCursorX = static_cast<int16_t>(ConWhereX());
      SavedCursorY = static_cast<int16_t>(ConWhereY());
      break;
    case AnsiAction::kRestore:
      ConGotoXY(SavedCursorX, SavedCursorY);
      break;
    case AnsiAction::kClearScreen:
      ConClrScr();
      break;
    case AnsiAction::kColor:
      ConSetAttr(AnsiRendition(AnsiSequence, ConAttr()));
      break;
    case AnsiAction::kNone:
    case AnsiAction::kReport:
      break;  // dropped, unwritten
  }
}

// The colour AnsiColorCode(attr) sets, without the sequence built and parsed
// back: its reset and whole set leave exactly `attr`. A sequence the program
// left unfinished takes the bytes, as the caller's terminal takes them.
void AnsiSetColor(uint8_t attr) {
  if (AnsiSequence.state == AnsiState::kGround)
    ConSetAttr(attr);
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
    case 0:
      break;
    case 8:
    case 127:
      Backspace();
      break;
    case 9:
      Tab();
      break;
    case 12:
      ConClrScr();
      break;
    default:
      ConWriteChar(c);
      break;
  }
}

void AnsiWriteChar(uint8_t c) {
  switch (AnsiScanByte(AnsiSequence, c)) {
    case AnsiStep::kText:
      PlainByte(c);
      return;
    case AnsiStep::kTaken:
      return;
    case AnsiStep::kEscapeAsText:
      ConWriteChar(kEsc);
      ConWriteChar(c);  // as the console writes it: none of the text's own treatment
      return;
    case AnsiStep::kEscapeAgain:
      ConWriteChar(kEsc);
      return;  // the new ESC starts afresh
    case AnsiStep::kFinal:
      Act(c);
      return;
  }
}
