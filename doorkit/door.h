// The door kit: everything between the application and the caller.
//
// This header is all the application may use of the kit: the session record,
// the Door... operations, the DOS text reader and UpperStr. Strings are byte
// strings of code page 437.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The session: one set of globals, filled once by DoorStart. FirstName, City,
// Phone, Alias, ErrorCorrected, BbsName and SysopName are filled for the
// application's use as the drop files give them; this dictionary reads none.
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

// The program's entry: the machine under the door, set up from the process's
// command line and settings. The first call of main(), before DoorStart.
void DoorMachineStart(int argc, char** argv);
// The machine's settings, as a program's --help lists them (lines of at most
// 79 columns, each ending in a line end).
std::string DoorMachineHelp();

// Start-up: configuration, local logon or drop file, port, clock, screens.
// Returns only when the session is ready; otherwise ends the program, with
// exit code 0 unless a code was set before.
void DoorStart();
void DoorSetStartupErrorCode(int exit_code);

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

// Waits `ms` milliseconds; keys typed meanwhile stay for DoorGetKey.
void DoorDelay(unsigned ms);
// The same wait around work: it begins, the work is done, and the pause ends
// `ms` after it began (at once when the work took longer).
void DoorPauseBegin(unsigned ms);
void DoorPauseEnd();

// The session's time: minutes since DoorStart, and what is left of TimeAllowed.
int16_t MinutesOn();
int16_t TimeLeft();

// Hangs the modem up for a remote caller; nothing in a local session.
void DoorHangUp();

// The local screen only, never the caller: text in the door's window, a line,
// clearing the window, the colour (also when the caller has no graphics).
void DoorLocalPrint(const std::string& s);
void DoorLocalLine(const std::string& s);
void DoorLocalClearScreen();
void DoorLocalSetColor(int16_t fg, int16_t bg);

// The sysop's log: what the application counts for the line at a session's
// end, and how the application ended it ("caller": the caller chose to
// leave; "hang-up": the caller asked to be hung up). The kit notes its own
// endings (idle, time, carrier, F9, a signal); the first one noted holds.
struct DoorLogCounts {
  int32_t KeywordsSearched = 0;
  int32_t Misses = 0;
  int32_t EntriesSubmitted = 0;
};
extern DoorLogCounts DoorCounts;
void DoorNoteEnding(const char* how);
// A line of the maintenance run's summary: into the sysop's log, and onto
// standard output when that is neither the caller's line nor the sysop's
// console (a script's or cron's run).
void DoorReportLine(const std::string& line);

// Ends the program with an exit code; the kit's exit procedure runs.
[[noreturn]] void DoorEnd(int exit_code);

// The exit procedure chain, as DOS keeps it: whenever the program ends, the
// routine installed last runs first. Installing returns the routine in place
// before; the new routine puts that one back as its first act, so that the
// rest of the chain (the kit's own exit procedure last) runs after it, once.
using DoorExitProc = void (*)();
DoorExitProc DoorSetExitProc(DoorExitProc proc);

// Work that must reach a file whole (an append to a file other nodes share):
// a hang-up or an end signal that comes between the two calls ends the
// program only once the work is done. Holds nest.
void DoorHoldEnds();
void DoorReleaseEnds();

// The command line, as words separated by blanks (1-based; empty past the end).
int DoorArgCount();
std::string DoorArg(int index);

// ---- DOS text files (text_file.cpp) ------------------------------------------
//
// A line ends at CR, CR LF or LF alone; a Ctrl-Z ends the file. Each reader
// says how many characters of a line it takes; the rest of the line is passed
// over. A failed read ends the file and stays in `error`.
constexpr uint8_t kCtrlZ = 0x1A;

struct TextFile {
  int handle = -1;         // DOS handle, -1 for text given in memory
  std::vector<char> data;  // the last bytes read; those from pos to fill are not yet taken
  size_t pos = 0, fill = 0;
  bool ended = false;     // the end of the file or its Ctrl-Z was seen
  bool after_cr = false;  // a line ended at a CR that was the last byte read: an LF next belongs to it
  int error = 0;          // DOS error of a failed read (the file then counts as ended)
  std::string carry;      // the start of a line that runs on into the next read
};

// What a whole read found that no text should hold; line numbers from 1, 0 for none.
struct TextFaults {
  size_t nul_line = 0;             // the first line with a NUL byte
  size_t ctrl_z_line = 0;          // the line of the Ctrl-Z that ends the text
  bool text_after_ctrl_z = false;  // more than line ends (and Ctrl-Z bytes) follows it
  std::vector<size_t> cut_lines;   // the lines longer than the read took, in order
};

// Opening, rewinding and closing return 0 or the DOS error number.
int DoorTextOpen(TextFile& file, const std::string& dos_path);
int DoorTextRewind(TextFile& file);
int DoorTextClose(TextFile& file);
// The next line, at most `max_length` characters; false at the end of the file.
bool DoorTextReadLine(TextFile& file, std::string& line, size_t max_length);
// The same without a copy: `line` holds until the next read of the file.
bool DoorTextNextLine(TextFile& file, std::string_view& line, size_t max_length);
// Passes over at most `most` lines up to the first that begins with `prefix`
// (no longer than `max_length`, without line ends), so that the next line read
// is that one; returns how many it passed. `marked` becomes the last passed
// line that begins with `mark`, cut to `max_length` (as it was if none).
size_t DoorTextSkipToLineOf(TextFile& file, std::string_view prefix, char mark, size_t max_length,
                            std::string& marked, size_t most);
// Passes over at most `most` lines, as as many reads of a line would, at the
// speed of a count of line ends; returns how many it passed.
size_t DoorTextSkipLines(TextFile& file, size_t most);
// Every line of the file from its start, at most `most_lines`, each cut to
// `max_length`: the characters of all lines one after the other, and where
// each line ends. Past the Ctrl-Z it reads only to see what follows it.
void DoorTextReadAll(TextFile& file, size_t max_length, size_t most_lines, std::string& chars,
                     std::vector<size_t>& ends, TextFaults& faults);
// The same over a whole file's bytes already in memory (a Linux tool's read).
void DoorTextSplitAll(std::string_view bytes, size_t max_length, size_t most_lines, std::string& chars,
                      std::vector<size_t>& ends, TextFaults& faults);

// A copy of s with a to z in upper case; every other byte as it is.
std::string UpperStr(const std::string& s);
// The same where the bytes stand, from `from` to the end of s.
void UpperFrom(std::string& s, size_t from);
