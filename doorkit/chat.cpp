// Chat between the sysop and the caller (F10): a split screen for a caller
// whose terminal knows ANSI, otherwise both sides' text line by line.
#include "doorkit/chat.h"

#include "doorkit/door.h"
#include "doorkit/door_output.h"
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
bool ChatLeaving = false;
static ScreenImage ChatScreen;

// The split screen's layout. Each half runs from its first to its last row;
// a new line that would pass the last row scrolls it: the half is cleared,
// its last `kept_rows` rows come back at its top, and typing goes on below them.
struct ChatHalfLayout {
  int16_t first_row, last_row;
  int16_t colour;
};
struct ChatLayout {
  ChatHalfLayout sysop, caller;
  int16_t banner_row;
  int16_t title_column;  // "[", the title, "]" over the banner from here
  int16_t kept_rows;
};
constexpr ChatLayout kChat = {{1, 10, 15}, {12, 21, 11}, 11, 33, 4};
constexpr int16_t kBannerColour = 14, kTitleColour = 10;

static uint8_t ChatScratch[kChat.kept_rows * kScreenColumns * 2];  // the rows a scroll keeps, as cells

// One half of the split screen as it runs: its cursor and its layout.
struct ChatHalf {
  int16_t column, row;
  const ChatHalfLayout* layout;
};

static int16_t HalfRows(const ChatHalfLayout& half) {
  return static_cast<int16_t>(half.last_row - half.first_row + 1);
}

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;
constexpr uint8_t kSpace = ' ';
constexpr char kDoubleBar = '\xCD';  // "═"
constexpr int32_t kRedrawSeconds = 60;
constexpr int16_t kLineWidth = kScreenColumns;

// The probe's waits, in the chat's own count of 18 ticks a second (the
// clock's 18.2 rounded down, so a wait is a little longer than it says).
constexpr int16_t kProbeTicksPerSecond = 18;
constexpr int32_t kProbeFastRate = 2400;
constexpr int16_t kProbeSlowSeconds = 6,
                  kProbeFastSeconds = 3;  // for the answer's ESC, below and from 2400 bps
constexpr int16_t kProbeRestSeconds = 1;  // for each further byte of the answer
// A cursor position report is ESC "[row;colR", ten bytes at most: a caller who
// sends more, or goes on past the probe's own wait, is typing, not answering.
constexpr int kProbeAnswerMost = 16;
const char kResetColours[] = "\x1b[0m";  // a terminal's own colours

static const char kProbe[] = "\x1b[6n\b \b\b \b\b \b\b \b";  // 16 bytes

static std::string Char(uint8_t c) { return std::string(1, static_cast<char>(c)); }

static bool Remote() { return DoorSession.BaudRate != 0; }

// Nothing came: the machine may sleep until input or the next tick, or the
// multitasker gets the slice, as in the key wait.
static void IdleWait() {
  if (DoorSession.Multitasker != 0)
    ReleaseTimeSlice();
  else
    PcIdlePoll();
}

// ---- the ANSI probe ------------------------------------------------------------------

// The next character from the caller within `seconds`, and never past
// `whole` when given; -1 when none came, and as soon as the sysop presses a
// key, which the chat that follows takes (ESC leaves it, F9 ends the door).
static int16_t WaitProbeChar(int16_t seconds, TickBudget* whole) {
  TickBudget budget = StartTickBudget(static_cast<int32_t>(kProbeTicksPerSecond) * seconds);
  for (;;) {
    if (!CarrierPresent()) {
      DoorNoteEnding("carrier");
      DoorEnd(0);
    }
    if (CharWaiting()) return PortReadChar();
    if (KbdKeyPressed()) return -1;
    if (!TickBudgetLeft(budget) || (whole && !TickBudgetLeft(*whole))) return -1;
  }
}

int16_t WaitSerialChar(int16_t seconds) { return WaitProbeChar(seconds, nullptr); }

bool DetectAnsi() {
  if (!Remote()) return true;
  for (int n = 0; n < kRxBufferSize && CarrierPresent() && CharWaiting(); ++n) PortReadChar();
  DoorPrint(std::string(kProbe, sizeof kProbe - 1));
  int16_t seconds = DoorSession.BaudRate < kProbeFastRate ? kProbeSlowSeconds : kProbeFastSeconds;
  TickBudget whole = StartTickBudget(static_cast<int32_t>(kProbeTicksPerSecond) * seconds);
  if (WaitProbeChar(seconds, &whole) != kEsc) return false;
  for (int n = 1; n < kProbeAnswerMost && CarrierPresent() && WaitProbeChar(kProbeRestSeconds, &whole) != -1;
       ++n) {
  }
  return true;
}

// ---- the split screen ----------------------------------------------------------------

static void ScrollChatHalf(ChatHalf& half) {
  const ChatHalfLayout& l = *half.layout;
  SaveScreenBlock(1, static_cast<int16_t>(l.last_row - kChat.kept_rows + 1), kLineWidth, l.last_row,
                  ChatScratch);
  DoorGotoXY(1, l.first_row);
  for (int i = 0; i < HalfRows(l); ++i) DoorPrintLn("\x1b[K");
  DoorGotoXY(1, l.first_row);
  DoorSetColor(l.colour, 0);
  std::string text;
  for (int cell = 0; cell < kChat.kept_rows * kLineWidth; ++cell)
    text += static_cast<char>(ChatScratch[cell * 2]);
  DoorPrint(text);
}

static void NewChatLine(ChatHalf& half) {
  ++half.row;
  half.column = 1;
  if (half.row > half.layout->last_row) {
    ScrollChatHalf(half);
    half.row = static_cast<int16_t>(half.layout->first_row + kChat.kept_rows);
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
  SaveScreenBlock(1, half.row, kLineWidth, half.row, ChatScratch);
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
  DoorSetColor(half.layout->colour, 0);
  DoorGotoXY(half.column, half.row);
}

static void DrawChatBanner() {
  DoorPrint(Char(kFormFeed));
  DoorGotoXY(1, kChat.banner_row);
  DoorSetColor(kBannerColour, 0);
  DoorPrint(std::string(kLineWidth, kDoubleBar));
  DoorGotoXY(kChat.title_column, kChat.banner_row);
  DoorPrint("[");
  DoorSetColor(kTitleColour, 0);
  DoorPrint(" Chat Mode ");
  DoorSetColor(kBannerColour, 0);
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
  ChatHalf sysop = {1, kChat.sysop.first_row, &kChat.sysop};
  ChatHalf caller = {1, kChat.caller.first_row, &kChat.caller};
  DoorGotoXY(sysop.column, sysop.row);
  DoorSetColor(kChat.sysop.colour, 0);
  ChatHalf* last = &sysop;
  while (!ChatLeaving) {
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
  while (!ChatLeaving) {
    if (Remote() && !CarrierPresent()) {
      DoorNoteEnding("carrier");
      DoorEnd(0);
    }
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

// A session without graphics had the split screen's colours for the chat
// alone: before graphics go off again, the caller's terminal gets its own
// colours back and the local screen the door's, so both show the same.
static void LeaveChatColours(int16_t fg, int16_t bg) {
  DoorLocalSetColor(fg, bg);
  if (Remote()) SendString(kResetColours);
}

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
    if (!graphics) LeaveChatColours(fg, bg);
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
  RestoreSharedScreen(ChatScreen, x, y, fg, bg);
  ChatLeaving = false;
}
