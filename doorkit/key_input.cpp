// Key input: the one place the door waits for a key. While it waits it
// watches the caller's idle time, the time allowance and the carrier, hands
// the sysop's keys to SysopKey and keeps the status line roughly current.
// Beside it the door's other wait, a delay.
#include "doorkit/key_input.h"

#include "doorkit/chat.h"
#include "doorkit/door.h"
#include "doorkit/dos_shell.h"
#include "doorkit/kit_limits.h"
#include "doorkit/multitasker.h"
#include "doorkit/serial_port.h"
#include "doorkit/session.h"
#include "doorkit/status_line.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/pc_start.h"

constexpr int32_t kIdlePeriodSeconds = 60;  // a period is complete after more than this
constexpr int kIdleStrikes = 3;
constexpr unsigned kClosingPauseMs = 1000;
constexpr double kEndingLockWaitSeconds = 1;
constexpr int16_t kSysopMinutes = 5;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;
constexpr int32_t kLeaveChatHoldTicks = 18;  // about a second

constexpr const char* kCarrierLost = "Loss of Carrier Detected!  Returning to BBS!";
constexpr const char* kTimeExpired = "Sorry, your time has expired!";

// The idle, time and carrier endings: a message on both sides, then the end.
[[noreturn]] static void EndCall(const char* ending, const char* message, unsigned pause_ms) {
  DoorNoteEnding(ending);
  PortEndOutput();
  DoorGotoXY(1, 23);
  DoorSetColor(14, 0);
  DoorPrintLn("");
  DoorPrintLn(message);
  if (pause_ms) DoorDelay(pause_ms);
  PcExit(0);
}

// The sysop's keys that act on the status line and the session alone; false for any other.
static bool StatusKey(uint8_t scan) {
  switch (scan) {
    case kScanF6:
      DoorSession.TimeAllowed = static_cast<int16_t>(DoorSession.TimeAllowed - kSysopMinutes);
      DrawStatusLine(false);
      return true;
    case kScanF7:
      DoorSession.TimeAllowed = static_cast<int16_t>(DoorSession.TimeAllowed + kSysopMinutes);
      DrawStatusLine(false);
      return true;
    case kScanF9:
      DoorNoteEnding("F9");
      PcExit(0);
    case kScanHome:
      HelpShown = !HelpShown;
      DrawStatusLine(true);
      return true;
    default:
      return false;
  }
}

char SysopKey() {
  uint8_t c = KbdReadKey();
  if (c != 0) return static_cast<char>(c);
  uint8_t scan = KbdReadKey();
  if (StatusKey(scan)) return 0;
  switch (scan) {
    case kScanF10:
      if (!ChatActive) SysopChat();
      break;
    case kScanAltD:
      DosShell();
      break;
    default:
      break;  // every other extended key does nothing
  }
  return 0;
}

bool ServeOutputWait(int32_t held_ticks) {
  for (uint8_t scan : {kScanF9, kScanF6, kScanF7, kScanHome})
    while (KbdTakeExtendedKey(scan)) {
      if (scan == kScanF9) PortEndOutput();
      StatusKey(scan);
    }
  if (TimeLeft() < 1) {
    PortDropOutput();  // the ending's message would wait for the caller again
    EndCall("time", kTimeExpired, kClosingPauseMs);
  }
  // A caller who reads (a slow line's waits are short) gets every byte, and
  // the chat takes its ESC in turn, after the sysop's text before it. One who
  // has read nothing for a second holds the chat: its ESC is taken here, and
  // the sysop's text before it, which has no half to go to any more.
  if (held_ticks < kLeaveChatHoldTicks) return false;
  if (ChatActive && !ChatLeaving && KbdTakeKeyThrough(kEsc)) ChatLeaving = true;
  return ChatLeaving;
}

double ServeLockWait() {
  // An end signal that is held, or that comes while the program already
  // ends, cannot act in the wait; the sysop's F9 while it ends is such an end
  // too. An ending for a signal waits a second at most: another node holds
  // these locks for a few milliseconds, and a board that shuts down waits
  // for every node.
  if (PcEndPending()) return 0;
  if (PcExiting()) {
    if (KbdTakeExtendedKey(kScanF9)) return 0;
    return PcEndedBySignal() ? kEndingLockWaitSeconds : kDosLockWaitSeconds;
  }
  ServeOutputWait(0);
  return kDosLockWaitSeconds;
}

void EndCallNotReading() {
  PortDropOutput();
  EndCall("carrier", kCarrierLost, 0);
}

char DoorGetKey() {
  bool remote = DoorSession.BaudRate != 0;
  // A modem's carrier can blink, so it is tested as the wait begins; a caller
  // on a socket or pipe whose line has ended, or on a device the kernel hung
  // up, is gone for good, and the wait ends as soon as the line says so.
  bool watch_carrier = remote && CarrierLossIsFinal();
  for (;;) {
    int32_t mark = SecondsOfDay();
    DrawStatusLine(false);
    int strikes = 0;
    if (remote && !CarrierPresent()) EndCall("carrier", kCarrierLost, 0);
    for (;;) {
      if (KbdKeyPressed() || (remote && CharWaiting())) break;
      if (remote && !watch_carrier) watch_carrier = CarrierLossIsFinal();  // a device hung up meanwhile
      if (watch_carrier && !CarrierPresent()) EndCall("carrier", kCarrierLost, 0);
      int32_t now = SecondsOfDay();  // one reading of the clock a pass serves both limits
      if (SecondsBetween(mark, now) > kIdlePeriodSeconds) {
        DrawStatusLine(false);
        mark = now;
        if (++strikes == kIdleStrikes) EndCall("idle", "Keyboard input time has expired!", kClosingPauseMs);
      }
      if (TimeLeftAt(now) < 1) EndCall("time", kTimeExpired, kClosingPauseMs);
      if (DoorSession.Multitasker != 0) ReleaseTimeSlice();
    }
    if (KbdKeyPressed()) {
      char c = SysopKey();
      if (c != 0) return c;
      continue;  // a sysop command: the wait starts afresh
    }
    return static_cast<char>(PortReadChar());
  }
}

void DoorReadLine(std::string& s) {
  std::string line;
  for (;;) {
    uint8_t c = static_cast<uint8_t>(DoorGetKey());
    if (c == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        DoorPrint("\b");
      }
    } else if (c == kEnter) {
      s = line;
      DoorPrintLn("");
      return;
    } else {
      if (line.size() < kMaxFieldLength) line += static_cast<char>(c);
      DoorPrint(std::string(1, static_cast<char>(c)));
    }
  }
}

void DoorDelay(unsigned ms) { PcDelay(ms); }

static double PauseEndsAt = 0;  // host time, from DoorPauseBegin

void DoorPauseBegin(unsigned ms) { PauseEndsAt = PcDelayEnd(ms); }
void DoorPauseEnd() { PcDelayUntil(PauseEndsAt); }
