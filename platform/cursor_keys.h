// The cursor and function keys: their BIOS scan codes, and the one table of
// the sequences terminals send for them, read in every direction the machine
// needs: the sysop's terminal to scan codes (keyboard.cpp), a caller's line
// to the keypad's digits (lines.cpp), and scan codes to the sequences a
// program on a pseudo-terminal expects (program_run.cpp).
//
// A sequence split across reads is held, never guessed at: the bytes since
// its ESC wait up to kKeySequenceWaitMs for the rest, and when it does not
// come the ESC is a key of its own (and what followed it arrives as typed).
#pragma once

#include <cstddef>
#include <cstdint>

// BIOS scan codes of the extended keys.
constexpr uint8_t kScanF1 = 0x3B;  // F1-F10 are 3Bh-44h
constexpr uint8_t kScanF6 = 0x40;
constexpr uint8_t kScanF7 = 0x41;
constexpr uint8_t kScanF8 = 0x42;
constexpr uint8_t kScanF9 = 0x43;
constexpr uint8_t kScanF10 = 0x44;
constexpr uint8_t kScanF11 = 0x85;
constexpr uint8_t kScanF12 = 0x86;
constexpr uint8_t kScanHome = 0x47;
constexpr uint8_t kScanUp = 0x48;
constexpr uint8_t kScanPgUp = 0x49;
constexpr uint8_t kScanLeft = 0x4B;
constexpr uint8_t kScanRight = 0x4D;
constexpr uint8_t kScanEnd = 0x4F;
constexpr uint8_t kScanDown = 0x50;
constexpr uint8_t kScanPgDn = 0x51;
constexpr uint8_t kScanInsert = 0x52;
constexpr uint8_t kScanDelete = 0x53;
constexpr uint8_t kScanAltD = 0x20;

constexpr double kKeySequenceWaitMs = 30;

enum class KeyMatch : uint8_t {
  kNone,     // the bytes after the ESC begin no key's sequence
  kPartial,  // they may: more must come
  kWhole,    // a whole sequence of `length` bytes; its key in `scan`, 0 for one no table names
};

// The sequence at `after` (the bytes after an ESC, `count` of them). A
// control sequence's parameters beyond the first (xterm's modifiers) are
// taken and left aside; more than a key's share of them is no key.
KeyMatch CursorKeyMatch(const uint8_t* after, size_t count, size_t& length, uint8_t& scan);

// The keypad's digit (NumLock on) for a key, 0 for none: the arrows, Home and End.
uint8_t CursorKeyDigit(uint8_t scan);

// What xterm sends for a key, for a program on a pseudo-terminal; "" for none.
const char* CursorKeySequence(uint8_t scan);
