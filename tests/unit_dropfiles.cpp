// The drop-file readers on files as boards write them, in a scratch directory
// that stands for the board's node directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "doorkit/kit.h"
#include "doorkit/testing.h"
#include "platform/bus.h"
#include "platform/dos.h"
#include "platform/pc_start.h"
#include "platform/testing.h"
#include "platform/video.h"

namespace {

// ---- the formats -------------------------------------------------------------------

struct Format {
  const char* name;  // as the messages show it
  const char* type;  // the BBS type that chooses it
  std::string try_read() const { return TryReadDropFile(type); }
  void read() const { ReadDropFile(type); }
};

const Format kDoorSys{"DOOR.SYS", "GAP"};
const Format kDorinfo{"DORINFO1.DEF", "RBBS"};
const Format kCallinfo{"CALLINFO.BBS", "WC"};
const Format kSfdoors{"SFDOORS.DAT", "SF"};
const Format kPcboard{"PCBOARD.SYS", "PCB"};
const Format kChain{"CHAIN.TXT", "WWIV"};
const Format kTribbs{"TRIBBS.SYS", "TRIBBS"};
const Format kDoor32{"DOOR32.SYS", "DOOR32"};
const Format* const kTextFormats[] = {&kDoorSys, &kDorinfo, &kCallinfo, &kSfdoors,
                                      &kChain,   &kTribbs,  &kDoor32};

// The fields a reader may set, as one line, so a case compares all of them at once.
std::string Fields() {
  const DoorSessionRecord& s = DoorSession;
  std::ostringstream o;
  o << "com=" << s.ComPort << " baud=" << s.BaudRate << " node=" << s.NodeNumber << " sec=" << s.SecurityLevel
    << " time=" << s.TimeAllowed << " gr=" << s.GraphicsOn << " ec=" << s.ErrorCorrected << " name=["
    << s.UserName << "] alias=[" << s.Alias << "] city=[" << s.City << "] phone=[" << s.Phone << "]";
  return o.str();
}

const std::string kUntouched =
    "com=0 baud=0 node=1 sec=0 time=60 gr=1 ec=0 name=[] alias=[] city=[] phone=[]";

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(SOURCE_DIR) + "/tests/fixtures/dropfiles/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines, const std::string& eol) {
  std::string text;
  for (const std::string& line : lines) text += line + eol;
  return text;
}

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// ---- the scratch node directory ----------------------------------------------------

class DropFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/unit_drop_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    DosResetForTest();
    DoorSession = DoorSessionRecord();
    DoorSession.DropPath = dir_ + "\\";  // as start-up leaves a Linux directory
  }
  void TearDown() override {
    DosResetForTest();
    std::filesystem::remove_all(dir_);
  }

  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  void Reset() {
    std::string drop = DoorSession.DropPath;
    DoorSession = DoorSessionRecord();
    DoorSession.DropPath = drop;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
  }
  // The messages show the directory as configured, upper-cased, then the name.
  std::string P() const { return Upper(DoorSession.DropPath); }

  std::string dir_;
};

// ---- the files as boards write them ---------------------------------------------------

struct BoardFile {
  const char* fixture;
  const char* written_as;  // the name, in the case the board wrote it
  const Format* format;
  const char* fields;
};

const BoardFile kBoardFiles[] = {
    {"door52.sys", "DOOR.SYS", &kDoorSys,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=1 name=[Jane Doe] alias=[Jane] city=[Anytown, CA] "
     "phone=[555-555-1212]"},
    {"door31.sys", "door.sys", &kDoorSys,  // 31 lines and 21 empty ones: no alias, no error correction
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Doe] alias=[] city=[Anytown, CA] "
     "phone=[555-555-1212]"},
    {"door_local.sys", "Door.Sys", &kDoorSys,  // COM0: is local whatever rate line 2 holds
     "com=0 baud=0 node=3 sec=50 time=45 gr=1 ec=1 name=[Jane Doe] alias=[Jane] city=[Anytown, CA] "
     "phone=[555-555-1212]"},
    {"dorinfo1.def", "DORINFO1.DEF", &kDorinfo,
     "com=1 baud=38400 node=1 sec=50 time=45 gr=1 ec=0 name=[JANE DOE] alias=[JANE DOE] city=[ANYTOWN, CA] "
     "phone=[]"},
    {"dorinfo1_bare.def", "dorinfo1.def", &kDorinfo,  // a bare rate; graphics 2 is no "1"
     "com=1 baud=57600 node=1 sec=50 time=546 gr=0 ec=0 name=[Jane Doe] alias=[Jane Doe] city=[Somewhere] "
     "phone=[]"},
    {"callinfo.bbs", "CALLINFO.BBS", &kCallinfo,  // speed code 6 is no code of the format: a local rate
     "com=1 baud=0 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Doe] alias=[Jane Doe] city=[Anytown, CA] "
     "phone=[555-555-1212]"},
    {"sfdoors.dat", "Sfdoors.Dat", &kSfdoors,  // line 9 is the board's directory
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Doe] alias=[Jane Doe] city=[] phone=[]"},
    {"chain_wwiv.txt", "CHAIN.TXT", &kChain,  // seconds left "    2700.00"
     "com=1 baud=38400 node=1 sec=50 time=45 gr=1 ec=0 name=[Jane Q Public] alias=[Jane] city=[] phone=[]"},
    {"chain_sb.txt", "chain.txt", &kChain,  // 30 lines, seconds as an integer
     "com=1 baud=38400 node=1 sec=50 time=45 gr=1 ec=0 name=[JANE Q PUBLIC] alias=[JANE] city=[] phone=[]"},
    {"tribbs.sys", "TRIBBS.SYS", &kTribbs,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=1 name=[Jane Doe] alias=[Jane] city=[] phone=[]"},
    {"tribbs.sys", "tribbs.sys", &kTribbs,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=1 name=[Jane Doe] alias=[Jane] city=[] phone=[]"},
    {"door32.sys", "door32.sys", &kDoor32,  // the real name, the alias apart
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Q Public] alias=[Jane Doe] city=[] "
     "phone=[]"},
    {"door32.sys", "DOOR32.SYS", &kDoor32,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Q Public] alias=[Jane Doe] city=[] "
     "phone=[]"},
};

TEST_F(DropFiles, ReadsEachFileAsBoardsWriteIt) {
  for (const BoardFile& file : kBoardFiles) {
    for (const char* eol : {"\n", "\r\n", "\r"}) {
      Reset();
      Put(file.written_as, JoinLines(SplitLines(Fixture(file.fixture)), eol));
      std::string message = file.format->try_read();
      SCOPED_TRACE(std::string(file.fixture) + " as " + file.written_as +
                   (eol[0] == '\n' ? " LF" : " CR..."));
      EXPECT_EQ(message, "");
      EXPECT_EQ(Fields(), file.fields);
    }
  }
}

// ---- single lines changed ----------------------------------------------------------

struct Edit {
  int line;  // 1-based; a line past the end is added, with empty lines before it
  std::string text;
};

struct EditedFile {
  const char* what;
  const char* fixture;
  const Format* format;
  std::vector<Edit> edits;
  int keep_lines;  // 0: all
  std::string fields;
  bool fails;  // with the format's read message
};

const std::string k255x(255, 'x');

const EditedFile kEditedFiles[] = {
    // DOOR.SYS
    {"COM2: and a rate",
     "door52.sys",
     &kDoorSys,
     {{1, "COM2:"}, {2, "19200"}},
     0,
     "com=2 baud=19200 node=3 sec=50 time=45 gr=1 ec=1 name=[Jane Doe] alias=[Jane] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"COM1 without its colon",
     "door52.sys",
     &kDoorSys,
     {{1, "COM1"}},
     0,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=1 name=[Jane Doe] alias=[Jane] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"COM5: names a port the door has not",
     "door52.sys",
     &kDoorSys,
     {{1, "COM5:"}},
     0,
     "com=5 baud=38400 node=3 sec=50 time=45 gr=1 ec=1 name=[Jane Doe] alias=[Jane] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"a letter as the port",
     "door52.sys",
     &kDoorSys,
     {{1, "COMX:"}},
     0,
     "com=0 baud=0 node=3 sec=50 time=45 gr=1 ec=1 name=[Jane Doe] alias=[Jane] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"COM line of three characters: local",
     "door52.sys",
     &kDoorSys,
     {{1, "COM"}},
     0,
     "com=0 baud=0 node=3 sec=50 time=45 gr=1 ec=1 name=[Jane Doe] alias=[Jane] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"COM line of one digit: local",
     "door52.sys",
     &kDoorSys,
     {{1, "1"}},
     0,
     "com=0 baud=0 node=3 sec=50 time=45 gr=1 ec=1 name=[Jane Doe] alias=[Jane] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"empty COM line: local",
     "door52.sys",
     &kDoorSys,
     {{1, ""}},
     0,
     "com=0 baud=0 node=3 sec=50 time=45 gr=1 ec=1 name=[Jane Doe] alias=[Jane] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"NG, gr and GR with a blank are no graphics",
     "door52.sys",
     &kDoorSys,
     {{20, "GR "}},
     0,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=0 ec=1 name=[Jane Doe] alias=[Jane] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"line 38 N",
     "door52.sys",
     &kDoorSys,
     {{38, "N"}},
     0,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Doe] alias=[Jane] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"only 20 lines",
     "door52.sys",
     &kDoorSys,
     {},
     20,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Doe] alias=[] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"a Ctrl-Z ends the file",
     "door52.sys",
     &kDoorSys,
     {{20,
       "\x1A"
       "GR"}},
     0,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=0 ec=0 name=[Jane Doe] alias=[] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"16-bit fields keep the low 16 bits",
     "door52.sys",
     &kDoorSys,
     {{4, "-1"}, {19, "70000"}},
     0,
     "com=1 baud=38400 node=-1 sec=50 time=4464 gr=1 ec=1 name=[Jane Doe] alias=[Jane] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"a name of 100 000 bytes is cut to 255",
     "door52.sys",
     &kDoorSys,
     {{10, std::string(100000, 'x')}},
     0,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=1 name=[" + k255x +
         "] alias=[Jane] city=[Anytown, CA] phone=[555-555-1212]",
     false},
    // Line 2 empty: the rate comes from line 3 and every later field one line further
    // down, until line 20's "GR" stands where the minutes belong.
    {"empty rate line while a port is named",
     "door52.sys",
     &kDoorSys,
     {{2, ""}},
     0,
     "com=1 baud=8 node=-27136 sec=123 time=60 gr=1 ec=0 name=[Anytown, CA] alias=[] city=[555-555-1212] "
     "phone=[555-555-1213]",
     true},
    {"letters as the security level: nothing after it",
     "door52.sys",
     &kDoorSys,
     {{15, "fifty"}},
     0,
     "com=1 baud=38400 node=3 sec=0 time=60 gr=1 ec=0 name=[Jane Doe] alias=[] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     true},
    {"a number of 100 000 digits",
     "door52.sys",
     &kDoorSys,
     {{15, std::string(100000, '9')}},
     0,
     "com=1 baud=38400 node=3 sec=0 time=60 gr=1 ec=0 name=[Jane Doe] alias=[] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     true},
    // DORINFO1.DEF
    {"rate and comma without a blank",
     "dorinfo1.def",
     &kDorinfo,
     {{5, "38400,N,8,1"}},
     0,
     "com=1 baud=0 node=1 sec=0 time=60 gr=1 ec=0 name=[] alias=[] city=[] phone=[]",
     true},
    {"local: COM0 and 0 BAUD",
     "dorinfo1.def",
     &kDorinfo,
     {{4, "COM0"}, {5, "0 BAUD,N,8,1"}},
     0,
     "com=0 baud=0 node=1 sec=50 time=45 gr=1 ec=0 name=[JANE DOE] alias=[JANE DOE] city=[ANYTOWN, CA] "
     "phone=[]",
     false},
    {"empty last name",
     "dorinfo1.def",
     &kDorinfo,
     {{8, ""}},
     0,
     "com=1 baud=38400 node=1 sec=50 time=45 gr=1 ec=0 name=[JANE ] alias=[JANE ] city=[ANYTOWN, CA] "
     "phone=[]",
     false},
    {"graphics 2",
     "dorinfo1.def",
     &kDorinfo,
     {{10, "2"}},
     0,
     "com=1 baud=38400 node=1 sec=50 time=45 gr=0 ec=0 name=[JANE DOE] alias=[JANE DOE] city=[ANYTOWN, CA] "
     "phone=[]",
     false},
    {"first and last name of 255 each are cut to 255",
     "dorinfo1.def",
     &kDorinfo,
     {{7, std::string(300, 'x')}, {8, "DOE"}},
     0,
     "com=1 baud=38400 node=1 sec=50 time=45 gr=1 ec=0 name=[" + k255x + "] alias=[" + k255x +
         "] city=[ANYTOWN, CA] phone=[]",
     false},
    // CALLINFO.BBS: the speed codes
    {"code 0", "callinfo.bbs", &kCallinfo, {{2, "0"}}, 0, "", false},
    {"code 1", "callinfo.bbs", &kCallinfo, {{2, "1"}}, 0, "", false},
    {"code 2", "callinfo.bbs", &kCallinfo, {{2, "2"}}, 0, "", false},
    {"code 3", "callinfo.bbs", &kCallinfo, {{2, "3"}}, 0, "", false},
    {"code 4 after blanks", "callinfo.bbs", &kCallinfo, {{2, "  4"}}, 0, "", false},
    {"code 5: local", "callinfo.bbs", &kCallinfo, {{2, "5"}}, 0, "", false},
    {"code 7", "callinfo.bbs", &kCallinfo, {{2, "7"}}, 0, "", false},
    {"letters", "callinfo.bbs", &kCallinfo, {{2, "FAST"}}, 0, "", false},
    {"code 4 with a blank after it", "callinfo.bbs", &kCallinfo, {{2, "4 "}}, 0, "", false},
    {"shorter than 33 lines: error-correcting",
     "callinfo.bbs",
     &kCallinfo,
     {},
     32,
     "com=1 baud=0 node=0 sec=50 time=45 gr=1 ec=1 name=[Jane Doe] alias=[Jane Doe] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"Normal Connection with a blank after it",
     "callinfo.bbs",
     &kCallinfo,
     {{33, "Normal Connection "}},
     0,
     "com=1 baud=0 node=3 sec=50 time=45 gr=1 ec=1 name=[Jane Doe] alias=[Jane Doe] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"MONO",
     "callinfo.bbs",
     &kCallinfo,
     {{6, "MONO"}},
     0,
     "com=1 baud=0 node=3 sec=50 time=45 gr=0 ec=0 name=[Jane Doe] alias=[Jane Doe] city=[Anytown, CA] "
     "phone=[555-555-1212]",
     false},
    {"letters as the minutes",
     "callinfo.bbs",
     &kCallinfo,
     {{5, "lots"}},
     0,
     "com=0 baud=0 node=1 sec=50 time=60 gr=1 ec=0 name=[Jane Doe] alias=[Jane Doe] city=[Anytown, CA] "
     "phone=[]",
     true},
    // SFDOORS.DAT
    {"port 2",
     "sfdoors.dat",
     &kSfdoors,
     {{6, "2"}},
     0,
     "com=2 baud=38400 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Doe] alias=[Jane Doe] city=[] phone=[]",
     false},
    {"error-correcting TRUE, no ANSI",
     "sfdoors.dat",
     &kSfdoors,
     {{10, "FALSE"}, {21, "TRUE"}},
     0,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=0 ec=1 name=[Jane Doe] alias=[Jane Doe] city=[] phone=[]",
     false},
    {"letters as the minutes",
     "sfdoors.dat",
     &kSfdoors,
     {{7, "x"}},
     0,
     "com=1 baud=38400 node=1 sec=0 time=60 gr=1 ec=0 name=[Jane Doe] alias=[Jane Doe] city=[] phone=[]",
     true},
    // CHAIN.TXT: the seconds left
    {"3600 seconds",
     "chain_sb.txt",
     &kChain,
     {{16, "3600"}},
     0,
     "com=1 baud=38400 node=1 sec=50 time=60 gr=1 ec=0 name=[JANE Q PUBLIC] alias=[JANE] city=[] phone=[]",
     false},
    {"59 seconds",
     "chain_sb.txt",
     &kChain,
     {{16, "59"}},
     0,
     "com=1 baud=38400 node=1 sec=50 time=0 gr=1 ec=0 name=[JANE Q PUBLIC] alias=[JANE] city=[] phone=[]",
     false},
    {"3600.00 seconds",
     "chain_wwiv.txt",
     &kChain,
     {{16, "    3600.00"}},
     0,
     "com=1 baud=38400 node=1 sec=50 time=60 gr=1 ec=0 name=[Jane Q Public] alias=[Jane] city=[] phone=[]",
     false},
    {"119.99 seconds",
     "chain_wwiv.txt",
     &kChain,
     {{16, "119.99"}},
     0,
     "com=1 baud=38400 node=1 sec=50 time=1 gr=1 ec=0 name=[Jane Q Public] alias=[Jane] city=[] phone=[]",
     false},
    {"2225.78 seconds",
     "chain_wwiv.txt",
     &kChain,
     {{16, "2225.78"}},
     0,
     "com=1 baud=38400 node=1 sec=50 time=37 gr=1 ec=0 name=[Jane Q Public] alias=[Jane] city=[] phone=[]",
     false},
    {"a point without digits after it",
     "chain_wwiv.txt",
     &kChain,
     {{16, "3600."}},
     0,
     "com=0 baud=0 node=1 sec=50 time=60 gr=1 ec=0 name=[Jane Q Public] alias=[Jane] city=[] phone=[]",
     true},
    {"a point without digits before it",
     "chain_wwiv.txt",
     &kChain,
     {{16, ".50"}},
     0,
     "com=0 baud=0 node=1 sec=50 time=60 gr=1 ec=0 name=[Jane Q Public] alias=[Jane] city=[] phone=[]",
     true},
    {"two points",
     "chain_wwiv.txt",
     &kChain,
     {{16, "1.2.3"}},
     0,
     "com=0 baud=0 node=1 sec=50 time=60 gr=1 ec=0 name=[Jane Q Public] alias=[Jane] city=[] phone=[]",
     true},
    {"no ANSI",
     "chain_wwiv.txt",
     &kChain,
     {{14, "0"}},
     0,
     "com=1 baud=38400 node=1 sec=50 time=45 gr=0 ec=0 name=[Jane Q Public] alias=[Jane] city=[] phone=[]",
     false},
    {"KB for a local rate is no number",
     "chain_wwiv.txt",
     &kChain,
     {{20, "KB"}},
     0,
     "com=0 baud=0 node=1 sec=50 time=45 gr=1 ec=0 name=[Jane Q Public] alias=[Jane] city=[] phone=[]",
     true},
    // DOOR32.SYS: comm types, names, emulations as boards write them
    {"comm type 0: local, whatever the rate",
     "door32.sys",
     &kDoor32,
     {{1, "0"}, {2, "-1"}},
     0,
     "com=0 baud=0 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Q Public] alias=[Jane Doe] city=[] phone=[]",
     false},
    {"comm type 1: serial, on COM1",
     "door32.sys",
     &kDoor32,
     {{1, "1"}, {3, "19200"}},
     0,
     "com=1 baud=19200 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Q Public] alias=[Jane Doe] city=[] "
     "phone=[]",
     false},
    {"no real name: the alias",
     "door32.sys",
     &kDoor32,
     {{6, ""}},
     0,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Doe] alias=[Jane Doe] city=[] phone=[]",
     false},
    {"no alias: the real name",
     "door32.sys",
     &kDoor32,
     {{7, ""}},
     0,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Q Public] alias=[Jane Q Public] city=[] "
     "phone=[]",
     false},
    {"emulation 0: no graphics",
     "door32.sys",
     &kDoor32,
     {{10, "0"}},
     0,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=0 ec=0 name=[Jane Q Public] alias=[Jane Doe] city=[] "
     "phone=[]",
     false},
    {"emulation 4 with blanks round it",
     "door32.sys",
     &kDoor32,
     {{10, " 4 "}},
     0,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Q Public] alias=[Jane Doe] city=[] "
     "phone=[]",
     false},
    {"emulation as a word: ASCII",
     "door32.sys",
     &kDoor32,
     {{10, "ASCII"}},
     0,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=0 ec=0 name=[Jane Q Public] alias=[Jane Doe] city=[] "
     "phone=[]",
     false},
    {"emulation as a word: ANSI",
     "door32.sys",
     &kDoor32,
     {{10, "ANSI"}},
     0,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Q Public] alias=[Jane Doe] city=[] "
     "phone=[]",
     false},
    {"an emulation that is none",
     "door32.sys",
     &kDoor32,
     {{10, "COLOUR"}},
     0,
     "com=1 baud=38400 node=1 sec=50 time=45 gr=1 ec=0 name=[Jane Q Public] alias=[Jane Doe] city=[] "
     "phone=[]",
     true},
    {"letters as the handle", "door32.sys", &kDoor32, {{2, "seven"}}, 0, kUntouched, true},
    {"an empty line where the rate belongs", "door32.sys", &kDoor32, {{3, ""}}, 0, kUntouched, true},
    {"letters as the minutes",
     "door32.sys",
     &kDoor32,
     {{9, "lots"}},
     0,
     "com=1 baud=38400 node=1 sec=50 time=60 gr=1 ec=0 name=[Jane Q Public] alias=[Jane Doe] city=[] "
     "phone=[]",
     true},
    {"the node's line missing",
     "door32.sys",
     &kDoor32,
     {},
     10,
     "com=1 baud=38400 node=1 sec=50 time=45 gr=1 ec=0 name=[Jane Q Public] alias=[Jane Doe] city=[] "
     "phone=[]",
     true},
    // TRIBBS.SYS
    {"no ANSI, no line 16",
     "tribbs.sys",
     &kTribbs,
     {{6, "N"}},
     15,
     "com=1 baud=38400 node=3 sec=50 time=45 gr=0 ec=0 name=[Jane Doe] alias=[] city=[] phone=[]",
     false},
    {"letters as the rate",
     "tribbs.sys",
     &kTribbs,
     {{13, "fast"}},
     0,
     "com=1 baud=0 node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Doe] alias=[] city=[] phone=[]",
     true},
};

// Speed codes: everything but the rate is as the fixture says.
std::string CallinfoWithRate(int32_t rate) {
  return "com=1 baud=" + std::to_string(rate) +
         " node=3 sec=50 time=45 gr=1 ec=0 name=[Jane Doe] alias=[Jane Doe] city=[Anytown, CA] "
         "phone=[555-555-1212]";
}

std::string ReadMessage(const Format& format, const std::string& p) {
  std::string bullet = "\xFE ";
  if (&format == &kDoorSys) return bullet + "ERROR: Could not read from file: " + p + "DOOR.SYS";
  if (&format == &kDorinfo) return bullet + "ERROR reading from file: " + p + "DORINFO1.DEF";
  return bullet + "ERROR reading from file: " + p + format.name + "!";
}

TEST_F(DropFiles, ReadsEachLineByItsRule) {
  const std::map<std::string, int32_t> speed_codes = {
      {"code 0", 2400},
      {"code 1", 300},
      {"code 2", 1200},
      {"code 3", 9600},
      {"code 4 after blanks", 19200},
      {"code 5: local", 0},
      {"code 7", 0},
      {"letters", 2400},
      {"code 4 with a blank after it", 2400},
  };
  for (const EditedFile& file : kEditedFiles) {
    Reset();
    std::vector<std::string> lines = SplitLines(Fixture(file.fixture));
    if (file.keep_lines) lines.resize(file.keep_lines);
    for (const Edit& edit : file.edits) {
      if (edit.line > static_cast<int>(lines.size())) lines.resize(edit.line);
      lines[edit.line - 1] = edit.text;
    }
    Put(Upper(file.format->name), JoinLines(lines, "\r\n"));
    SCOPED_TRACE(std::string(file.format->name) + ": " + file.what);
    std::string message = file.format->try_read();
    EXPECT_EQ(message, file.fails ? ReadMessage(*file.format, P()) : "");
    auto code = speed_codes.find(file.what);
    EXPECT_EQ(Fields(), code != speed_codes.end() ? CallinfoWithRate(code->second) : file.fields);
  }
}

// ---- empty and missing files ---------------------------------------------------------

// A file that ends before the caller's name and time left is no session of
// no minutes: the start ends with a message naming the line where it ends.
// One that says the call is local may stop after that line.
TEST_F(DropFiles, FileCutBeforeTheNameAndTimeEndsTheStart) {
  struct Case {
    const char* what;
    const char* fixture;
    const Format* format;
    std::vector<Edit> edits;
    int keep_lines;  // 0: all
    int cut_at;      // 0: read whole
  };
  const Case cases[] = {
      {"a Ctrl-Z in the password on line 14",
       "door52.sys",
       &kDoorSys,
       {{14,
         ""
         "e"}},
       0,
       14},
      {"DOOR.SYS of 18 lines", "door52.sys", &kDoorSys, {}, 18, 18},
      {"DOOR.SYS of 19 lines", "door52.sys", &kDoorSys, {}, 19, 0},
      {"one line, COM0:", "door52.sys", &kDoorSys, {{1, "COM0:"}}, 1, 0},
      {"one line, COM1:", "door52.sys", &kDoorSys, {}, 1, 1},
      {"DORINFO1.DEF without the minutes", "dorinfo1.def", &kDorinfo, {}, 11, 11},
      {"CALLINFO.BBS without the minutes", "callinfo.bbs", &kCallinfo, {}, 4, 4},
      {"SFDOORS.DAT without the minutes", "sfdoors.dat", &kSfdoors, {}, 6, 6},
      {"CHAIN.TXT without the seconds", "chain_wwiv.txt", &kChain, {}, 15, 15},
      {"TRIBBS.SYS without the minutes", "tribbs.sys", &kTribbs, {}, 6, 6},
      {"only the comm type", "door32.sys", &kDoor32, {}, 1, 1},
      {"DOOR32.SYS of 8 lines, local", "door32.sys", &kDoor32, {{1, "0"}}, 8, 8},
  };
  for (const Case& c : cases) {
    Reset();
    std::vector<std::string> lines = SplitLines(Fixture(c.fixture));
    if (c.keep_lines) lines.resize(c.keep_lines);
    for (const Edit& edit : c.edits) lines[edit.line - 1] = edit.text;
    Put(Upper(c.format->name), JoinLines(lines, "\r\n"));
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.format->try_read(), c.cut_at == 0
                                        ? ""
                                        : "\xFE ERROR: " + P() + c.format->name + " was cut short at line " +
                                              std::to_string(c.cut_at) + "!");
  }
}

TEST_F(DropFiles, EmptyFileIsNoSession) {
  for (const Format* format : kTextFormats) {
    Reset();
    Put(format->name, "");
    EXPECT_EQ(format->try_read(), "\xFE ERROR: " + P() + format->name + " is empty!") << format->name;
  }
}

TEST_F(DropFiles, MissingFileOrDirectoryOfItsNameIsNotFound) {
  for (const Format* format :
       {&kDoorSys, &kDorinfo, &kCallinfo, &kSfdoors, &kPcboard, &kChain, &kTribbs, &kDoor32}) {
    for (bool as_directory : {false, true}) {
      Reset();
      if (as_directory) std::filesystem::create_directory(dir_ + "/" + format->name);
      EXPECT_EQ(format->try_read(), "\xFE ERROR: " + P() + format->name + " not found!") << format->name;
      EXPECT_EQ(Fields(), kUntouched);
    }
  }
}

// The existence test and the open use names that differ in case; when both
// exist and the one opened is no file, the open message shows.
TEST_F(DropFiles, OpenFailureAfterTheFileWasFound) {
  Put("tribbs.sys", Fixture("tribbs.sys"));
  std::filesystem::create_directory(dir_ + "/TRIBBS.SYS");
  EXPECT_EQ(kTribbs.try_read(), "\xFE ERROR opening file:  " + P() + "TRIBBS.SYS!");
  EXPECT_EQ(Fields(), kUntouched);
}

TEST_F(DropFiles, DropPathAsLinuxOrDosDirectory) {
  std::string dos_dir = "C:" + dir_;
  for (char& c : dos_dir)
    if (c == '/') c = '\\';
  for (const std::string& drop : {dir_ + "\\", dir_ + "/\\", dos_dir + "\\", Upper(dos_dir) + "\\"}) {
    Reset();
    DoorSession.DropPath = drop;
    Put("Door.Sys", Fixture("door52.sys"));
    EXPECT_EQ(kDoorSys.try_read(), "") << drop;
    EXPECT_EQ(DoorSession.UserName, "Jane Doe") << drop;
  }
  DoorSession.DropPath = dos_dir + "\\nowhere\\";
  EXPECT_EQ(kDoorSys.try_read(), "\xFE ERROR: " + Upper(dos_dir) + "\\NOWHERE\\DOOR.SYS not found!");
}

// Bytes of every value, long lines, no line ends: a reader ends with its
// message, the one of a file cut short, or without, never worse.
TEST_F(DropFiles, BinaryBytesNeverCrash) {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
  const std::string inputs[] = {all_bytes + all_bytes, std::string(100000, '\0'), std::string(100000, '\r'),
                                std::string(100000, ' ') + "1", "\xFF\xFE\n\x00\x01\n-\n+\n"};
  for (const Format* format : kTextFormats)
    for (const std::string& input : inputs) {
      Reset();
      Put(format->name, input);
      std::string message = format->try_read();
      bool cut = message.rfind("\xFE ERROR: " + P() + format->name + " was cut short at line ", 0) == 0;
      EXPECT_TRUE(message.empty() || message == ReadMessage(*format, P()) || cut)
          << format->name << ": " << message;
    }
}

// ---- PCBOARD.SYS and USERS ---------------------------------------------------------

void Poke(std::string& record, size_t offset, const std::string& bytes) {
  record.replace(offset, bytes.size(), bytes);
}

std::string Padded(const std::string& s, size_t width) {
  return (s + std::string(width, ' ')).substr(0, width);
}

std::string Word16(int value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// PCBOARD.SYS as a board of today writes it: 144 bytes, blank-filled, the
// connect-rate field holding the connection's name cut to five letters.
std::string BoardPcboardSys(int user_record) {
  std::string pcb(144, ' ');
  Poke(pcb, 0, "-1 0 0 0 -1YA38400Telne");
  Poke(pcb, 23, Word16(user_record));
  Poke(pcb, 25, Padded("Jane", 15) + Padded("SECRET", 12));
  Poke(pcb, 52, Word16(855) + Word16(-3) + "14:15" + Word16(60) + Word16(100));
  Poke(pcb, 84,
       Padded("Jane Doe", 25) + Word16(45) +
           "\x03"
           "00:00 0 0");
  Poke(pcb, 121, std::string(4, '\0') + "1 " + std::string(1, '\0') + "\x01");
  Poke(pcb, 129, std::string(4, '\0') + "YN" + std::string(9, '\0'));
  return pcb;
}

std::string UsersRecord(const std::string& name, const std::string& city, const std::string& phone,
                        int level) {
  std::string user(400, ' ');
  Poke(user, 0, Padded(name, 25) + Padded(city, 24) + Padded("SECRET", 12) + Padded(phone, 13));
  Poke(user, 107, std::string(1, static_cast<char>(level)));
  return user;
}

std::string BoardUsers() {
  return UsersRecord("Joe Sysop", "Sysopville", "555-000-0000", 110) +
         UsersRecord("Jane Doe", "Anytown, CA", "555-555-1212", 50) +
         UsersRecord("Other User", "Elsewhere", "555-999-9999", 20);
}

TEST_F(DropFiles, PcboardSysWithItsUsersRecord) {
  struct Case {
    const char* what;
    std::string pcb;
    std::string users;
    std::string fields;
    std::string message;  // "" for none; "PCBOARD.SYS" or "USERS" for their read message
  };
  const std::string jane = "name=[Jane Doe] alias=[Jane Doe] city=[Anytown, CA] phone=[555-555-1212]";
  auto with = [](std::string pcb, size_t offset, const std::string& bytes) {
    Poke(pcb, offset, bytes);
    return pcb;
  };
  const std::string board = BoardPcboardSys(2);
  const Case cases[] = {
      {"as a board writes it: the connection's name is no rate", board, BoardUsers(),
       "com=1 baud=0 node=3 sec=50 time=45 gr=1 ec=1 " + jane, ""},
      {"a rate", with(board, 18, "38400"), BoardUsers(),
       "com=1 baud=38400 node=3 sec=50 time=45 gr=1 ec=1 " + jane, ""},
      {"a rate and a blank", with(board, 18, "2400 "), BoardUsers(),
       "com=1 baud=2400 node=3 sec=50 time=45 gr=1 ec=1 " + jane, ""},
      {"a rate ended by NUL", with(board, 18, std::string("3840\0", 5)), BoardUsers(),
       "com=1 baud=0 node=3 sec=50 time=45 gr=1 ec=1 " + jane, ""},
      {"port digit 0, no ANSI, not error-correcting", with(with(with(board, 125, "0"), 11, "N"), 9, " 0"),
       BoardUsers(), "com=0 baud=0 node=3 sec=50 time=45 gr=0 ec=0 " + jane, ""},
      {"port as a binary byte", with(board, 125, "\x01"), BoardUsers(),
       "com=-47 baud=0 node=3 sec=50 time=45 gr=1 ec=1 " + jane, ""},
      {"minutes little-endian, node 255", with(with(board, 109, Word16(0x0102)), 111, "\xFF"), BoardUsers(),
       "com=1 baud=0 node=255 sec=50 time=258 gr=1 ec=1 " + jane, ""},
      {"exactly 128 bytes", board.substr(0, 128), BoardUsers(),
       "com=1 baud=0 node=3 sec=50 time=45 gr=1 ec=1 " + jane, ""},
      {"the last record", with(board, 23, Word16(3)), BoardUsers(),
       "com=1 baud=0 node=3 sec=20 time=45 gr=1 ec=1 name=[Jane Doe] alias=[Jane Doe] city=[Elsewhere] "
       "phone=[555-999-9999]",
       ""},
      {"security byte 255", board, BoardUsers().replace(400 + 107, 1, "\xFF"),
       "com=1 baud=0 node=3 sec=255 time=45 gr=1 ec=1 " + jane, ""},
      {"127 bytes", board.substr(0, 127), BoardUsers(), kUntouched, "PCBOARD.SYS"},
      {"100 bytes", board.substr(0, 100), BoardUsers(), kUntouched, "PCBOARD.SYS"},
      {"record 0", with(board, 23, Word16(0)), BoardUsers(), kUntouched, "USERS"},
      {"record -1", with(board, 23, Word16(-1)), BoardUsers(), kUntouched, "USERS"},
      {"record past the end", with(board, 23, Word16(4)), BoardUsers(), kUntouched, "USERS"},
      {"record 32767", with(board, 23, Word16(32767)), BoardUsers(), kUntouched, "USERS"},
      {"a partial record", board, BoardUsers().substr(0, 799), kUntouched, "USERS"},
      {"an empty USERS", board, "", kUntouched, "USERS"},
  };
  for (const Case& c : cases) {
    Reset();
    Put("PCBOARD.SYS", c.pcb);
    Put("USERS", c.users);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kPcboard.try_read(),
              c.message.empty() ? "" : "\xFE ERROR reading from file: " + P() + c.message + "!");
    EXPECT_EQ(Fields(), c.fields);
  }
}

TEST_F(DropFiles, PcboardSysNamesInAnyCase) {
  for (const char* pcb_name : {"PCBOARD.SYS", "pcboard.sys", "PCBoard.Sys"})
    for (const char* users_name : {"USERS", "users", "Users"}) {
      Reset();
      Put(pcb_name, BoardPcboardSys(2));
      Put(users_name, BoardUsers());
      EXPECT_EQ(kPcboard.try_read(), "") << pcb_name << " " << users_name;
      EXPECT_EQ(DoorSession.City, "Anytown, CA") << pcb_name << " " << users_name;
    }
}

TEST_F(DropFiles, PcboardSysMessages) {
  Put("pcboard.sys", BoardPcboardSys(2));
  EXPECT_EQ(kPcboard.try_read(), "\xFE ERROR: " + P() + "USERS not found!");
  std::filesystem::create_directory(dir_ + "/USERS");
  EXPECT_EQ(kPcboard.try_read(), "\xFE ERROR: " + P() + "USERS not found!");
  // USERS is tested under its capital name and opened under its small one.
  std::filesystem::remove(dir_ + "/USERS");
  Put("USERS", BoardUsers());
  std::filesystem::create_directory(dir_ + "/users");
  EXPECT_EQ(kPcboard.try_read(), "\xFE ERROR opening file:  " + P() + "USERS!");
  EXPECT_EQ(Fields(), kUntouched);
}

TEST(TrimSpaces, BlanksOnlyFromBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"   ", ""},        {"  Jane Doe  ", "Jane Doe"},
      {"a  b", "a  b"}, {"\tx\t", "\tx\t"}, {std::string(" x\0", 3), std::string("x\0", 2)},
  };
  for (const auto& c : cases) {
    std::string s = c.first;
    TrimSpaces(s);
    EXPECT_EQ(s, c.second) << "[" << c.first << "]";
  }
}

// ---- the program's path: the message on the local screen, exit code 0 ----------------

// In the ending child: what the local screen and the speaker got, for the death test's matcher.
void ReportScreen() {
  std::string row(reinterpret_cast<const char*>(VideoMemory()), kScreenColumns * 2);
  std::string text;
  for (size_t i = 0; i < row.size(); i += 2) text += row[i];
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::fprintf(stderr, "bells=%ld row1=[%s]\n", ConBellCount(), text.c_str());
}

std::string RegexEscaped(const std::string& s) {
  std::string escaped;
  for (char c : s) {
    if (std::string(".[]{}()\\*+?^$|").find(c) != std::string::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

TEST_F(DropFiles, ReaderShowsItsMessageAndEndsWithExitCode0) {
  for (const Format* format :
       {&kDoorSys, &kDorinfo, &kCallinfo, &kSfdoors, &kPcboard, &kChain, &kTribbs, &kDoor32}) {
    ConWindow(1, 1, 80, 25);
    ConClrScr();
    long bells = ConBellCount();
    std::string message = "\xFE ERROR: " + P() + format->name + " not found!";
    EXPECT_EXIT(
        {
          PcSetExitProc(ReportScreen);
          format->read();
        },
        ::testing::ExitedWithCode(0),
        RegexEscaped("bells=" + std::to_string(bells + 2) + " row1=[" + message + "]"))
        << format->name;
  }
  Put("DOOR.SYS", Fixture("door52.sys"));
  kDoorSys.read();  // returns on success
  EXPECT_EQ(DoorSession.UserName, "Jane Doe");
}

}  // namespace
