// The door kit: everything between the application and the caller.
//
// This header is all the application may use of the kit: the session record,
// the Door... operations, the DOS text reader and UpperStr. Strings are byte
// strings of code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The session: one set of globals, filled once by DoorStart.
struct DoorSessionRecord {
  std::string UserName;
  std::string FirstName;
  std::string City;
  std::string Phone;
  bool GraphicsOn = true;
  int16_t SecurityLevel = 0;
  int32_t BaudRate = 0;  // 0: a local session
  int16_t TimeAllowed = 60;
  std::string BbsName;
  std::string SysopName;
  int32_t LockedBaud = 0;
  std::string DropPath;
  std::string Alias;
  bool ErrorCorrected = false;
  int16_t NodeNumber = 1;
  int16_t IrqNumber = 0;
  uint16_t VideoSegment = 0xB800;
  int16_t ComPort = 0;  // 0: no port is opened
  struct {
    uint16_t Hour = 0, Minute = 0, Second = 0;
  } SessionStart;
  uint16_t Multitasker = 0;
};
extern DoorSessionRecord DoorSession;

// The program's entry: the machine under the door, set up from the process's
// command line and settings. The first call of main(), before DoorStart.
void DoorMachineStart(int argc, char** argv);

// Start-up: configuration, local logon or drop file, port, clock, screens.
// Returns only when the session is ready; otherwise ends the program.
void DoorStart();

// Output to both sides (the local screen, and the line for a remote caller).
void DoorClearScreen();
void DoorSetColor(int16_t fg, int16_t bg);
void DoorGotoXY(int16_t x, int16_t y);
void DoorPrint(const std::string& s);
void DoorPrintLn(const std::string& s);
void DoorPrintInt(int16_t n);
void DoorBeep();
int16_t DoorGetForeground();
int16_t DoorGetBackground();

// Input: one key from the sysop or the caller; an edited line.
char DoorGetKey();
void DoorReadLine(std::string& s);

// Waits `ms` milliseconds; keys typed meanwhile stay for DoorGetKey.
void DoorDelay(unsigned ms);

// The session's time: minutes since DoorStart, and what is left of TimeAllowed.
int16_t MinutesOn();
int16_t TimeLeft();

// Hangs the modem up for a remote caller; nothing in a local session.
void DoorHangUp();

// The local screen only, never the caller: text in the door's window, a line,
// clearing the window, the colour (also when the caller has no graphics).
void DoorLocalPrint(const std::string& s);
void DoorLocalLine(const std::string& s);
void DoorLocalClearScreen();
void DoorLocalSetColor(int16_t fg, int16_t bg);

// Ends the program with an exit code; the kit's exit procedure runs.
[[noreturn]] void DoorEnd(int exit_code);

// The exit procedure chain, as DOS keeps it: whenever the program ends, the
// routine installed last runs first. Installing returns the routine in place
// before; the new routine puts that one back as its first act, so that the
// rest of the chain (the kit's own exit procedure last) runs after it, once.
using DoorExitProc = void (*)();
DoorExitProc DoorSetExitProc(DoorExitProc proc);

// The command line, as words separated by blanks (1-based; empty past the end).
int DoorArgCount();
std::string DoorArg(int index);

// ---- DOS text files (text_file.cpp) ------------------------------------------
//
// A line ends at CR, CR LF or LF alone; a Ctrl-Z ends the file. Each reader
// says how many characters of a line it takes; the rest of the line is passed
// over. A failed read ends the file and stays in `error`.
constexpr uint8_t kCtrlZ = 0x1A;

struct TextFile {
  int handle = -1;     // DOS handle, -1 for text given in memory
  std::string data;    // bytes read and not yet taken (from pos on)
  size_t pos = 0;
  bool ended = false;  // the end of the file or its Ctrl-Z was seen
  int error = 0;       // DOS error of a failed read (the file then counts as ended)
};

// Opening and closing return 0 or the DOS error number.
int DoorTextOpen(TextFile& file, const std::string& dos_path);
int DoorTextClose(TextFile& file);
// The next line, at most `max_length` characters; false at the end of the file.
bool DoorTextReadLine(TextFile& file, std::string& line, size_t max_length);
// Every line from where the file stands to its end, each cut to `max_length`:
// the characters of all lines one after the other, and where each line ends.
void DoorTextReadAll(TextFile& file, size_t max_length, std::string& chars, std::vector<size_t>& ends);

// A copy of s with a to z in upper case; every other byte as it is.
std::string UpperStr(const std::string& s);
