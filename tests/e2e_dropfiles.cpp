// The door started by a board: the real binary with a configuration and the
// board's drop file in a node directory given as a Linux path; the status line
// shows who called, and a bad drop file ends the start with its message.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "tests/e2e_support.h"

namespace {

const std::string kF9 = ExtendedKey(0x43);

std::string Fixture(const std::string& name) { return DropFileFixture(name); }

// Lines of a fixture with some of them replaced (1-based), joined with `eol`.
std::string Edited(const std::string& fixture, const std::vector<std::pair<int, std::string>>& edits,
                   const std::string& eol = "\n") {
  std::vector<std::string> lines;
  std::istringstream in(Fixture(fixture));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const auto& [number, text] : edits) lines[number - 1] = text;
  std::string text;
  for (const std::string& line : lines) text += line + eol;
  return text;
}

std::string Word16(int value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// PCBOARD.SYS (144 bytes, blank-filled) for record 1 of USERS, and that record.
std::string PcboardSys() {
  std::string pcb(144, ' ');
  pcb.replace(0, 23, "-1 0 0 0 -1YA38400Telne");
  pcb.replace(23, 2, Word16(1));
  pcb.replace(84, 8, "Jane Doe");
  pcb.replace(109, 3, Word16(45) + "\x03");
  pcb[125] = '0';
  return pcb;
}

std::string UsersFile() {
  std::string user(400, ' ');
  user.replace(25, 11, "Anytown, CA");
  user[107] = 50;
  return user;
}

struct Board {
  const char* type;
  const char* drop_dir;  // config line 2, under the program's directory
  const char* file_name;
  std::string content;
};

// Starts the door as the board would, from `drop_dir` holding the drop file.
Program StartFromBoard(const Board& board, const std::string& second_word = "",
                       std::map<std::string, std::string> env = {}) {
  std::vector<std::string> args = {"door.cfg"};
  if (!second_word.empty()) args.push_back(second_word);
  env["DOORPC_CLOCK"] = "start=12:00:00,rate=1";
  return StartProgram(VEVIRERI_BIN, args, env, [&](const std::string& dir) {
    mkdir((dir + "/node1").c_str(), 0700);
    mkdir((dir + "/dict").c_str(), 0700);
    WriteFile(dir + "/dict/comms.dic", "^MODEM\r\n*MODEM\r\nA modulator-demodulator.\r\n");
    WriteFile(dir + "/dict/commsdic.fil", EmptyIndex());
    WriteFile(dir + "/node1/" + board.file_name, board.content);
    if (std::string(board.type) == "PCB") WriteFile(dir + "/node1/USERS", UsersFile());
    std::string drop = dir + "/" + board.drop_dir;
    WriteFile(dir + "/door.cfg",
              DoorConfig({board.type, drop, "The Test Board", "Sam Sysop", "0", "", "dict"}, "\n"));
  });
}

// The status line as DoorStart draws it, before the first wait for a key.
struct StatusLine {
  std::string name, level, connection;
  int time_left;
};

void ExpectStatusLine(Program& door, const StatusLine& want) {
  ASSERT_TRUE(WaitForRowText(door, 25, "Time Left :"));
  Screen screen = ReadScreen(door);
  EXPECT_EQ(screen.Text(2, 24, static_cast<int>(want.name.size()) + 1), want.name + " ");
  EXPECT_EQ(screen.Text(2, 25, 16 + static_cast<int>(want.level.size())), "Security Level: " + want.level);
  int column = 55 - static_cast<int>(want.connection.size()) / 2;
  EXPECT_EQ(screen.Text(column, 25, static_cast<int>(want.connection.size())), want.connection);
  char left[4];
  std::snprintf(left, sizeof left, "%3d", want.time_left);
  EXPECT_EQ(screen.Text(66, 25, 14), std::string("Time Left :") + left);
}

// Local calls as each board type writes them, the node directory given as a
// Linux path with and without its final slash, names in the board's case.
TEST(DoorFromDropFile, StatusLineShowsTheCaller) {
  struct Case {
    Board board;
    StatusLine status;
  };
  const Case cases[] = {
      {{"GAP", "node1", "DOOR.SYS", Fixture("door_local.sys")}, {"Jane Doe", "50", "(LOCAL)", 45}},
      {{"gap", "node1/", "door.sys", Edited("door_local.sys", {}, "\r\n")},
       {"Jane Doe", "50", "(LOCAL)", 45}},
      {{"RBBS", "node1", "DORINFO1.DEF", Edited("dorinfo1.def", {{4, "COM0"}, {5, "0 BAUD,N,8,1"}}, "\r\n")},
       {"JANE DOE", "50", "(LOCAL)", 45}},
      {{"WC", "node1/", "callinfo.bbs", Edited("callinfo.bbs", {{2, "5"}})},
       {"Jane Doe", "50", "(LOCAL)", 45}},
      {{"SF", "node1", "SFDOORS.DAT", Edited("sfdoors.dat", {{5, "0"}, {6, "0"}})},
       {"Jane Doe", "50", "(LOCAL)", 45}},
      {{"PCB", "node1/", "PCBOARD.SYS", PcboardSys()}, {"Jane Doe", "50", "(LOCAL)", 45}},
      {{"WWIV", "node1", "chain.txt", Edited("chain_wwiv.txt", {{16, "    3600.00"}, {20, "0"}, {21, "0"}})},
       {"Jane Q Public", "50", "(LOCAL)", 60}},
      {{"TRIBBS", "node1/", "Tribbs.Sys", Edited("tribbs.sys", {{12, "0"}, {13, "0"}}, "\r\n")},
       {"Jane Doe", "50", "(LOCAL)", 45}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.board.type) + " " + c.board.file_name);
    Program door = StartFromBoard(c.board);
    ExpectStatusLine(door, c.status);
    SendKeys(door, kF9);
    EXPECT_EQ(WaitForExit(door), 0);
  }
}

// A drop file that is missing or malformed: the message on the local screen,
// exit code 0, and the status rows left clear.
TEST(DoorFromDropFile, BadDropFileEndsTheStartWithItsMessage) {
  struct Case {
    Board board;
    const char* second_word;
    const char* message;  // after "■ ERROR", "@" standing for the node directory as P shows it
  };
  const Case cases[] = {
      {{"GAP", "node1", "DORINFO1.DEF", Fixture("dorinfo1.def")}, "", ": @DOOR.SYS not found!"},
      {{"GAP", "node1/", "DOOR.SYS", Edited("door52.sys", {{15, "fifty"}})},
       "",
       ": Could not read from file: @DOOR.SYS"},
      {{"WWIV", "node1", "CHAIN.TXT", Edited("chain_wwiv.txt", {{20, "KB"}})},
       "",
       " reading from file: @CHAIN.TXT!"},
      {{"PCB", "node1", "PCBOARD.SYS", PcboardSys().substr(0, 127)}, "", " reading from file: @PCBOARD.SYS!"},
      // the interrupt number is checked only after the drop file was read
      {{"GAP", "node1", "OTHER.SYS", ""}, "16", ": @DOOR.SYS not found!"},
      {{"GAP", "node1", "door.sys", Fixture("door_local.sys")}, "16", ": Invalid Nonstandard IRQ!"},
      {{"GAP", "node1", "door.sys", Fixture("door_local.sys")}, "-1", ": Invalid Nonstandard IRQ!"},
      {{"GAP", "node1", "door.sys", Fixture("door_local.sys")}, "99999999999", ": Invalid Nonstandard IRQ!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Program door = StartFromBoard(c.board, c.second_word);
    ASSERT_EQ(WaitForExit(door), 0);
    std::string p = door.dir + "/" + c.board.drop_dir;
    for (char& ch : p)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    std::string expected = std::string("\xFE ERROR") + c.message;
    if (expected.find('@') != std::string::npos) expected.replace(expected.find('@'), 1, p + "\\");
    Screen screen = ReadScreen(door);
    std::string shown = screen.Row(1) + screen.Row(2);
    shown.erase(shown.find_last_not_of(' ') + 1);
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(screen.RowTrimmed(24), "");
    EXPECT_EQ(screen.RowTrimmed(25), "");
  }
}

// Interrupt words that are valid, or no number at all (which counts as 0).
TEST(DoorFromDropFile, AcceptedInterruptWordsStartTheDoor) {
  for (const char* word : {"15", "0", "+3", "abc"}) {
    SCOPED_TRACE(word);
    Program door = StartFromBoard({"GAP", "node1", "DOOR.SYS", Fixture("door_local.sys")}, word);
    ExpectStatusLine(door, {"Jane Doe", "50", "(LOCAL)", 45});
    SendKeys(door, kF9);
    EXPECT_EQ(WaitForExit(door), 0);
  }
}

// A remote caller, as boards on Linux start the door: COM1 in the drop file,
// the caller on a socket passed as a descriptor. The status line shows the
// rate; a caller without graphics gets no colour or cursor sequence at all.
TEST(DoorFromDropFile, RemoteCallerSeesPlainTextWithoutGraphics) {
  struct Case {
    Board board;
    StatusLine status;
    bool graphics;
  };
  const Case cases[] = {
      {{"GAP", "node1", "DOOR.SYS", Edited("door52.sys", {{20, "NG"}}, "\r\n")},
       {"Jane Doe", "50", "(38400)", 45},
       false},
      {{"RBBS", "node1", "dorinfo1.def", Fixture("dorinfo1_bare.def")},
       {"Jane Doe", "50", "(57600)", 546},
       false},
      {{"GAP", "node1/", "door.sys", Fixture("door52.sys")}, {"Jane Doe", "50", "(38400)", 45}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.board.type) + " " + c.board.file_name);
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    Program door = StartFromBoard(c.board, "", {{"DOORPC_COM1", "fd:" + std::to_string(line[1])}});
    close(line[1]);
    ExpectStatusLine(door, c.status);
    std::string received;
    auto read_until = [&](const std::string& text) { return ReadFdUntil(line[0], received, text); };
    ASSERT_TRUE(read_until(" Enter Selection"));
    ASSERT_EQ(write(line[0], "4", 1), 1);
    EXPECT_TRUE(read_until("Returning to The Test Board"));
    EXPECT_EQ(WaitForExit(door), 0);
    close(line[0]);
    if (c.graphics) {
      EXPECT_NE(received.find("\x1b[2J"), std::string::npos);
    } else {
      EXPECT_EQ(received.find('\x1b'), std::string::npos) << "no sequence reaches a caller without graphics";
      EXPECT_EQ(received.substr(0, 1), "\f") << "the clear screen is a form feed";
      EXPECT_NE(received.find("Main Menu\r\n \r\n1...List Available keywords\r\n"), std::string::npos);
    }
  }
}

}  // namespace
