// The door kit's own view of itself: what its modules share and the
// application never sees.
#pragma once

#include <cstdint>
#include <string>

#include "doorkit/door.h"

// ---- DOS text files, read by the kit's rules (door_start.cpp) ------------------
//
// A line ends at CR, CR LF or LF alone; a Ctrl-Z ends the file. A text field
// is the rest of the line, at most 255 characters. A number field skips every
// byte 0-32 (line ends too), takes the following run of bytes above 32 as an
// optionally signed decimal integer (anything else is a read failure), then
// skips the rest of its line; at the end of the file it reads 0.
struct TextFile {
  int handle = -1;     // DOS handle, -1 for text given in memory
  std::string data;    // bytes read and not yet taken (from pos on)
  size_t pos = 0;
  bool ended = false;  // the end of the file or its Ctrl-Z was seen
  int error = 0;       // DOS error of a failed read (the file then counts as ended)
};

constexpr size_t kMaxFieldLength = 255;

// Opens the file; returns 0 or the DOS error number.
int TextOpen(TextFile& file, const std::string& dos_path);
int TextClose(TextFile& file);  // 0 or the DOS error of closing
void TextFromBytes(TextFile& file, const std::string& bytes);  // for readers of in-memory data
std::string TextReadField(TextFile& file);
bool TextReadNumber(TextFile& file, int32_t& number);  // false: not a number
// The word a number field takes (empty at the end of the file), its line passed over.
std::string TextReadWord(TextFile& file);
// The whole of `word` as an optionally signed 32-bit decimal integer.
bool ParseDecimal(const std::string& word, int32_t& number);
void TextSkipLine(TextFile& file);
bool TextAtEnd(TextFile& file);

// Lines 1-5 of the configuration: the BBS type, then DropPath, BbsName,
// SysopName and LockedBaud into the session; false when a read failed.
bool ReadConfigFields(TextFile& file, std::string& bbs_type);

std::string UpperStr(const std::string& s);
bool FileExists(const std::string& name);

// Shows a start-up error on the local screen (two BELs, the message, a line
// end) and ends the program with exit code 0.
[[noreturn]] void DoorStartupError(const std::string& message);

// "■ " as the kit's messages begin.
extern const char* const kBullet;

// ---- drop files (drop_files.cpp) ----------------------------------------------

// Each reader fills its DoorSession fields from its file in DropPath (which
// ends in a backslash) or shows its start-up error and ends the program.
void ReadDoorSys();
void ReadDorinfo1Def();
void ReadCallinfoBbs();
void ReadSfdoorsDat();
void ReadPcboardSys();
void ReadChainTxt();
void ReadTribbsSys();

// The same readers, returning the start-up error message instead of showing it
// ("" on success), for the tests and the fuzz target. Fields read before a
// failure stay assigned, as in the program.
std::string TryReadDoorSys();
std::string TryReadDorinfo1Def();
std::string TryReadCallinfoBbs();
std::string TryReadSfdoorsDat();
std::string TryReadPcboardSys();
std::string TryReadChainTxt();
std::string TryReadTribbsSys();

// Blanks (20h) off the front, then off the end; nothing else is removed.
void TrimSpaces(std::string& s);

// ---- serial port (serial_port.cpp) --------------------------------------------

void PortOpen(int16_t com_port);
void PortSetLine(int32_t rate, int data_bits, int parity, int stop_bits);
void PortClose();
void PortSetRate(int32_t rate);
void PortSetFormat(int data_bits, int parity, int stop_bits);
void PortSetFifo(int16_t level);
bool CharWaiting();
uint8_t PortReadChar();
bool CarrierPresent();
void SetDtr(bool on);
void PortSendChar(uint8_t c);
void SendModemString(const std::string& s);

// Tests: close the port and empty the ring; the ring's indices.
void PortResetForTest();
uint16_t PortRxHead();
uint16_t PortRxTail();

// ---- output (door_output.cpp) -------------------------------------------------

void SendString(const std::string& s);
void LocalWrite(const std::string& s);
std::string AnsiColorCode(uint16_t attr);
void LocalSetColor(int16_t fg, int16_t bg);

// ---- local ANSI interpreter (local_ansi.cpp) ----------------------------------

void AnsiWriteChar(uint8_t c);
bool IsDigit(uint8_t c);
std::string ParseNumber(const std::string& s, int16_t& n);
void AnsiReset();  // back to the initial state (tests)

// ---- key input (key_input.cpp) ------------------------------------------------

char SysopKey();

// ---- status line (status_line.cpp) --------------------------------------------

extern bool HelpShown;
void DrawStatusLine(bool clear_first);

// ---- multitasker time slices (multitasker.cpp) --------------------------------

uint16_t DetectMultitasker();
void ReleaseTimeSlice();
