// The top of the PC layer: start and end of the program, the exit procedure,
// the command line, signals, and the software interrupts of the BIOS, DOS and
// the multitasker interfaces, answered as the host named by DOORPC_HOST would.
#pragma once

#include <cstdint>
#include <string>

// ---- program start and end --------------------------------------------------

// Sets up the machine from the DOORPC_* settings: clock, video memory, the
// sysop's terminal, the keyboard, signals. Must be the first call of main().
// `config_first`: the command line's first word is the program's
// configuration file, beside which a settings file may stand
// (PcLoadSettingsFile).
void PcStart(int argc, char** argv, bool config_first = false);

// DOORPC_NODE: the node the board runs the program for, 0 when not set. A
// value that is no node number 1-32767 ends the start (exit code 1).
int PcNode();

// Ends the program with `code`. Runs the exit procedure chain exactly once,
// puts the sysop's terminal back and leaves. Safe to call from inside an exit
// procedure (the chain then simply goes on).
[[noreturn]] void PcExit(int code);

// The DOS-style exit procedure: one routine that runs whenever the program
// ends. Installing returns the routine that was in place before, which the new
// one may call or drop, as its owner decides.
using PcExitProc = void (*)();
PcExitProc PcSetExitProc(PcExitProc proc);

// Work that must not be cut (an append that has to reach the file whole): an
// end signal or a lost terminal that comes meanwhile waits, and ends the
// program at the first call into the machine after the outermost release.
// The program's own ends (PcExit) are not held.
void PcHoldEnds();
void PcReleaseEnds();

// An end request that cannot act where the program is: it came while ends are
// held, or while the program already ends. A wait that only another process
// can end (a lock it holds) gives up for it rather than hold the end.
bool PcEndPending();
// Whether the exit procedure runs.
bool PcExiting();

// While the exit procedure runs: the program ends for an end signal (SIGTERM,
// SIGHUP, SIGINT, SIGQUIT), and the exit code it ends with.
bool PcEndedBySignal();
int PcExitCode();

// The command line after the program name: words separated by blanks.
int PcArgCount();
std::string PcArg(int index);  // 1-based; empty past the end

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

// The DOS version as INT 21h AH=30h reports it (major in the low byte): 5.00,
// or what OS/2 tells its DOS programs (20.00 for OS/2 2.0, 20.10 for 2.1).
uint16_t DosVersion();
