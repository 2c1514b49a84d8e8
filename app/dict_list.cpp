// The keyword list: a framed window of ten keywords scrolled with the keypad
// digits for a caller with graphics, a plain listing ten to a page otherwise.
//
// The list reads the keywords it shows from the session's index (dict_session.cpp)
// and keeps nothing.
#include "app/dictionary.h"
#include "doorkit/door.h"

constexpr int16_t kPageRows = 10;
constexpr size_t kFramedWidth = 50;  // inside of a framed row
constexpr size_t kPlainWidth = 49;   // keyword and padding after "│ "

static const std::string kListTop = "\xD5" + std::string(50, '\xCD') + "\xBB";
static const std::string kListEmptyRow = "\xB3" + std::string(50, ' ') + "\xBA";
static const std::string kListBottom = "\xC0" + std::string(50, '\xC4') + "\xBD";

static std::string Padded(const std::string& text, size_t width) {
  return text.size() < width ? text + std::string(width - text.size(), ' ') : text;
}

// ---- the framed list ------------------------------------------------------------------

int16_t NextTop(int16_t top, char key, int16_t count) {
  int32_t next = top;
  switch (key) {
    case '2':
      next = top < count - 18 ? top + 9 : count - kPageRows;
      break;
    case '8':
      next = top <= 10 ? 0 : top - 9;
      break;
    case '7':
      next = 0;
      break;
    case '1':
      next = count - kPageRows;
      break;
    default:
      break;
  }
  return static_cast<int16_t>(next < 0 ? 0 : next);
}

static void DrawListFrame() {
  DoorGotoXY(10, 4);
  DoorSetColor(11, 0);
  DoorPrintLn("Key Words Available");
  DoorSetColor(15, 0);
  DoorGotoXY(10, 6);
  DoorPrintLn(kListTop);
  for (int16_t row = 7; row <= 16; ++row) {
    DoorGotoXY(10, row);
    DoorPrintLn(kListEmptyRow);
  }
  DoorGotoXY(10, 17);
  DoorPrintLn(kListBottom);
  DoorSetColor(7, 0);
  DoorGotoXY(10, 19);
  DoorPrintLn("Key Pad to Scroll List. NumLock must be on.");
  DoorGotoXY(10, 20);
  DoorPrintLn("S : Search for a Definition. 'Q' to Quit");
}

static void FramedList() {
  int16_t count = KeywordCount();
  int16_t top = 0;
  DrawListFrame();
  DoorSetColor(9, 0);
  char c;
  do {
    for (int16_t i = 1; i <= kPageRows; ++i) {
      DoorGotoXY(11, static_cast<int16_t>(6 + i));
      // Rows past the last keyword stay blank: those records do not exist.
      int32_t record = top + i;
      DoorPrint(Padded(record <= count ? SessionRecord(record).Keyword : "", kFramedWidth));
    }
    c = UpperStr(std::string(1, DoorGetKey()))[0];
    top = NextTop(top, c, count);
  } while (c != 'Q' && c != 'S');
  if (c == 'S') {
    for (int i = 0; i < 4; ++i) DoorPrintLn("");
    SearchDefinition();
  }
}

// ---- the plain list -------------------------------------------------------------------

static void PlainList() {
  int32_t count = KeywordCount();
  int32_t top = 0;
  DoorPrintLn(kListTop);
  do {
    for (int32_t record = top + 1; record <= top + kPageRows && record <= count; ++record) {
      DoorPrint("\xB3 ");
      DoorPrint(Padded(SessionRecord(record).Keyword, kPlainWidth));
      DoorPrintLn("\xBA");
    }
    top += kPageRows;
    if (top < count) {
      DoorPrintLn("Press any key to continue");
      DoorGetKey();
    }
  } while (top < count);
  DoorPrintLn(kListBottom);
  DoorPrintLn("");
  DoorPrintLn("Press any key to exit this part");
  DoorGetKey();
}

void ListKeywords() {
  DoorClearScreen();
  ShowHeader();
  if (DoorSession.GraphicsOn)
    FramedList();
  else
    PlainList();
}
