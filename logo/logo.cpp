// The logo program's steps. Its state is the program's own: the screen it
// draws on, the prompt's column and the key read at the end.
#include "logo/logo.h"

#include <string>

#include "logo/crunched_screen.h"
#include "logo/picture.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/video.h"

namespace {

constexpr int D = kScreenRows;
constexpr int W = kScreenColumns;

struct ScreenCell {
  uint8_t character;
  uint8_t attribute;
};
using ScreenType = ScreenCell[D][W];

// ---- state: the program's own, for the whole run ------------------------------------

static ScreenType* ScreenAddr = nullptr;  // the colour text screen at B800:0000
static int16_t x = 0;                     // the column the prompt is drawn at
static char a = 0;                        // the key that ends the program

const std::string kPrompt = "Press any Key to Continue..........";
constexpr int kPromptRow = 24;
constexpr int kPromptLastStart = 35;  // past it the prompt starts over at column 2
constexpr unsigned kPromptPaceMs = 250;
constexpr uint8_t kAttrForeground = 0x0F;
constexpr uint8_t kAttrLightGrey = 0x07;

// The colour of the text under the cursor as the program starts, without
// blink. Text in its own background colour could not be read, so such a cell
// gives light grey on black instead.
uint8_t StartUpColour() {
  int x1, y1, x2, y2;
  ConGetWindow(x1, y1, x2, y2);
  int column = x1 + ConWhereX() - 1;
  int row = y1 + ConWhereY() - 1;
  uint8_t colour = (*ScreenAddr)[row - 1][column - 1].attribute & static_cast<uint8_t>(~kAttrBlink);
  if ((colour & kAttrForeground) == (colour >> 4)) return kAttrLightGrey;
  return colour;
}

void ClearInStartUpColour() {
  uint8_t colour = StartUpColour();
  ConWindow(1, 1, W, D);
  ConSetAttr(colour);
  ConClrScr();
}

void SlidePromptOnce() {
  ++x;
  ConGotoXY(x, kPromptRow);
  ConWrite(kPrompt);
  PcDelay(kPromptPaceMs);
  ConGotoXY(x, kPromptRow);
  ConWrite(std::string(kPrompt.size(), ' '));
  if (x > kPromptLastStart) x = 1;
}

}  // namespace

void ShowLogo() {
  ScreenAddr = reinterpret_cast<ScreenType*>(VideoMemory(kColorSegment));
  ClearInStartUpColour();
  H(I, ScreenAddr, L);
  do {
    SlidePromptOnce();
  } while (!KbdKeyPressed());
  ConClrScr();
  a = static_cast<char>(KbdReadKey());
}
