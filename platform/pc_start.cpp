// The machine's start and end, signals, the command line and the software
// interrupts. This is the top of the PC layer: it wires the devices together
// and nothing below calls up into it.
#include "platform/pc_start.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/host_log.h"
#include "platform/keyboard.h"
#include "platform/lines.h"
#include "platform/pic.h"
#include "platform/settings.h"
#include "platform/terminal_view.h"
#include "platform/testing.h"
#include "platform/uart.h"
#include "platform/video.h"

// ---- state: owned by this module ------------------------------------------------

static std::vector<std::string> Words;  // the command line after the program name
static PcExitProc ExitProc = nullptr;
static bool Exiting = false;
static int ExitCode = 0;
static int EndsHeld = 0;  // PcHoldEnds calls not yet released
static bool EndedBySignal = false;

enum class Host { kNone, kDesqview, kWindows, kOs2_20, kOs2_21 };
static Host HostKind = Host::kNone;

// ---- signals --------------------------------------------------------------------

// The terminal's own signals (a stop, a new size, a resume, a crash) are the view's.
static void InstallSignals() {
  PcInstallEndSignals();
  // A file-size limit (ulimit -f) then fails the write with EFBIG, which the
  // program handles as any failed write, instead of killing it.
  signal(SIGXFSZ, SIG_IGN);
  TermInstallSignals();
}

// On the program's own thread: an end signal or a lost terminal ends the
// program as a hang-up does; a resize or a resume redraws the sysop's view.
static void ActOnSignals() {
  if (!Exiting && EndsHeld == 0 && PcTakeEndRequest()) {
    EndedBySignal = true;
    PcHangUpDevices();
    PcExit(0);
  }
  TermServiceSignals();
}

void PcHoldEnds() { ++EndsHeld; }

void PcReleaseEnds() {
  if (EndsHeld > 0 && --EndsHeld == 0)
    PcRaiseAttention();  // a request that came meanwhile acts at the next call
}

// The video module cannot log (the log is above it); what it lost is said here,
// on the program's own thread.
static void SayVideoFileLost() {
  if (VideoTakeFileLost())
    PcLog(PcLogLevel::kError,
          "DOORPC_VIDEO: the video file can no longer be written (is its file system full?); "
          "the screen goes on in the door's own memory, where no watcher sees it");
}

// ---- program start --------------------------------------------------------------

static void SplitCommandLine(int argc, char** argv) {
  // DOS hands a program one command line; its words are separated by blanks.
  Words.clear();
  for (int i = 1; i < argc; ++i) {
    std::string word;
    for (const char* p = argv[i];; ++p) {
      if (*p == ' ' || *p == '\t' || *p == '\0') {
        if (!word.empty()) Words.push_back(word);
        word.clear();
        if (*p == '\0') break;
      } else {
        word += *p;
      }
    }
  }
}

void PcReadHostSetting() {
  // A host by default, so that a waiting program gives its time back.
  std::string host = PcSetting("HOST", "windows");
  if (host == "none")
    HostKind = Host::kNone;
  else if (host == "desqview")
    HostKind = Host::kDesqview;
  else if (host == "windows")
    HostKind = Host::kWindows;
  else if (host == "os2-20")
    HostKind = Host::kOs2_20;
  else if (host == "os2-21")
    HostKind = Host::kOs2_21;
  else
    PcSettingError("HOST", host, "none, desqview, windows, os2-20 or os2-21");
}

// A start that fails on a setting of the machine is seen by the sysop in the
// log too: under a board, standard error is the caller's line or nobody's.
static void LogStartFailure() {
  std::string words;
  for (const std::string& word : Words) words += (words.empty() ? "" : " ") + word;
  PcLog(PcLogLevel::kError,
        {{"start-up error: command line "}, {words, true}, {": " + PcStartFailureMessage()}});
}

void PcStart(int argc, char** argv, bool config_first) {
  LinesNoteInheritedFds();  // before the machine opens a file of its own
  SplitCommandLine(argc, argv);
  BusStart();
  static bool attached = false;
  if (!attached) {
    attached = true;
    PcAttachDevice({.name = "signals", .attention = ActOnSignals});
    PcAttachDevice({.name = "start-up log", .abort = LogStartFailure});
    PcAttachDevice({.name = "video file log",
                    .service = SayVideoFileLost,
                    .sleep = SayVideoFileLost,
                    .shutdown = SayVideoFileLost});
  }
  // The log from the environment alone first, so that a settings file the
  // machine refuses is logged too; then from what the file may set.
  PcClearFileSettings();
  PcLogStart();
  PcLoadSettingsFile(config_first && !Words.empty() ? Words[0] : "");
  InstallSignals();
  PcLogStart();  // before the other settings, so that a bad one of them is logged
  PcReadHostSetting();
  ClockStart();
  VideoStart();
  TermStart();
  KbdStart();
  atexit(TermRestore);
  PicStart();
  UartStart();
  PcTraceStart();
}

bool PcEndPending() { return (Exiting || EndsHeld > 0) && PcEndRequested(); }
bool PcExiting() { return Exiting; }

int PcNode() {
  std::string value = PcSetting("NODE");
  if (value.empty()) return 0;
  bool digits = value.size() <= 5 && value.find_first_not_of("0123456789") == std::string::npos;
  int node = digits ? std::atoi(value.c_str()) : 0;
  if (node < 1 || node > 32767) PcSettingError("NODE", value, "the node's number, 1-32767");
  return node;
}

bool PcEndedBySignal() { return EndedBySignal; }
int PcExitCode() { return ExitCode; }

int PcArgCount() { return static_cast<int>(Words.size()); }

std::string PcArg(int index) {
  if (index < 1 || index > PcArgCount()) return "";
  return Words[index - 1];
}

// ---- program end ------------------------------------------------------------------

PcExitProc PcSetExitProc(PcExitProc proc) {
  PcExitProc old = ExitProc;
  ExitProc = proc;
  return old;
}

void PcExit(int code) {
  ExitCode = code;
  Exiting = true;
  // The chain: each routine is taken off before it runs, so a routine that
  // itself ends the program lets the rest of the chain run once, not again.
  while (ExitProc) {
    PcExitProc proc = ExitProc;
    ExitProc = nullptr;
    proc();
  }
  PcShutDownDevices();
  TermBegin();
  TermFlush(true);
  TermRestore();
  std::fflush(nullptr);
  std::exit(ExitCode);
}

// ---- software interrupts --------------------------------------------------------------

static void ReleaseSlice(unsigned long interrupts_before) {
  // A host that is told the program has nothing to do gives it its turn back
  // when input comes (a key, a byte on a line, a signal) or when the time of
  // day begins its next second: a door's waits count seconds, and a wake-up
  // every tick would cost a board's 256 idle nodes a tenth of a core. An
  // interrupt taken on the way in is input the program has not looked at yet,
  // so it returns at once.
  if (PcInterruptsTaken() != interrupts_before) return;
  double wait = ClockRealMsToNextSecond();
  double key_deadline = KbdRealMsToDeadline();  // a lone ESC is a key of its own once this has passed
  if (key_deadline >= 0 && key_deadline < wait) wait = key_deadline;
  PcWaitForNews(wait);
}

uint16_t DosVersion() {
  if (HostKind == Host::kOs2_20) return 20;
  if (HostKind == Host::kOs2_21) return uint16_t(20 | (10 << 8));
  return 5;
}

void PcIntr(int number, PcRegs& regs) {
  unsigned long interrupts_before = PcInterruptsTaken();
  PcPoll();
  switch (number) {
    case 0x10:
      if (regs.ah() == 0x01) VideoSetCursorShape(regs.cx);
      if (regs.ah() == 0x03) {
        int column, row;
        VideoCursor(column, row);
        regs.cx = VideoGetCursorShape();
        regs.dx = static_cast<uint16_t>((row << 8) | column);
      }
      break;
    case 0x15:
      if (HostKind == Host::kDesqview && regs.ax == 0x1000) ReleaseSlice(interrupts_before);
      break;
    case 0x21:
      if (regs.ah() == 0x19) regs.ax = (regs.ax & 0xFF00) | static_cast<uint8_t>(DosGetDrive());
      if (regs.ah() == 0x0E) DosSetDrive(regs.dx & 0xFF);
      if (regs.ah() == 0x2B) {
        // Setting a date: the DESQview probe asks for an impossible one,
        // which DOS refuses with AL=FFh and DESQview answers.
        bool desqview_probe = regs.cx == 0x4445 && regs.dx == 0x5351 && HostKind == Host::kDesqview;
        regs.ax = (regs.ax & 0xFF00) | (desqview_probe ? 0x02 : 0xFF);
      }
      if (regs.ah() == 0x30) regs.ax = DosVersion();
      break;
    case 0x2F:
      if (regs.ax == 0x1600) {
        // AL = 0 means no Windows in enhanced mode; Windows 3.1 reports 3.10.
        regs.ax = HostKind == Host::kWindows ? 0x0A03 : 0x0000;
      } else if (regs.ax == 0x1680) {
        if (HostKind != Host::kNone) {
          ReleaseSlice(interrupts_before);
          regs.ax &= 0xFF00;  // AL = 0: released
        } else {
          regs.ax = (regs.ax & 0xFF00) | 0x80;  // not supported
        }
      }
      break;
    default:
      break;
  }
  PcActivity();
}

void PcOs2Idle() {
  unsigned long interrupts_before = PcInterruptsTaken();
  PcPoll();
  if (HostKind == Host::kOs2_21) ReleaseSlice(interrupts_before);
}
