// The sysop's status line on rows 24-25 of the local screen; never sent to the caller.
#include "doorkit/status_line.h"

#include <string>

#include "doorkit/door.h"
#include "platform/pc_start.h"
#include "platform/video.h"

// ---- state: owned by this module, for the whole run -------------------------------

bool HelpShown = false;
static int32_t SavedCursorShape = -1;  // read from the video BIOS once, then kept

constexpr uint8_t kStatusAttr = 0x70;  // black on light grey
constexpr uint16_t kCursorOff = 0x2000;
constexpr int kStatusTop = 24;

// ---- the cursor ---------------------------------------------------------------------

static void ReadCursorShapeOnce() {
  if (SavedCursorShape != -1) return;
  PcRegs regs;
  regs.ax = 0x0300;  // read cursor position and shape, page 0
  PcIntr(0x10, regs);
  SavedCursorShape = regs.cx;
}

static void SetCursorShape(uint16_t shape) {
  PcRegs regs;
  regs.ax = 0x0100;
  regs.cx = shape;
  PcIntr(0x10, regs);
}

static void HideCursor() {
  ReadCursorShapeOnce();
  SetCursorShape(kCursorOff);
}

static void RestoreCursor() {
  ReadCursorShapeOnce();
  SetCursorShape(static_cast<uint16_t>(SavedCursorShape));
}

// ---- drawing ------------------------------------------------------------------------

// An item at a screen column of a status row. A text that runs past column 80
// is cut there: it never wraps onto the other row nor scrolls the status rows.
static void Item(int column, int row, const std::string& text) {
  uint8_t* cell = VideoMemory() + ((row - 1) * kScreenColumns + column - 1) * 2;
  uint8_t attr = ConAttr();
  for (size_t i = 0; i < text.size() && column + static_cast<int>(i) <= kScreenColumns; ++i, cell += 2) {
    cell[0] = static_cast<uint8_t>(text[i]);
    cell[1] = attr;
  }
}

// A number right-aligned in at least three columns. The line is redrawn each
// idle minute of a wait, so this takes no formatted print.
static std::string Field3(int value) {
  std::string text = std::to_string(value);
  if (text.size() < 3) text.insert(0, 3 - text.size(), ' ');
  return text;
}

static void CallerPage() {
  Item(2, 24, DoorSession.UserName + " ");
  Item(66, 24, "Time On  : " + Field3(MinutesOn()));
  Item(2, 25, "Security Level: " + std::to_string(DoorSession.SecurityLevel));
  Item(33, 25, "[HOME] For Help");
  std::string connection =
      DoorSession.BaudRate != 0 ? "(" + std::to_string(DoorSession.BaudRate) + ")" : "(LOCAL)";
  Item(55 - static_cast<int>(connection.size() / 2), 25, connection);
  Item(66, 25, "Time Left :" + Field3(DoorSession.TimeAllowed - MinutesOn()));
}

static void HelpPage() {
  Item(2, 24, "[F6] Take 5 Minutes");
  Item(30, 24, "[ALT]+[D] Drop To DOS");
  Item(65, 24, "[F9] Quit Door");
  Item(2, 25, "[F7] Give 5 Minutes");
  Item(30, 25, "[F10] Chat Mode");
}

void DrawStatusLine(bool clear_first) {
  HideCursor();
  int x = ConWhereX(), y = ConWhereY();
  uint8_t attr = ConAttr();
  ConWindow(1, kStatusTop, 80, 25);
  ConSetAttr(kStatusAttr);
  if (clear_first) ConClrScr();
  if (HelpShown)
    HelpPage();
  else
    CallerPage();
  ConWindow(1, 1, 80, 23);
  ConGotoXY(x, y);
  ConSetAttr(attr);
  RestoreCursor();
}
