// The PC layer: the machine that the door and the logo program run on.
//
// This header is the machine itself: start and end of the program, the exit
// procedure, the command line, the layer's own settings, port I/O, interrupt
// vectors and the interrupt flag, software interrupts for the BIOS and the
// multitasker interfaces, and the idle machinery that keeps a polling program
// cheap. Video, keyboard, clock and DOS services have headers of their own.
#pragma once

#include <cstdint>
#include <string>

struct pollfd;

// ---- program start and end --------------------------------------------------

// Sets up the machine from the DOORPC_* settings: clock, video memory, the
// sysop's terminal, the keyboard, signals. Must be the first call of main().
void PcStart(int argc, char** argv);

// Ends the program with `code`. Runs the exit procedure chain exactly once,
// puts the sysop's terminal back and leaves. Safe to call from inside an exit
// procedure (the chain then simply goes on).
[[noreturn]] void PcExit(int code);

// The DOS-style exit procedure: one routine that runs whenever the program
// ends. Installing returns the routine that was in place before, which the new
// one may call or drop, as its owner decides.
using PcExitProc = void (*)();
PcExitProc PcSetExitProc(PcExitProc proc);

// The command line after the program name: words separated by blanks.
int PcArgCount();
std::string PcArg(int index);  // 1-based; empty past the end

// A setting of the machine (an environment variable DOORPC_<name>), or `fallback`.
std::string PcSetting(const char* name, const std::string& fallback = "");

// ---- ports, interrupts ------------------------------------------------------

uint8_t PcInb(uint16_t port);
void PcOutb(uint16_t port, uint8_t value);

// Interrupt vectors 0-255. A handler runs on the program's own thread, from
// inside a PC-layer call, when its device raises the line and nothing masks it.
using PcIsr = void (*)();
PcIsr PcGetVector(int vector);
void PcSetVector(int vector, PcIsr isr);

void PcCli();  // interrupt flag off
void PcSti();  // interrupt flag on
bool PcInterruptsEnabled();

// A device model on the bus. Every hook may be null.
struct PcDevice {
  const char* name;
  uint16_t first_port;
  uint16_t port_count;
  uint8_t (*in)(uint16_t port);
  void (*out)(uint16_t port, uint8_t value);
  void (*service)();                      // move data between host and model; called often
  int (*wait_fds)(pollfd* fds, int room);  // fds whose readiness is news for this device
  void (*shutdown)();                      // called once as the program ends, after the exit procedure
  void (*idle)() = nullptr;    // the program polls and finds nothing, or is about to sleep: hand out what was gathered
  void (*hangup)() = nullptr;  // an end signal (SIGHUP, SIGTERM, SIGINT): the caller is gone before the exit procedure runs
  double (*real_ms_to_news)() = nullptr;  // host ms until the device has news of its own accord (a byte leaves the shifter), or -1
};
void PcAttachDevice(const PcDevice& device);

// The interrupt controller model, when one is attached: returns the vector of
// the highest pending unmasked request and marks it in service, or -1.
void PcSetInterruptAcknowledge(int (*acknowledge)());

// ---- BIOS and DOS software interrupts -----------------------------------------

struct PcRegs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint8_t al() const { return ax & 0xFF; }
  uint8_t ah() const { return ax >> 8; }
};
// Services: 10h AH=01h/03h (cursor shape), 15h AX=1000h/101Ah/1025h (DESQview),
// 21h AH=0Eh/19h (drive), 21h AH=2Bh (set date), 21h AH=30h (version),
// 2Fh AX=1600h/1680h (Windows enhanced mode). The host named by DOORPC_HOST
// answers the probes; a release of the time slice waits for input or one tick.
void PcIntr(int number, PcRegs& regs);

// HLT followed by the bytes 35h CAh with AX=1, DX=0: the idle call that OS/2
// offers DOS programs.
void PcOs2Idle();

// ---- idle ---------------------------------------------------------------------

// Services the devices, delivers pending interrupts, acts on a pending signal
// and keeps the sysop's terminal current. Every PC-layer call runs it; a
// program never needs to call it.
void PcPoll();

// A poll of the program that found nothing new (no key, no byte, same status).
// Many of them in a row without any other work put the machine to sleep until
// input arrives or the next clock tick.
void PcIdlePoll();

// Something happened (a key arrived, the program wrote output): no sleep soon.
void PcActivity();

// Sleeps until input may have arrived or `real_ms` milliseconds have passed.
void PcWaitForNews(double real_ms);
