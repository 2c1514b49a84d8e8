// The local keyboard: the BIOS key buffer as a DOS program's run-time sees it.
//
// An ordinary key is one byte. An extended key (function keys, cursor keys,
// Home, Alt with a letter) is NUL, then its BIOS scan code on the next read.
// Keys come from the sysop's terminal in raw mode (escape sequences decoded to
// scan codes) and from DOORPC_KEYBOARD=FIFO, where a byte is a key and NUL plus
// a scan code an extended key.
#pragma once

#include <cstddef>
#include <cstdint>

struct pollfd;
#include <string>

#include "platform/cursor_keys.h"  // the scan codes

bool KbdKeyPressed();  // a key waits; nothing is removed
uint8_t KbdReadKey();  // waits for a key and removes one byte of it
// A hot key, as a resident program takes it from the keyboard: the first
// extended key with this scan code is taken out wherever it stands among the
// keys typed; false when there is none. The other keys keep their order.
bool KbdTakeExtendedKey(uint8_t scan);
// Takes the first plain key `ascii` that waits, and the plain keys typed
// before it (extended keys stay); false, and nothing taken, when none waits.
bool KbdTakeKeyThrough(uint8_t ascii);

// Scan code of Alt with a letter a-z (either case), or 0.
uint8_t KbdAltScanCode(uint8_t letter);

// Reads one edited line from the keyboard with echo on the console: BS
// deletes, Enter ends.
std::string ConReadLine(size_t max_length = 255);

// ---- within the PC layer --------------------------------------------------------

void KbdStart();               // opens DOORPC_KEYBOARD and attaches the keyboard to the bus
double KbdRealMsToDeadline();  // a lone ESC waits a little for the rest of its sequence; else -1
// The terminal decoder on its own, as the watcher uses it: what the sysop's
// terminal sent, in; the BIOS-buffer bytes, out.
void KbdDecodeTerminal(const uint8_t* bytes, size_t count, double now_ms);
void KbdDecodeOverdue(double now_ms);  // a lone ESC whose wait is over is the Esc key
std::string KbdTakeAll();              // empties the key buffer: its bytes, as KbdReadKey would give them
// For a program the door runs, which takes the keys while the machine waits for it:
void KbdServiceNow();                   // takes what the terminal and the key FIFO hold
int KbdWaitFds(pollfd* fds, int room);  // the fds whose input is keys
