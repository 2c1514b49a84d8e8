// Start-up and the end of the program: DoorStart's steps in their order, the
// exit procedure DoorExit, and the command line as the application sees it.
#include <cstdlib>
#include <new>

#include "doorkit/door.h"
#include "doorkit/door_config.h"
#include "doorkit/key_input.h"
#include "doorkit/multitasker.h"
#include "doorkit/serial_port.h"
#include "doorkit/status_line.h"
#include "doorkit/sysop_log.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/pc_start.h"
#include "platform/settings.h"
#include "platform/video.h"

// Start-up fills DoorSession (session.cpp). Of its own only the memory kept
// back for the ending when an allocation fails: the line on the screen and
// the exit procedure may need a little.
constexpr size_t kReserveBytes = 64 * 1024;
static void* Reserve = nullptr;

// An allocation that fails is DOS's "insufficient memory": a line on the
// local screen and the end through the exit procedure with error 8, as any
// failed DOS call of the program ends it.
static void OnNoMemory() {
  std::set_new_handler(nullptr);  // a failure in the ending itself is not met here again
  std::free(Reserve);
  Reserve = nullptr;
  if (ConWhereX() > 1) DoorLocalLine("");  // a line of its own, also after a run's row of dots
  DoorLocalLine("\a\xFE Insufficient memory (DOS error " + std::to_string(kDosInsufficientMemory) + ")");
  DoorEnd(kDosInsufficientMemory);
}

void DoorMachineStart(int argc, char** argv) {
  Reserve = std::malloc(kReserveBytes);
  std::set_new_handler(OnNoMemory);
  PcStart(argc, argv, true);
}

std::string DoorMachineHelp() { return PcSettingsHelp(); }

int DoorArgCount() { return PcArgCount(); }
std::string DoorArg(int index) { return PcArg(index); }

void DoorEnd(int exit_code) { PcExit(exit_code); }

DoorExitProc DoorSetExitProc(DoorExitProc proc) { return PcSetExitProc(proc); }

void DoorHoldEnds() { PcHoldEnds(); }
void DoorReleaseEnds() { PcReleaseEnds(); }

// ---- the exit procedure ------------------------------------------------------------

static void DoorExit() {
  LogSessionEnd();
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

  PortSetWaitHooks({ServeOutputWait, EndCallNotReading});
  DosSetLockWaitPass(ServeLockWait);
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
  BeginSessionLog();
}
