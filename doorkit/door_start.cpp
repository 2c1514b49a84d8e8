// Start-up and the end of the program: DoorStart's steps in their order, the
// exit procedure DoorExit, and the command line as the application sees it.
#include "doorkit/door.h"
#include "doorkit/door_config.h"
#include "doorkit/multitasker.h"
#include "doorkit/serial_port.h"
#include "doorkit/status_line.h"
#include "platform/clock.h"
#include "platform/pc_start.h"
#include "platform/settings.h"
#include "platform/video.h"

// Nothing of its own: start-up fills DoorSession (session.cpp).

void DoorMachineStart(int argc, char** argv) { PcStart(argc, argv); }

std::string DoorMachineHelp() { return PcSettingsHelp(); }

int DoorArgCount() { return PcArgCount(); }
std::string DoorArg(int index) { return PcArg(index); }

void DoorEnd(int exit_code) { PcExit(exit_code); }

DoorExitProc DoorSetExitProc(DoorExitProc proc) { return PcSetExitProc(proc); }

void DoorHoldEnds() { PcHoldEnds(); }
void DoorReleaseEnds() { PcReleaseEnds(); }

// ---- the exit procedure ------------------------------------------------------------

static void DoorExit() {
  PortEndOutput();  // a caller who reads nothing holds the end a moment at most
  DoorSetColor(7, 0);
  PortClose();
  ConSetAttr(7);
  ConWindow(1, 24, 80, 25);
  ConClrScr();
}

// ---- start-up ------------------------------------------------------------------------

void DoorStart() {
  DoorSession.Multitasker = DetectMultitasker();
  PcSetExitProc(DoorExit);  // the exit procedure in place before is not called after ours
  if (VideoStartMode() == 7) DoorSession.VideoSegment = kMonoSegment;
  ReadDoorConfig();

  const std::string& name = DoorSession.UserName;
  DoorSession.FirstName = name.substr(0, name.find(' '));

  if (PcArgCount() >= 2) DoorSession.IrqNumber = NonstandardIrq();

  PortOpen(DoorSession.ComPort);
  PortSetLine(DoorSession.LockedBaud != 0 ? DoorSession.LockedBaud : DoorSession.BaudRate, 8, 0, 1);

  DosTime now = DosGetTime();
  DoorSession.SessionStart.Hour = now.hour;
  DoorSession.SessionStart.Minute = now.minute;
  DoorSession.SessionStart.Second = now.second;

  ConSetCheckSnow(false);
  ConSetAttr(7);
  ConWindow(1, 1, 80, 25);
  ConClrScr();
  ConWindow(1, 1, 80, 23);
  DrawStatusLine(true);
}
