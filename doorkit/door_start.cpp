// Start-up, configuration, local logon and the exit procedure; the session
// record; the reader of DOS text files that the configuration and the drop
// files share.
#include <cstring>

#include "doorkit/kit.h"
#include "platform/clock.h"
#include "platform/dos.h"
#include "platform/keyboard.h"
#include "platform/pc_start.h"
#include "platform/video.h"

// ---- state -------------------------------------------------------------------------

// The session record: filled once here, read by the whole kit and the application.
DoorSessionRecord DoorSession;

const char* const kBullet = "\xFE ";

constexpr uint8_t kCtrlZ = 0x1A;
constexpr size_t kReadChunk = 4096;

// ---- DOS text files ----------------------------------------------------------------

// The file is taken in chunks as the reader needs them; the first Ctrl-Z ends it.
static bool Fill(TextFile& file) {
  if (file.handle < 0 || file.ended) return false;
  if (file.pos > 0) {
    file.data.erase(0, file.pos);
    file.pos = 0;
  }
  char chunk[kReadChunk];
  uint32_t got = 0;
  int error = DosRead(file.handle, chunk, sizeof chunk, got);
  if (error != kDosOk || got == 0) {
    file.error = error;
    file.ended = true;
    return false;
  }
  const char* stop = static_cast<const char*>(std::memchr(chunk, kCtrlZ, got));
  if (stop) {
    got = static_cast<uint32_t>(stop - chunk);
    file.ended = true;
  }
  file.data.append(chunk, got);
  return got > 0;
}

// The next byte without taking it, or -1 at the end of the file.
static int Peek(TextFile& file) {
  if (file.pos >= file.data.size() && !Fill(file)) return -1;
  return static_cast<unsigned char>(file.data[file.pos]);
}

static bool AtLineEnd(int c) { return c == '\r' || c == '\n'; }

// Takes a line end: CR, CR LF or LF alone.
static void TakeLineEnd(TextFile& file) {
  int c = Peek(file);
  if (c == '\r') {
    ++file.pos;
    if (Peek(file) == '\n') ++file.pos;
  } else if (c == '\n') {
    ++file.pos;
  }
}

int TextOpen(TextFile& file, const std::string& dos_path) {
  file = TextFile();
  int handle = -1;
  int error = DosOpen(dos_path, DosAccess::kRead, handle);
  if (error != kDosOk) return error;
  file.handle = handle;
  return kDosOk;
}

int TextClose(TextFile& file) {
  int error = file.handle >= 0 ? DosClose(file.handle) : kDosOk;
  file.handle = -1;
  return error;
}

void TextFromBytes(TextFile& file, const std::string& bytes) {
  file = TextFile();
  file.data = bytes.substr(0, bytes.find(static_cast<char>(kCtrlZ)));
  file.ended = true;
}

bool TextAtEnd(TextFile& file) { return Peek(file) < 0; }

std::string TextReadField(TextFile& file) {
  std::string field;
  for (int c = Peek(file); c >= 0 && !AtLineEnd(c); c = Peek(file)) {
    if (field.size() < kMaxFieldLength) field += static_cast<char>(c);
    ++file.pos;
  }
  TakeLineEnd(file);
  return field;
}

void TextSkipLine(TextFile& file) {
  for (int c = Peek(file); c >= 0 && !AtLineEnd(c); c = Peek(file)) ++file.pos;
  TakeLineEnd(file);
}

bool ParseDecimal(const std::string& word, int32_t& number) {
  size_t i = 0;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  if (i == word.size()) return false;
  int64_t value = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    value = value * 10 + (word[i] - '0');
    if (value > 2147483648LL) return false;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return false;
  number = static_cast<int32_t>(value);
  return true;
}

std::string TextReadWord(TextFile& file) {
  int c = Peek(file);
  while (c >= 0 && c <= ' ') {
    ++file.pos;
    c = Peek(file);
  }
  std::string word;
  if (c < 0) return word;
  for (; c > ' '; c = Peek(file)) {
    if (word.size() <= kMaxFieldLength) word += static_cast<char>(c);
    ++file.pos;
  }
  TextSkipLine(file);
  return word;
}

bool TextReadNumber(TextFile& file, int32_t& number) {
  number = 0;
  std::string word = TextReadWord(file);
  if (word.empty()) return true;  // the end of the file reads as 0
  return ParseDecimal(word, number);
}

// ---- small routines --------------------------------------------------------------

std::string UpperStr(const std::string& s) {
  std::string upper = s;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

bool FileExists(const std::string& name) {
  if (name.empty()) return false;
  int handle = -1;
  if (DosOpen(name, DosAccess::kRead, handle) != kDosOk) return false;
  return DosClose(handle) == kDosOk;
}

int DoorArgCount() { return PcArgCount(); }
std::string DoorArg(int index) { return PcArg(index); }

void DoorLocalLine(const std::string& s) { ConWriteLn(s); }

void DoorEnd(int exit_code) { PcExit(exit_code); }

void DoorStartupError(const std::string& message) {
  ConWrite("\a\a");
  ConWriteLn(message);
  PcExit(0);
}

// ---- the exit procedure ------------------------------------------------------------

static void DoorExit() {
  DoorSetColor(7, 0);
  PortClose();
  ConSetAttr(7);
  ConWindow(1, 24, 80, 25);
  ConClrScr();
}

// ---- configuration ---------------------------------------------------------------------

bool ReadConfigFields(TextFile& file, std::string& bbs_type) {
  bbs_type = TextReadField(file);
  DoorSession.DropPath = TextReadField(file);
  DoorSession.BbsName = TextReadField(file);
  DoorSession.SysopName = TextReadField(file);
  bool number_ok = TextReadNumber(file, DoorSession.LockedBaud);
  return number_ok && file.error == kDosOk;  // a disk error is a line that cannot be read
}

static void ReadConfigFile(std::string& bbs_type) {
  if (PcArgCount() < 1)
    DoorStartupError(std::string(kBullet) + "ERROR: Config file name not specified on command line!");
  std::string name = PcArg(1);
  TextFile file;
  if (TextOpen(file, name) != kDosOk)
    DoorStartupError(std::string(kBullet) + "ERROR: Unable to open file '" + name + "'!");
  bool ok = ReadConfigFields(file, bbs_type);
  TextClose(file);
  if (!ok) DoorStartupError(std::string(kBullet) + "Error in configuration file '" + name + "'!");
}

static void LocalLogon() {
  ConWriteLn(std::string(kBullet) + "Local Logon");
  do {
    ConWrite(std::string(kBullet) + "Please enter your name: ");
    DoorSession.UserName = ConReadLine(kMaxFieldLength);
  } while (DoorSession.UserName.empty());
}

struct DropFileType {
  const char* keyword;
  void (*reader)();
};

static const DropFileType kDropFileTypes[] = {
    {"GAP", ReadDoorSys},  {"PCB", ReadPcboardSys},    {"SF", ReadSfdoorsDat},  {"RBBS", ReadDorinfo1Def},
    {"WC", ReadCallinfoBbs}, {"TRIBBS", ReadTribbsSys}, {"WWIV", ReadChainTxt},
};

static void ReadDoorConfig() {
  std::string bbs_type;
  ReadConfigFile(bbs_type);
  if (PcArgCount() >= 2 && UpperStr(PcArg(2)) == "/L") {
    LocalLogon();
    return;
  }
  std::string& drop = DoorSession.DropPath;
  if (drop.empty() || drop.back() != '\\') drop += '\\';
  if (drop.size() > kMaxFieldLength) drop.resize(kMaxFieldLength);
  std::string type = UpperStr(bbs_type);
  const DropFileType* chosen = nullptr;
  for (const DropFileType& candidate : kDropFileTypes)
    if (type == candidate.keyword) {
      chosen = &candidate;
      break;
    }
  if (!chosen)
    DoorStartupError(std::string(kBullet) + "Error in configuration--invalid BBS type '" + type + "'!");
  chosen->reader();
  if (DoorSession.LockedBaud != 0)
    ConWriteLn(std::string(kBullet) + "Serial port locked at: " + std::to_string(DoorSession.LockedBaud));
}

// The second word as an interrupt number: an optionally signed decimal
// integer, anything else counts as 0. A number too long for any interrupt line
// is still a number, and out of range.
static int32_t IrqWord(const std::string& word) {
  size_t i = word[0] == '+' || word[0] == '-' ? 1 : 0;
  if (i == word.size() || word.find_first_not_of("0123456789", i) != std::string::npos) return 0;
  int32_t value = 0;
  for (; i < word.size() && value <= 15; ++i) value = value * 10 + (word[i] - '0');
  return word[0] == '-' ? -value : value;
}

// ---- start-up ------------------------------------------------------------------------

void DoorStart() {
  DoorSession.Multitasker = DetectMultitasker();
  PcSetExitProc(DoorExit);  // the exit procedure in place before is not called after ours
  if (VideoStartMode() == 7) DoorSession.VideoSegment = kMonoSegment;
  ReadDoorConfig();

  const std::string& name = DoorSession.UserName;
  DoorSession.FirstName = name.substr(0, name.find(' '));

  if (PcArgCount() >= 2) {
    int32_t irq = IrqWord(PcArg(2));
    if (irq < 0 || irq > 15) DoorStartupError(std::string(kBullet) + "ERROR: Invalid Nonstandard IRQ!");
    DoorSession.IrqNumber = static_cast<int16_t>(irq);
  }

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
