// The eight drop-file readers: what the board wrote about this call, taken
// into DoorSession once at start-up. Four line-oriented formats (DOOR.SYS,
// DORINFO1.DEF, CALLINFO.BBS, SFDOORS.DAT), two more (CHAIN.TXT, TRIBBS.SYS),
// the binary PCBOARD.SYS with the board's USERS file, and DOOR32.SYS, the
// one that names the caller's socket.
//
// A text reader assigns each field as soon as its line is read; after a read
// that failed it reads and assigns nothing more. The binary reader assigns
// nothing before both of its records are in. Every failure is one of three
// messages per file; the program then ends with exit code 0.

#include "doorkit/drop_files.h"

#include "doorkit/door.h"
#include "doorkit/door_output.h"
#include "doorkit/kit_limits.h"
#include "doorkit/testing.h"
#include "doorkit/text_file.h"
#include "platform/com_ports.h"
#include "platform/dos.h"
#include "platform/pc_start.h"

// ---- state -------------------------------------------------------------------------
//
// The readers write DoorSession (session.cpp). DOOR32.SYS's handle is kept
// for the line's wiring once the file has been read whole.
static int32_t Door32Handle = -1;

// PCBOARD.SYS: the first 128 bytes are the record; little-endian integers,
// blank-padded character fields, offsets from 0.
constexpr uint32_t kPcboardSysRecordSize = 128;
constexpr size_t kPcbErrorCorrected = 10;
constexpr size_t kPcbGraphics = 11;
constexpr size_t kPcbConnectRate = 18;
constexpr size_t kPcbConnectRateWidth = 5;
constexpr size_t kPcbUserRecord = 23;
constexpr size_t kPcbUserName = 84;
constexpr size_t kPcbUserNameWidth = 25;
constexpr size_t kPcbMinutesLeft = 109;
constexpr size_t kPcbNode = 111;
constexpr size_t kPcbComPort = 125;

// USERS: records of 400 bytes without header, the first one numbered 1.
constexpr uint32_t kUsersRecordSize = 400;
constexpr size_t kUsersCity = 25;
constexpr size_t kUsersCityWidth = 24;
constexpr size_t kUsersPhone = 61;
constexpr size_t kUsersPhoneWidth = 13;
constexpr size_t kUsersSecurity = 107;

// The speed codes of CALLINFO.BBS, line 2; a code not listed leaves BaudRate alone.
struct SpeedCode {
  int32_t code;
  int32_t rate;
};
constexpr SpeedCode kCallinfoSpeeds[] = {{0, 2400}, {1, 300}, {2, 1200}, {3, 9600}, {4, 19200}, {5, 0}};

// DOOR32.SYS: line 1's comm types (0 local, 1 serial, 2 telnet), line 10's
// emulations as boards write them: 0-4, or the name.
constexpr int32_t kDoor32Serial = 1;
constexpr int32_t kDoor32Telnet = 2;
constexpr int16_t kDoor32Port = 1;  // a remote caller is on COM1
struct EmulationName {
  const char* name;
  bool graphics;
};
constexpr EmulationName kDoor32Emulations[] = {
    {"ASCII", false}, {"ANSI", true}, {"AVATAR", true}, {"RIP", true}};

constexpr size_t kComDigitIndex = 3;  // "COM1:": the port is the fourth character

// ---- the parts every reader shares -----------------------------------------------

static std::string Shown(const char* name) { return UpperStr(DoorSession.DropPath) + name; }

static std::string NotFound(const char* name) {
  return std::string(kBullet) + "ERROR: " + Shown(name) + " not found!";
}

static std::string CannotOpen(const char* name) {
  return std::string(kBullet) + "ERROR opening file:  " + Shown(name) + "!";
}

static std::string CannotRead(const char* name) {
  return std::string(kBullet) + "ERROR reading from file: " + Shown(name) + "!";
}

static int16_t Low16(int32_t n) { return static_cast<int16_t>(static_cast<uint16_t>(n)); }

static std::string Cut(const std::string& s) { return s.substr(0, kMaxFieldLength); }

// The COM-port rule: the fourth character as a digit, anything else 0. A line
// too short to have a fourth character ("", "1", "COM") names no port either:
// the call is local, rather than a port guessed from what is not there.
static int16_t ComPortOf(const std::string& line) {
  if (line.size() <= kComDigitIndex) return 0;
  char c = line[kComDigitIndex];
  return c >= '0' && c <= '9' ? static_cast<int16_t>(c - '0') : 0;
}

// Line readers. Each returns false once the file could not be read (a disk
// error, or a word that is no number where a number belongs); the value is
// then not given back, so the caller assigns nothing.
static bool Text(TextFile& file, std::string& line) {
  std::string read = TextReadField(file);
  if (file.error != kDosOk) return false;
  line = read;
  return true;
}

static bool Skip(TextFile& file, int lines) {
  for (int i = 0; i < lines; ++i) TextSkipLine(file);
  return file.error == kDosOk;
}

static bool Number(TextFile& file, int32_t& number) {
  int32_t read = 0;
  if (!TextReadNumber(file, read) || file.error != kDosOk) return false;
  number = read;
  return true;
}

static bool Number16(TextFile& file, int16_t& field) {
  int32_t n = 0;
  if (!Number(file, n)) return false;
  field = Low16(n);
  return true;
}

// ---- DOOR.SYS ------------------------------------------------------------------------

static bool ReadDoorSys(TextFile& file) {
  DoorSessionRecord& s = DoorSession;
  std::string line;
  int32_t n = 0;
  if (!Text(file, line)) return false;
  s.ComPort = ComPortOf(line);
  if (s.ComPort != 0) {
    if (!Number(file, n)) return false;
    s.BaudRate = n;
  } else {
    s.BaudRate = 0;  // a local call, whatever rate the board wrote
    if (!Skip(file, 1)) return false;
  }
  if (!Skip(file, 1) || !Number16(file, s.NodeNumber) || !Skip(file, 5)) return false;
  if (!Text(file, line)) return false;
  s.UserName = line;
  if (!Text(file, line)) return false;
  s.City = line;
  if (!Text(file, line)) return false;
  s.Phone = line;
  if (!Skip(file, 2) || !Number16(file, s.SecurityLevel) || !Skip(file, 3)) return false;
  if (!Number16(file, s.TimeAllowed) || !Text(file, line)) return false;
  s.GraphicsOn = line == "GR";
  if (!Skip(file, 15) || !Text(file, line)) return false;
  s.Alias = line;
  if (!Skip(file, 1) || !Text(file, line)) return false;
  if (line == "Y") s.ErrorCorrected = true;
  return true;
}

// ---- DORINFO1.DEF --------------------------------------------------------------------

static bool ReadDorinfo1Def(TextFile& file) {
  DoorSessionRecord& s = DoorSession;
  std::string line, first_name;
  int32_t n = 0;
  if (!Skip(file, 3) || !Text(file, line)) return false;
  s.ComPort = ComPortOf(line);
  if (!Number(file, n)) return false;  // "38400 BAUD,N,8,1": the rate is the first word
  s.BaudRate = n;
  if (!Skip(file, 1) || !Text(file, first_name) || !Text(file, line)) return false;
  s.UserName = Cut(first_name + " " + line);
  s.Alias = s.UserName;
  if (!Text(file, line)) return false;
  s.City = line;
  if (!Text(file, line)) return false;
  s.GraphicsOn = line == "1";
  return Number16(file, s.SecurityLevel) && Number16(file, s.TimeAllowed);
}

// ---- CALLINFO.BBS --------------------------------------------------------------------

// Line 2 as a whole: leading blanks, then an optionally signed decimal integer
// to the end of the line; anything else is code 0.
static int32_t SpeedCodeOf(const std::string& line) {
  int32_t code = 0;
  size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos || !ParseDecimal(line.substr(start), code)) return 0;
  return code;
}

static bool ReadCallinfoBbs(TextFile& file) {
  DoorSessionRecord& s = DoorSession;
  std::string line;
  if (!Text(file, line)) return false;
  s.UserName = line;
  s.Alias = s.UserName;
  if (!Text(file, line)) return false;
  int32_t code = SpeedCodeOf(line);
  for (const SpeedCode& speed : kCallinfoSpeeds)
    if (speed.code == code) s.BaudRate = speed.rate;
  if (!Text(file, line)) return false;
  s.City = line;
  if (!Number16(file, s.SecurityLevel) || !Number16(file, s.TimeAllowed) || !Text(file, line)) return false;
  s.GraphicsOn = line == "COLOR";
  if (!Skip(file, 10) || !Text(file, line)) return false;
  s.Phone = line;
  if (!Skip(file, 11) || !Text(file, line)) return false;
  s.ComPort = ComPortOf(line);
  if (!Skip(file, 3) || !Text(file, line)) return false;
  if (line != "Normal Connection") s.ErrorCorrected = true;
  return Skip(file, 1) && Number16(file, s.NodeNumber);
}

// ---- SFDOORS.DAT ---------------------------------------------------------------------

static bool ReadSfdoorsDat(TextFile& file) {
  DoorSessionRecord& s = DoorSession;
  std::string line;
  if (!Skip(file, 1) || !Text(file, line)) return false;
  s.UserName = line;
  s.Alias = s.UserName;
  if (!Skip(file, 2) || !Number(file, s.BaudRate)) return false;
  if (!Number16(file, s.ComPort) || !Number16(file, s.TimeAllowed)) return false;
  if (!Skip(file, 2) || !Text(file, line)) return false;  // line 9 is the board's directory
  s.GraphicsOn = line == "TRUE";
  if (!Number16(file, s.SecurityLevel) || !Skip(file, 9) || !Text(file, line)) return false;
  if (line == "TRUE") s.ErrorCorrected = true;
  return Skip(file, 2) && Number16(file, s.NodeNumber);
}

// ---- PCBOARD.SYS and USERS -----------------------------------------------------------

void TrimSpaces(std::string& s) {
  size_t front = 0;
  while (front < s.size() && s[front] == ' ') ++front;
  s.erase(0, front);
  while (!s.empty() && s.back() == ' ') s.pop_back();
}

static std::string FixedField(const uint8_t* record, size_t offset, size_t width) {
  std::string field(reinterpret_cast<const char*>(record + offset), width);
  TrimSpaces(field);
  return field;
}

static int16_t LittleEndian16(const uint8_t* record, size_t offset) {
  return static_cast<int16_t>(static_cast<uint16_t>(record[offset] | record[offset + 1] << 8));
}

// Reads exactly `size` bytes from the handle's position; false on an error or
// a file that ends first.
static bool ReadBlock(int handle, uint8_t* block, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    uint32_t got = 0;
    if (DosRead(handle, block + done, size - done, got) != kDosOk || got == 0) return false;
    done += got;
  }
  return true;
}

static bool ReadPcboardSysRecord(int handle, uint8_t* record) {
  bool read = ReadBlock(handle, record, kPcboardSysRecordSize);
  bool closed = DosClose(handle) == kDosOk;
  return read && closed;
}

static bool ReadUsersRecord(int handle, int16_t number, uint8_t* record) {
  int64_t position = 0;
  bool read =
      number >= 1 &&
      DosSeek(handle, int64_t{number - 1} * kUsersRecordSize, DosSeekFrom::kStart, position) == kDosOk &&
      ReadBlock(handle, record, kUsersRecordSize);
  bool closed = DosClose(handle) == kDosOk;
  return read && closed;
}

static void AssignPcboardFields(const uint8_t* pcb, const uint8_t* user) {
  DoorSessionRecord& s = DoorSession;
  s.ComPort = static_cast<int16_t>(pcb[kPcbComPort] - '0');
  s.ErrorCorrected = pcb[kPcbErrorCorrected] == '1';
  s.NodeNumber = pcb[kPcbNode];
  int32_t rate = 0;
  s.BaudRate = ParseDecimal(FixedField(pcb, kPcbConnectRate, kPcbConnectRateWidth), rate) ? rate : 0;
  s.UserName = FixedField(pcb, kPcbUserName, kPcbUserNameWidth);
  s.Alias = s.UserName;
  s.City = FixedField(user, kUsersCity, kUsersCityWidth);
  s.GraphicsOn = pcb[kPcbGraphics] == 'Y';
  s.SecurityLevel = user[kUsersSecurity];
  s.TimeAllowed = LittleEndian16(pcb, kPcbMinutesLeft);
  s.Phone = FixedField(user, kUsersPhone, kUsersPhoneWidth);
}

static std::string ReadPcboardSys() {
  const std::string& dir = DoorSession.DropPath;
  if (!FileExists(dir + "pcboard.sys")) return NotFound("PCBOARD.SYS");
  if (!FileExists(dir + "USERS")) return NotFound("USERS");

  int handle = -1;
  uint8_t pcb[kPcboardSysRecordSize];
  if (DosOpen(dir + "pcboard.sys", DosAccess::kRead, handle) != kDosOk) return CannotOpen("PCBOARD.SYS");
  if (!ReadPcboardSysRecord(handle, pcb)) return CannotRead("PCBOARD.SYS");

  uint8_t user[kUsersRecordSize];
  if (DosOpen(dir + "users", DosAccess::kRead, handle) != kDosOk) return CannotOpen("USERS");
  if (!ReadUsersRecord(handle, LittleEndian16(pcb, kPcbUserRecord), user)) return CannotRead("USERS");

  AssignPcboardFields(pcb, user);
  return "";
}

// ---- CHAIN.TXT -----------------------------------------------------------------------

// Line 16, the seconds left: a number by the number rule, or digits, a point
// and digits as the format's own definition writes it ("3600.00"); the
// fraction is dropped.
static bool Seconds(TextFile& file, int32_t& seconds) {
  std::string word = TextReadWord(file);
  if (file.error != kDosOk) return false;
  int32_t whole = 0;
  if (word.empty()) {
    seconds = 0;  // the end of the file
    return true;
  }
  size_t point = word.find('.');
  if (point != std::string::npos) {
    std::string fraction = word.substr(point + 1);
    bool digits = !fraction.empty() && fraction.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) return false;
    word.erase(point);
  }
  if (!ParseDecimal(word, whole)) return false;
  seconds = whole;
  return true;
}

static bool ReadChainTxt(TextFile& file) {
  DoorSessionRecord& s = DoorSession;
  std::string line;
  int32_t seconds = 0;
  if (!Skip(file, 1) || !Text(file, line)) return false;
  s.Alias = line;
  if (!Text(file, line)) return false;
  s.UserName = line;
  if (!Skip(file, 7) || !Number16(file, s.SecurityLevel) || !Skip(file, 2) || !Text(file, line)) return false;
  s.GraphicsOn = line == "1";
  if (!Skip(file, 1) || !Seconds(file, seconds)) return false;
  s.TimeAllowed = Low16(seconds / 60);
  if (!Skip(file, 3) || !Number(file, s.BaudRate)) return false;
  return Number16(file, s.ComPort);
}

// ---- TRIBBS.SYS ----------------------------------------------------------------------

static bool ReadTribbsSys(TextFile& file) {
  DoorSessionRecord& s = DoorSession;
  std::string line;
  if (!Skip(file, 1) || !Text(file, line)) return false;
  s.UserName = line;
  if (!Skip(file, 1) || !Number16(file, s.SecurityLevel) || !Skip(file, 1) || !Text(file, line)) return false;
  s.GraphicsOn = line == "Y";
  if (!Number16(file, s.TimeAllowed) || !Skip(file, 3)) return false;
  if (!Number16(file, s.NodeNumber) || !Number16(file, s.ComPort) || !Number(file, s.BaudRate)) return false;
  if (!Skip(file, 2) || !Text(file, line)) return false;
  if (line == "Y") s.ErrorCorrected = true;
  if (!Skip(file, 2) || !Text(file, line)) return false;
  s.Alias = line;
  return true;
}

// ---- DOOR32.SYS ----------------------------------------------------------------------
//
// Eleven lines, each field on its own line: a line missing, or a number that
// is none, is a file that cannot be read.

static bool OwnLine(TextFile& file, std::string& line) {
  if (TextAtEnd(file) || !Text(file, line)) return false;
  TrimSpaces(line);
  return true;
}

static bool OwnNumber(TextFile& file, int32_t& number) {
  std::string line;
  int32_t read = 0;
  if (!OwnLine(file, line) || !ParseDecimal(line, read)) return false;
  number = read;
  return true;
}

static bool OwnNumber16(TextFile& file, int16_t& field) {
  int32_t n = 0;
  if (!OwnNumber(file, n)) return false;
  field = Low16(n);
  return true;
}

static bool Door32Graphics(const std::string& line, bool& graphics) {
  int32_t code = 0;
  if (ParseDecimal(line, code)) {
    graphics = code != 0;
    return code >= 0;
  }
  for (const EmulationName& emulation : kDoor32Emulations)
    if (UpperStr(line) == emulation.name) {
      graphics = emulation.graphics;
      return true;
    }
  return false;
}

static bool ReadDoor32Sys(TextFile& file) {
  DoorSessionRecord& s = DoorSession;
  std::string line, real_name;
  int32_t comm_type = 0, rate = 0;
  if (!OwnNumber(file, comm_type) || !OwnNumber(file, Door32Handle) || !OwnNumber(file, rate)) return false;
  bool remote = comm_type == kDoor32Serial || comm_type == kDoor32Telnet;
  s.ComPort = remote ? kDoor32Port : 0;
  s.BaudRate = remote ? rate : 0;
  if (!OwnLine(file, line) || !OwnLine(file, line) || !OwnLine(file, real_name) || !OwnLine(file, line))
    return false;
  s.Alias = line.empty() ? real_name : line;
  s.UserName = real_name.empty() ? s.Alias : real_name;
  if (!OwnNumber16(file, s.SecurityLevel) || !OwnNumber16(file, s.TimeAllowed)) return false;
  if (!OwnLine(file, line) || !Door32Graphics(line, s.GraphicsOn)) return false;
  return OwnNumber16(file, s.NodeNumber);
}

// ---- the formats ----------------------------------------------------------------------

// A format by its BBS type. A text format's reader takes its lines into
// DoorSession, false once a line cannot be read; the file is tested under
// one name and opened under another, which differ only in case (DOS file
// names ignore it). PCBOARD.SYS reads two binary files in its own way.
struct DropFileFormat {
  const char* type;
  const char* shown_name;  // as the messages show it, after the upper-cased DropPath
  const char* exists_name;
  const char* open_name;
  const char* read_error;  // the message of a failed read: this, the name, then read_end
  const char* read_end;
  bool (*read_lines)(TextFile& file);
  std::string (*read_records)();  // "" or the start-up error
  size_t session_lines;           // a text format's lines up to the caller's name and time left
  size_t port_line;               // the line that says whether the call is local
  bool has_node;                  // the format names the node
};

static const char* const kReadingFrom = "ERROR reading from file: ";

static const DropFileFormat kDropFileFormats[] = {
    {"GAP", "DOOR.SYS", "door.sys", "door.sys", "ERROR: Could not read from file: ", "", ReadDoorSys, nullptr,
     19, 1, true},
    {"PCB", "PCBOARD.SYS", nullptr, nullptr, nullptr, nullptr, nullptr, ReadPcboardSys, 0, 0, true},
    {"SF", "SFDOORS.DAT", "sfdoors.dat", "sfdoors.dat", kReadingFrom, "!", ReadSfdoorsDat, nullptr, 7, 6,
     true},
    {"RBBS", "DORINFO1.DEF", "dorinfo1.def", "dorinfo1.def", kReadingFrom, "", ReadDorinfo1Def, nullptr, 12,
     4, false},
    {"WC", "CALLINFO.BBS", "callinfo.bbs", "callinfo.bbs", kReadingFrom, "!", ReadCallinfoBbs, nullptr, 5, 29,
     true},
    {"TRIBBS", "TRIBBS.SYS", "tribbs.sys", "TRIBBS.SYS", kReadingFrom, "!", ReadTribbsSys, nullptr, 7, 12,
     true},
    {"WWIV", "CHAIN.TXT", "CHAIN.TXT", "CHAIN.TXT", kReadingFrom, "!", ReadChainTxt, nullptr, 16, 21, false},
    {"DOOR32", "DOOR32.SYS", "door32.sys", "door32.sys", kReadingFrom, "!", ReadDoor32Sys, nullptr, 9, 1,
     true},
};

static const DropFileFormat* FormatOf(const std::string& type) {
  for (const DropFileFormat& format : kDropFileFormats)
    if (type == format.type) return &format;
  return nullptr;
}

// The file's lines from its start, counted up to `most`; `most` when the
// count cannot be made.
static size_t LinesUpTo(TextFile& file, size_t most) {
  if (DoorTextRewind(file) != kDosOk) return most;
  size_t lines = 0;
  std::string_view line;
  while (lines < most && DoorTextNextLine(file, line, kMaxFieldLength)) ++lines;
  return file.error == kDosOk ? lines : most;
}

static std::string CutShort(const char* name, size_t lines) {
  if (lines == 0) return std::string(kBullet) + "ERROR: " + Shown(name) + " is empty!";
  return std::string(kBullet) + "ERROR: " + Shown(name) + " was cut short at line " + std::to_string(lines) +
         "!";
}

// A text format: found, opened, read, and closed whatever happened; a failed
// read or close gives the read message. A file that opens exists: the test
// under its other name is made only when the open fails, to tell a missing
// file from one that cannot be opened.
static std::string ReadTextFormat(const DropFileFormat& format) {
  TextFile file;
  if (DoorTextOpen(file, DoorSession.DropPath + format.open_name) != kDosOk) {
    if (!FileExists(DoorSession.DropPath + format.exists_name)) return NotFound(format.shown_name);
    return CannotOpen(format.shown_name);
  }
  bool read = format.read_lines(file);
  // A file that ends before the caller's name and time left was cut (a
  // board's raw password hash on DOOR.SYS line 14 may hold a Ctrl-Z): read
  // as it stands it would be a session of no minutes for nobody. A file that
  // says the call is local may stop after that line: one line, COM0:, is
  // what the sysop's maintenance run is given.
  size_t lines = LinesUpTo(file, format.session_lines);
  bool local = read && DoorSession.ComPort == 0 && lines >= format.port_line;
  bool closed = DoorTextClose(file) == kDosOk;
  if (lines < format.session_lines && !local) return CutShort(format.shown_name, lines);
  if (read && closed) return "";
  return std::string(kBullet) + format.read_error + Shown(format.shown_name) + format.read_end;
}

std::string TryReadDropFile(const std::string& type) {
  Door32Handle = -1;
  const DropFileFormat* format = FormatOf(type);
  if (!format) return std::string(kBullet) + "Error in configuration--invalid BBS type '" + type + "'!";
  return format->read_records ? format->read_records() : ReadTextFormat(*format);
}

// The node the board passed and the one its file names must agree: a copy
// of a configuration left pointing at another node's directory would read
// that node's caller. A format without a node, or a node of 0, takes the
// board's.
static void CheckNode(const DropFileFormat& format) {
  int node = PcNode();
  if (node == 0) return;
  if (format.has_node && DoorSession.NodeNumber != 0 && DoorSession.NodeNumber != node)
    DoorStartupError(std::string(kBullet) + "ERROR: " + Shown(format.shown_name) + " is for node " +
                     std::to_string(DoorSession.NodeNumber) + ", but DOORPC_NODE is " + std::to_string(node) +
                     "!");
  DoorSession.NodeNumber = static_cast<int16_t>(node);
}

void ReadDropFile(const std::string& type) {
  std::string message = TryReadDropFile(type);
  if (!message.empty()) DoorStartupError(message);
  CheckNode(*FormatOf(type));
  // The caller's socket as the board handed it: the port's line, unless the
  // sysop wired the port otherwise. Whether it speaks telnet is the setting's.
  // A handle that is none of the caller's would leave the caller before a
  // screen nobody sees, or the door on a line that ends at once.
  if (type != "DOOR32" || DoorSession.ComPort == 0) return;
  std::string unfit = PcHandOverLine(DoorSession.ComPort, Door32Handle);
  if (!unfit.empty())
    DoorStartupError(std::string(kBullet) + "ERROR: " + Shown("DOOR32.SYS") + " names handle " +
                     std::to_string(Door32Handle) + " for the caller, which is " + unfit + "!");
}
