// Door output: every string goes to the local screen through the ANSI
// interpreter and, for a remote caller, to the line byte by byte. Beside it
// the local screen alone: the sysop's lines, start-up errors among them.
#include "doorkit/door_output.h"

#include "doorkit/door.h"
#include "doorkit/local_ansi.h"
#include "doorkit/serial_port.h"
#include "doorkit/status_line.h"
#include "doorkit/sysop_log.h"
#include "platform/pc_start.h"
#include "platform/video.h"

// The kit keeps no colour of its own: the current colour is the local
// screen's attribute, and the caller's terminal receives the same sequences.

// ---- state: owned by this module ------------------------------------------------

// A board takes any end of a session as orderly (0); a sysop's script that
// starts a maintenance run needs to hear that it never ran.
static int StartupErrorCode = 0;

void SendString(const std::string& s) {
  for (unsigned char c : s) PortSendChar(c);
}

void LocalWrite(const std::string& s) {
  for (unsigned char c : s) AnsiWriteChar(c);
}

// The local screen takes the colour at once; the caller's terminal, its sequence.
void DoorLocalSetColor(int16_t fg, int16_t bg) { AnsiSetColor(static_cast<uint8_t>(fg | (bg << 4))); }

void DoorPrint(const std::string& s) {
  LocalWrite(s);
  if (DoorSession.BaudRate != 0) SendString(s);
}

void DoorSetColor(int16_t fg, int16_t bg) {
  if (!DoorSession.GraphicsOn) return;
  DoorLocalSetColor(fg, bg);
  if (DoorSession.BaudRate == 0) return;
  char code[kMaxColorCode];
  size_t length = AnsiColorCodeInto(static_cast<uint16_t>(fg | (bg << 4)), code);
  for (size_t i = 0; i < length; ++i) PortSendChar(static_cast<uint8_t>(code[i]));
}

void DoorPrintLn(const std::string& s) {
  DoorPrint(s);
  uint8_t remembered = ConAttr();
  DoorSetColor(7, 0);
  LocalWrite("\r\n");
  if (DoorSession.BaudRate != 0) SendString("\r\n");
  DoorSetColor(remembered & 15, remembered >> 4);
}

void DoorPrintInt(int16_t n) { DoorPrint(std::to_string(n)); }

int16_t DoorGetForeground() { return ConAttr() & 15; }
int16_t DoorGetBackground() { return ConAttr() >> 4; }

void DoorClearScreen() {
  DoorPrint(DoorSession.GraphicsOn ? "\x1b[2J" : "\f");
  DrawStatusLine(false);
}

void DoorGotoXY(int16_t x, int16_t y) {
  if (!DoorSession.GraphicsOn) return;
  DoorPrint("\x1b[" + std::to_string(y) + ";" + std::to_string(x) + "H");
}

void DoorBeep() {
  if (DoorSession.BaudRate != 0)
    SendString("\a");
  else
    LocalWrite("\a");
}

// ---- the local screen alone ----------------------------------------------------------

void DoorLocalPrint(const std::string& s) { ConWrite(s); }
void DoorLocalLine(const std::string& s) { ConWriteLn(s); }
void DoorLocalClearScreen() { ConClrScr(); }

void DoorStartupError(const std::string& message) {
  LogStartupError(message);
  DoorLocalPrint("\a\a");
  DoorLocalLine(message);
  PcExit(StartupErrorCode);
}

void DoorSetStartupErrorCode(int exit_code) { StartupErrorCode = exit_code; }
