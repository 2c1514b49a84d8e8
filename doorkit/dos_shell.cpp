// The sysop's DOS shell (Alt-D), and the screen copies it shares with chat:
// rectangles of text cells moved straight between video memory and a
// buffer, and a saved screen shown again on both sides.
#include "doorkit/dos_shell.h"

#include <cstring>

#include "doorkit/door.h"
#include "doorkit/kit_limits.h"
#include "doorkit/local_ansi.h"
#include "platform/bus.h"
#include "platform/dos.h"
#include "platform/pc_start.h"
#include "platform/video.h"

// ---- state: owned by this module ---------------------------------------------------

static ScreenImage ShellScreen;

constexpr int kCellBytes = 2;
constexpr int kRowBytes = kScreenColumns * kCellBytes;
constexpr int16_t kRepaintRows = 23;
constexpr int16_t kLastRowColumns = 78;  // the two last cells of row 23 would scroll the window

// ---- screen copies --------------------------------------------------------------------

// On a CGA, touching video memory while the adapter reads it shows as snow:
// the copy waits for the vertical retrace and blanks the display meanwhile.
static void BlankForCopy() {
  if (!ConCheckSnow()) return;
  while ((PcInb(kCgaStatusPort) & kCgaStatusRetrace) == 0) {
  }
  PcOutb(kCgaModePort, kCgaModeDisplayOff);
}

// The display comes back with the mode the BIOS set (its byte at 0040:0065).
static void UnblankAfterCopy() {
  if (ConCheckSnow()) PcOutb(kCgaModePort, VideoBiosModeControl());
}

static uint8_t* VideoCellAt(int16_t x, int16_t y) {
  return VideoMemory(DoorSession.VideoSegment) + (y - 1) * kRowBytes + (x - 1) * kCellBytes;
}

// One block move per row, straight between video memory and the buffer.
static void CopyScreenBlock(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t* buffer,
                            bool into_video) {
  uint8_t* video = VideoCellAt(x1, y1);
  size_t row_bytes = static_cast<size_t>(x2 - x1 + 1) * kCellBytes;
  BlankForCopy();
  for (int16_t y = y1; y <= y2; ++y) {
    if (into_video)
      std::memcpy(video, buffer, row_bytes);
    else
      std::memcpy(buffer, video, row_bytes);
    video += kRowBytes;
    buffer += row_bytes;
  }
  UnblankAfterCopy();
}

void SaveScreenBlock(int16_t x1, int16_t y1, int16_t x2, int16_t y2, void* buffer) {
  CopyScreenBlock(x1, y1, x2, y2, static_cast<uint8_t*>(buffer), false);
}

void RestoreScreenBlock(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const void* buffer) {
  CopyScreenBlock(x1, y1, x2, y2, static_cast<uint8_t*>(const_cast<void*>(buffer)), true);
  PcActivity();
}

// No line ends: an 80-character row ends at the right edge of both screens,
// which carries the cursor on to the next row.
void RepaintScreen(const ScreenImage& image) {
  uint8_t last_attr = 0;
  std::string text;
  for (int16_t y = 1; y <= kRepaintRows; ++y) {
    int16_t columns = y == kRepaintRows ? kLastRowColumns : kScreenColumns;
    for (int16_t x = 1; x <= columns; ++x) {
      const uint8_t* cell = image.cells + (y - 1) * kRowBytes + (x - 1) * kCellBytes;
      if (DoorSession.GraphicsOn && cell[1] != last_attr) {
        last_attr = cell[1];
        text += AnsiColorCode(last_attr);
      }
      text += static_cast<char>(cell[0]);
    }
    DoorPrint(text);
    text.clear();
  }
}

// ---- the shell --------------------------------------------------------------------------

static uint8_t CurrentDrive() {
  PcRegs regs;
  regs.ax = 0x1900;
  PcIntr(0x21, regs);
  return regs.al();
}

static void SelectDrive(uint8_t drive) {
  PcRegs regs;
  regs.ax = 0x0E00;
  regs.dx = drive;
  PcIntr(0x21, regs);
}

void RestoreSharedScreen(const ScreenImage& image, int16_t x, int16_t y, int16_t fg, int16_t bg) {
  DoorSetColor(fg, bg);
  DoorClearScreen();
  RepaintScreen(image);
  DoorSetColor(fg, bg);
  DoorPrint(" \b");
  DoorGotoXY(x, y);
}

void DosShell() {
  int16_t x = static_cast<int16_t>(ConWhereX()), y = static_cast<int16_t>(ConWhereY());
  int16_t fg = DoorGetForeground(), bg = DoorGetBackground();
  SaveScreenBlock(1, 1, 80, 25, ShellScreen.cells);

  DoorSetColor(14, 0);
  DoorPrintLn("");
  DoorPrintLn("Your sysop has dropped to DOS.....");

  uint8_t drive = CurrentDrive();
  std::string directory;
  DosGetCurrentDirectory(drive, directory);

  DoorLocalSetColor(7, 0);
  DoorLocalClearScreen();
  DoorLocalLine("Type EXIT to return to the door.....");

  // The run-time took over no vectors that the command processor needs back
  // here; the port's interrupt stays installed. What COMMAND.COM returns is
  // not looked at: a COMSPEC that cannot be started simply returns.
  std::string comspec = DosGetEnv("COMSPEC");
  int exit_code = 0;
  if (!comspec.empty()) DosExec(comspec, "", exit_code);

  SelectDrive(drive);
  int error = DosChangeDirectory(directory);
  if (error != kDosOk) {
    // A run-time I/O error: the exit procedure runs and the DOS error is the exit code.
    DoorLocalLine(std::string(kBullet) + "Cannot return to " + directory + " (DOS error " +
                  std::to_string(error) + ")");
    DoorEnd(error);
  }

  RestoreScreenBlock(1, 1, 80, 25, ShellScreen.cells);
  ConGotoXY(x, y);
  RestoreSharedScreen(ShellScreen, x, y, fg, bg);
}
