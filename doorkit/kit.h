// The door kit's own view of itself: what its modules share and the
// application never sees.
#pragma once

#include <cstdint>
#include <string>

#include "doorkit/door.h"
#include "platform/video.h"

// The kit's strings: a text field, a name typed in, a line read from the
// caller hold at most 255 characters.
constexpr size_t kMaxFieldLength = 255;

// ---- the session's time (session.cpp) -------------------------------------------

constexpr int32_t kSecondsPerDay = 86400;
int32_t SecondsOfDay();  // the DOS time of day in seconds since midnight
int32_t SecondsSince(int32_t mark);  // seconds from a SecondsOfDay mark to now, across one midnight

// A time limit counted in BIOS ticks (the low 16 bits of the count), for the
// waits that poll the hardware. Every tick that passed counts, also when the
// machine slept across several between two looks.
struct TickBudget {
  uint16_t last_tick;
  int32_t left;
};
TickBudget StartTickBudget(int32_t ticks);
bool TickBudgetLeft(TickBudget& budget);  // false once the ticks are used up

// ---- files by name (text_file.cpp) ---------------------------------------------

bool FileExists(const std::string& name);

// ---- configuration and local logon (door_config.cpp) ----------------------------

// Lines 1-5 of the configuration: the BBS type, then DropPath, BbsName,
// SysopName and LockedBaud into the session; false when a read failed.
bool ReadConfigFields(TextFile& file, std::string& bbs_type);
// The configuration named by the first command-line word, then the local
// logon (/L) or the drop file of its BBS type; ends the program on an error.
void ReadDoorConfig();
// The second command-line word as a nonstandard IRQ (0 when there is none);
// ends the program when it is out of range.
int16_t NonstandardIrq();

// ---- the local screen alone (door_output.cpp) ----------------------------------

// Shows a start-up error on the local screen (two BELs, the message, a line
// end) and ends the program with exit code 0.
[[noreturn]] void DoorStartupError(const std::string& message);

// "■ " as the kit's messages begin.
extern const char* const kBullet;

// ---- drop files (drop_files.cpp) ----------------------------------------------

// The reader of the drop-file format that a BBS type of the configuration (in
// upper case, as a whole) names: "GAP", "PCB", "SF", "RBBS", "WC", "TRIBBS" or
// "WWIV". It fills its DoorSession fields from its file in DropPath (which
// ends in a backslash), or shows its start-up error, or the invalid BBS type,
// and ends the program.
void ReadDropFile(const std::string& type);

// The same reader, returning the start-up error message instead of showing it
// ("" on success), for the tests and the fuzz target. Fields read before a
// failure stay assigned, as in the program.
std::string TryReadDropFile(const std::string& type);

// Blanks (20h) off the front, then off the end; nothing else is removed.
void TrimSpaces(std::string& s);

// ---- serial port (serial_port.cpp) --------------------------------------------

void PortOpen(int16_t com_port);
void PortSetLine(int32_t rate, int data_bits, int parity, int stop_bits);
void PortClose();
void PortSetRate(int32_t rate);
void PortSetFormat(int data_bits, int parity, int stop_bits);
void PortSetFifo(int16_t level);
bool CharWaiting();
uint8_t PortReadChar();
bool CarrierPresent();
// The port's line is a socket, pipe or terminal: a carrier it lost never comes back.
bool CarrierLossIsFinal();
void SetDtr(bool on);
void PortSendChar(uint8_t c);
void SendModemString(const std::string& s);

// Tests: close the port and empty the ring; the ring's indices.
void PortResetForTest();
uint16_t PortRxHead();
uint16_t PortRxTail();

// ---- output to both sides (door_output.cpp) -----------------------------------

void SendString(const std::string& s);
void LocalWrite(const std::string& s);
// ESC [ 0 ; 5 ; 1 ; 3x ; 4y m at most: the sequence of a whole PC colour.
constexpr size_t kMaxColorCode = 14;
size_t AnsiColorCodeInto(uint16_t attr, char (&code)[kMaxColorCode]);  // its length
std::string AnsiColorCode(uint16_t attr);

// ---- local ANSI interpreter (local_ansi.cpp) ----------------------------------

void AnsiWriteChar(uint8_t c);
// As if AnsiColorCode(attr) was written, at once when no sequence is pending.
void AnsiSetColor(uint8_t attr);
bool IsDigit(uint8_t c);
std::string ParseNumber(const std::string& s, int16_t& n);
void AnsiReset();  // back to the initial state (tests)

// ---- key input (key_input.cpp) ------------------------------------------------

char SysopKey();

// ---- status line (status_line.cpp) --------------------------------------------

extern bool HelpShown;
void DrawStatusLine(bool clear_first);

// ---- DOS shell and screen copies (dos_shell.cpp) ------------------------------

// A copy of the whole 80 x 25 text screen in video memory's own layout:
// character then attribute, row after row.
struct ScreenImage {
  uint8_t cells[kScreenBytes];
};

// Copy the rectangle of columns x1-x2, rows y1-y2 (inclusive, from 1) between
// video memory at DoorSession.VideoSegment and `buffer`, row after row with
// no gap between rows.
void SaveScreenBlock(int16_t x1, int16_t y1, int16_t x2, int16_t y2, void* buffer);
void RestoreScreenBlock(int16_t x1, int16_t y1, int16_t x2, int16_t y2, const void* buffer);
// Shows rows 1-23 of `image` again on both sides (row 23 without its last two cells).
void RepaintScreen(const ScreenImage& image);
void DosShell();

// ---- chat (chat.cpp) ----------------------------------------------------------

extern bool ChatActive;
void SysopChat();
bool DetectAnsi();
int16_t WaitSerialChar(int16_t seconds);

// ---- multitasker time slices (multitasker.cpp) --------------------------------

uint16_t DetectMultitasker();
void ReleaseTimeSlice();
