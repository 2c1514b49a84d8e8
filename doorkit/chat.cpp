// Chat between the sysop and the caller (F10): a split screen for a caller
// whose terminal knows ANSI, otherwise both sides' text line by line.
#include "doorkit/chat.h"
#include "doorkit/door.h"
#include "doorkit/dos_shell.h"
#include "doorkit/key_input.h"
#include "doorkit/multitasker.h"
#include "doorkit/serial_port.h"
#include "doorkit/session.h"
#include "doorkit/status_line.h"
#include "platform/bus.h"
#include "platform/keyboard.h"
#include "platform/video.h"

// ---- state: owned by this module --------------------------------------------------

bool ChatActive = false;
static ScreenImage ChatScreen;
static uint8_t ChatScratch[4 * kScreenColumns * 2];  // four rows of cells

// One half of the split screen: its cursor, and where it wraps and scrolls.
struct ChatHalf {
  int16_t column, row;
  int16_t first_row;   // 1 or 12
  int16_t limit_row;   // the row a new line may not reach: 11 or 22
  int16_t resume_row;  // where typing goes on after a scroll: 5 or 16
  int16_t colour;      // 15 for the sysop, 11 for the caller
};

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;
constexpr uint8_t kSpace = ' ';
constexpr char kDoubleBar = '\xCD';  // "═"
constexpr int32_t kRedrawSeconds = 60;
constexpr int16_t kTicksPerSecond = 18;
constexpr int32_t kProbeFastRate = 2400;
constexpr int16_t kLineWidth = kScreenColumns;

static const char kProbe[] = "\x1b[6n\b \b\b \b\b \b\b \b";  // 16 bytes

static std::string Char(uint8_t c) { return std::string(1, static_cast<char>(c)); }

static bool Remote() { return DoorSession.BaudRate != 0; }

// Nothing came: the machine may sleep until input or the next tick, or the
// multitasker gets the slice, as in the key wait.
static void IdleWait() {
  if (DoorSession.Multitasker != 0) ReleaseTimeSlice();
  else PcIdlePoll();
}

// ---- the ANSI probe ------------------------------------------------------------------

int16_t WaitSerialChar(int16_t seconds) {
  TickBudget budget = StartTickBudget(static_cast<int32_t>(kTicksPerSecond) * seconds);
  for (;;) {
    if (!CarrierPresent()) DoorEnd(0);
    if (CharWaiting()) return PortReadChar();
    if (!TickBudgetLeft(budget)) return -1;
  }
}

bool DetectAnsi() {
  if (!Remote()) return true;
  while (CarrierPresent() && CharWaiting()) PortReadChar();
  DoorPrint(std::string(kProbe, sizeof kProbe - 1));
  if (WaitSerialChar(DoorSession.BaudRate < kProbeFastRate ? 6 : 3) != kEsc) return false;
  while (CarrierPresent() && WaitSerialChar(1) != -1) {
  }
  return true;
}

// ---- the split screen ----------------------------------------------------------------

static void ScrollChatHalf(ChatHalf& half) {
  int16_t from = static_cast<int16_t>(half.limit_row - 4);
  SaveScreenBlock(1, from, 80, static_cast<int16_t>(half.limit_row - 1), ChatScratch);
  DoorGotoXY(1, half.first_row);
  for (int i = 0; i < 10; ++i) DoorPrintLn("\x1b[K");
  DoorGotoXY(1, half.first_row);
  DoorSetColor(half.colour, 0);
  std::string text;
  for (int cell = 0; cell < 4 * kLineWidth; ++cell) text += static_cast<char>(ChatScratch[cell * 2]);
  DoorPrint(text);
}

static void NewChatLine(ChatHalf& half) {
  ++half.row;
  half.column = 1;
  if (half.row == half.limit_row) {
    ScrollChatHalf(half);
    half.row = half.resume_row;
  }
  DoorGotoXY(half.column, half.row);
}

// `line` holds columns 1-79 of the row; the unfinished word after its last
// space goes to the next row together with `ch`.
static void WrapWord(std::string& line, std::string& carry, uint8_t ch) {
  carry.clear();
  if (ch == kSpace) return;
  size_t p = line.rfind(static_cast<char>(kSpace));
  if (p == std::string::npos) {
    DoorPrintLn("");
    carry = Char(ch);
    return;
  }
  for (size_t i = 0; i < line.size() - p; ++i) DoorPrint("\b \b");
  carry = line.substr(p + 1) + Char(ch);
  line.erase(p);
}

static void WrapChatLine(ChatHalf& half, uint8_t ch) {
  SaveScreenBlock(1, half.row, 80, half.row, ChatScratch);
  std::string line;
  for (int x = 0; x < kLineWidth - 1; ++x) line += static_cast<char>(ChatScratch[x * 2]);
  std::string carry;
  WrapWord(line, carry, ch);
  NewChatLine(half);
  DoorPrint(carry);
  half.column = static_cast<int16_t>(carry.size() + 1);
}

static void ChatPut(ChatHalf& half, uint8_t ch) {
  if (ch == kEnter || (ch == kSpace && half.column == 79)) {
    NewChatLine(half);
  } else if (ch == kBackspace) {
    if (half.column != 1) {
      DoorPrint("\b \b");
      --half.column;
    }
  } else if (half.column != kLineWidth) {
    DoorPrint(Char(ch));
    ++half.column;
  } else {
    WrapChatLine(half, ch);
  }
}

static void TakeTurn(ChatHalf*& last, ChatHalf& half) {
  if (last == &half) return;
  last = &half;
  DoorSetColor(half.colour, 0);
  DoorGotoXY(half.column, half.row);
}

static void DrawChatBanner() {
  DoorPrint(Char(kFormFeed));
  DoorGotoXY(1, 11);
  DoorSetColor(14, 0);
  DoorPrint(std::string(kLineWidth, kDoubleBar));
  DoorGotoXY(33, 11);
  DoorPrint("[");
  DoorSetColor(10, 0);
  DoorPrint(" Chat Mode ");
  DoorSetColor(14, 0);
  DoorPrint("]");
}

// What the key wait does before it hands over a key that is already there:
// the status line redrawn, and a caller gone for good ends the door with the
// wait's own carrier ending.
static void BeforeEachKey() {
  DrawStatusLine(false);
  if (Remote() && !CarrierPresent()) DoorGetKey();
}

static void SplitScreenChat() {
  DrawChatBanner();
  DoorGotoXY(1, 1);
  DoorSetColor(15, 0);
  ChatHalf sysop = {1, 1, 1, 11, 5, 15};
  ChatHalf caller = {1, 12, 12, 22, 16, 11};
  ChatHalf* last = &sysop;
  for (;;) {
    // Each side's key is taken from its own side: a sysop command (NUL) is
    // done and over, and the next character, whoever types it, goes to its
    // writer's half.
    if (KbdKeyPressed()) {
      BeforeEachKey();
      uint8_t ch = static_cast<uint8_t>(SysopKey());
      if (ch == 0 || ch == kFormFeed) continue;
      TakeTurn(last, sysop);
      if (ch == kEsc) return;
      ChatPut(sysop, ch);
    } else if (Remote() && CharWaiting()) {
      BeforeEachKey();
      uint8_t ch = PortReadChar();
      if (ch == kFormFeed) continue;
      TakeTurn(last, caller);
      ChatPut(caller, ch);
    } else if (Remote() && !CarrierPresent()) {
      DoorGetKey();  // a caller gone for good: the key wait's carrier ending
    } else {
      IdleWait();
    }
  }
}

// ---- line mode --------------------------------------------------------------------------

static void LineChatPut(uint8_t ch) {
  if (ConWhereX() != kLineWidth) {
    DoorPrint(Char(ch));
    return;
  }
  uint8_t row_cells[79 * 2];
  SaveScreenBlock(1, static_cast<int16_t>(ConWhereY()), 79, static_cast<int16_t>(ConWhereY()), row_cells);
  int k = 0;
  for (int x = 79; x >= 2 && k == 0; --x)
    if (row_cells[(x - 1) * 2] == kSpace) k = x;
  if (k == 0) {
    DoorPrint(Char(ch));
    return;
  }
  for (int i = 0; i < 79 - k; ++i) DoorPrint("\b \b");
  DoorPrintLn(" ");
  std::string word;
  for (int x = k + 1; x <= 79; ++x) word += static_cast<char>(row_cells[(x - 1) * 2]);
  DoorPrint(word);
  DoorPrint(Char(ch));
}

static void LineChatChar(uint8_t ch) {
  if (ch == kEnter) {
    DoorPrintLn("");
    DoorPrintLn("");
  } else if (ch == kSpace || ch == kBackspace) {
    DoorPrint(Char(ch));
  } else {
    LineChatPut(ch);
  }
}

static void LineModeChat(int32_t& last_redraw) {
  DoorSetColor(13, 0);
  DoorPrintLn("");
  DoorPrintLn("Chat mode entered..........");
  DoorPrintLn("");
  for (;;) {
    if (Remote() && !CarrierPresent()) DoorEnd(0);
    if (SecondsSince(last_redraw) > kRedrawSeconds) {
      DrawStatusLine(false);
      last_redraw = SecondsOfDay();
    }
    bool news = false;
    if (KbdKeyPressed()) {
      news = true;
      DoorSetColor(15, 0);
      uint8_t ch = static_cast<uint8_t>(SysopKey());
      if (ch == kEsc) return;
      if (ch != 0) LineChatChar(ch);
    }
    if (Remote() && CharWaiting()) {
      news = true;
      DoorSetColor(11, 0);
      LineChatChar(PortReadChar());
    }
    if (!news) IdleWait();
  }
}

// ---- entry and exit ----------------------------------------------------------------------

void SysopChat() {
  ChatActive = true;
  int32_t last_redraw = SecondsOfDay();
  int16_t x = static_cast<int16_t>(ConWhereX()), y = static_cast<int16_t>(ConWhereY());
  int16_t fg = DoorGetForeground(), bg = DoorGetBackground();
  SaveScreenBlock(1, 1, 80, 25, ChatScreen.cells);

  bool split = DoorSession.GraphicsOn || DetectAnsi();
  if (split) {
    // A terminal that answered the probe places the layout, and the local
    // screen always can: the split screen speaks ANSI for as long as it runs.
    bool graphics = DoorSession.GraphicsOn;
    DoorSession.GraphicsOn = true;
    SplitScreenChat();
    DoorSession.GraphicsOn = graphics;
  } else {
    LineModeChat(last_redraw);
  }

  ChatActive = false;
  if (!split) {
    DoorSetColor(13, 0);
    DoorPrintLn("");
    DoorPrintLn("Chat mode ended..........");
    DoorDelay(1000);
  }
  DoorSetColor(fg, bg);
  DoorClearScreen();
  RepaintScreen(ChatScreen);
  DoorSetColor(fg, bg);
  DoorPrint(" \b");
  DoorGotoXY(x, y);
}
