// The door kit: everything between the application and the caller.
//
// This header is all the application may use of the kit: the session record
// and the Door... operations. Strings are byte strings of code page 437.
#pragma once

#include <cstdint>
#include <string>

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
int16_t MinutesOn();
int16_t TimeLeft();

// Hangs the modem up for a remote caller; nothing in a local session.
void DoorHangUp();

// Writes a line to the local screen only (never to the caller).
void DoorLocalLine(const std::string& s);

// Ends the program with an exit code; the kit's exit procedure runs.
[[noreturn]] void DoorEnd(int exit_code);

// The command line, as words separated by blanks (1-based; empty past the end).
int DoorArgCount();
std::string DoorArg(int index);
