// The door at the console, end to end: the real binary with a local logon,
// keys from the FIFO, the screen from the video file, the virtual clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/e2e_support.h"

namespace {

// The arguments are the BIOS scan codes of the keys, which have no character of their own.
const std::string kF6 = ExtendedKey(0x40), kF7 = ExtendedKey(0x41), kF9 = ExtendedKey(0x43),
                  kHome = ExtendedKey(0x47);

// A configuration and a dictionary folder in the program's directory.
void PrepareBoard(const std::string& dir, const std::string& line_end = "\r\n") {
  // Only door.cfg takes line_end; the dictionary keeps CR LF in every run. The data path has no
  // final slash here, so the door has to supply the separator.
  WriteFile(dir + "/door.cfg",
            DoorConfig({"GAP", "drop", "The Test Board", "Sam Sysop", "0", "", "dict"}, line_end));
  mkdir((dir + "/dict").c_str(), 0700);
  // Both dictionary files must be there, or the door ends with code 2 before it shows the menu.
  WriteFile(dir + "/dict/comms.dic", "^MODEM\r\n*MODEM\r\nA modulator-demodulator.\r\n");
  WriteFile(dir + "/dict/commsdic.fil", EmptyIndex());
}

// Logs on as Ann Lee and returns with the menu waiting for a key. The rate multiplies time: at
// rate=100 one real second is 100 seconds for the door.
Program StartLocal(const std::string& clock = "start=12:00:00,rate=1", const std::string& line_end = "\r\n") {
  Program door = StartProgram(VEVIRERI_BIN, {"door.cfg", "/L"}, {{"DOORPC_CLOCK", clock}},
                              [&](const std::string& dir) { PrepareBoard(dir, line_end); });
  EXPECT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
  SendKeys(door, "Ann Lee\r");
  EXPECT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  return door;
}

// A run of text in a single colour; columns and rows count from 1.
struct Span {
  int column, row;
  std::string text;
  uint8_t attr;
};

// Checks only the cells the spans cover, so tests look at blank rows separately. An attribute
// holds the background in its high half and the foreground in its low half: 0x70 is black on grey,
// and 0x8C is light red with the blink bit set.
void ExpectSpans(const Screen& screen, const std::vector<Span>& spans) {
  for (const Span& s : spans) {
    EXPECT_EQ(screen.Text(s.column, s.row, static_cast<int>(s.text.size())), s.text) << "row " << s.row;
    for (int i = 0; i < static_cast<int>(s.text.size()); ++i)
      EXPECT_EQ(screen.Attr(s.column + i, s.row), s.attr) << "row " << s.row << " column " << s.column + i;
  }
}

TEST(DoorAtConsole, MenuAndStatusLine) {
  Program door = StartLocal();
  Screen screen = ReadScreen(door);
  // Row 11 is a single prompt in several colours: "(" in column 1, "60" in 2 and 3, ")" in 4 and
  // the text from 5. The blank in row 4 is listed because it is really written, in white.
  ExpectSpans(screen, {
                          {1, 1, "Ridirizoro V1", 0x8C},
                          {1, 3, "Main Menu", 0x0F},
                          {1, 4, " ", 0x0F},
                          {1, 5, "1...List Available keywords", 0x0F},
                          {1, 6, "2...Search for a definition", 0x0F},
                          {1, 7, "3...Add to dictionary", 0x0F},
                          {1, 8, "4...Return to BBS", 0x0F},
                          {1, 9, "5...Hangup", 0x0F},
                          {1, 11, "(", 0x0A},
                          {2, 11, "60", 0x0E},
                          {4, 11, ")", 0x0A},
                          {5, 11, " Enter Selection", 0x0D},
                          {1, 24, " Ann Lee ", 0x70},
                          {66, 24, "Time On  :   0", 0x70},
                          {1, 25, " Security Level: 0", 0x70},
                          {33, 25, "[HOME] For Help", 0x70},
                          {52, 25, "(LOCAL)", 0x70},
                          {66, 25, "Time Left : 60", 0x70},
                      });
  for (int row : {2, 10}) EXPECT_EQ(screen.RowTrimmed(row), "") << row;
  // Row 23 is the last one above the status line, so nothing may be left between the prompt and
  // row 24.
  for (int row = 12; row <= 23; ++row) EXPECT_EQ(screen.RowTrimmed(row), "") << row;
  SendKeys(door, "4");
  EXPECT_EQ(WaitForExit(door), 0);
}

TEST(DoorAtConsole, SysopKeysMoveTimeAndFlipTheHelpPage) {
  Program door = StartLocal();
  SendKeys(door, kF6);
  EXPECT_TRUE(WaitForRowText(door, 25, "Time Left : 55"));
  // Two presses in one write must both count: 55 + 5 + 5 = 65.
  SendKeys(door, kF7 + kF7);
  EXPECT_TRUE(WaitForRowText(door, 25, "Time Left : 65"));
  SendKeys(door, kHome);
  // The page is drawn piece by piece, so the wait is for all of it at once. The length of 44 shows
  // that Time Left is gone from column 66: the F10 text starts in column 30 and its 15 characters
  // end in 44.
  EXPECT_TRUE(WaitForScreen(door, [](const Screen& s) {
    return s.Text(2, 24, 19) == "[F6] Take 5 Minutes" && s.Text(30, 24, 21) == "[ALT]+[D] Drop To DOS" &&
           s.Text(65, 24, 14) == "[F9] Quit Door" && s.Text(2, 25, 19) == "[F7] Give 5 Minutes" &&
           s.Text(30, 25, 15) == "[F10] Chat Mode" && s.RowTrimmed(25).size() == 44;
  }));
  SendKeys(door, kHome);
  // Flipping back must show the changed time, not the 60 minutes of the start.
  EXPECT_TRUE(WaitForRowText(door, 25, "Time Left : 65"));
  EXPECT_EQ(ReadScreen(door).Text(2, 24, 8), "Ann Lee ");
  // 0 and 6 lie just outside the choices 1 to 5. F9 comes last because it ends the door.
  SendKeys(door, "x0a6\r" + kF9);  // keys that are no choice do nothing
  EXPECT_EQ(WaitForExit(door), 0);
  Screen end = ReadScreen(door);
  EXPECT_EQ(end.Text(1, 3, 9), "Main Menu") << "F9 leaves the door's screen as it was";
  for (int row : {24, 25})
    for (int column = 1; column <= 80; ++column) {
      // The status rows must be wiped to blanks in the normal grey on black; blanks left in 0x70
      // would still show as a bar.
      EXPECT_EQ(end.Text(column, row, 1), " ");
      EXPECT_EQ(end.Attr(column, row), 0x07);
    }
}

// The parameters are the menu key and the line end of door.cfg.
class DoorLeaves : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {};

TEST_P(DoorLeaves, WithTheGoodbyeScreen) {
  auto [key, line_end] = GetParam();
  Program door = StartLocal("start=12:00:00,rate=1", line_end);
  SendKeys(door, key);
  EXPECT_EQ(WaitForExit(door), 0);
  Screen screen = ReadScreen(door);
  // The board's name comes from the third line of door.cfg, so the cases with a lone LF or CR pass
  // only if the file was split there.
  ExpectSpans(screen, {
                          {1, 1, "Ridirizoro V1", 0x8C},
                          {1, 3, "Thanks for Using Dictionary", 0x0D},
                          {1, 5, "Returning to The Test Board", 0x0D},  // the colour then current
                      });
  EXPECT_EQ(screen.RowTrimmed(2), "");
  EXPECT_EQ(screen.RowTrimmed(4), "");
  EXPECT_EQ(screen.RowTrimmed(24), "");
  EXPECT_EQ(screen.RowTrimmed(25), "");
}

// Not every combination: both keys run with CR LF, and only key 4 with the other line ends.
INSTANTIATE_TEST_SUITE_P(ChoicesAndLineEnds, DoorLeaves,
                         ::testing::Values(std::make_tuple("4", "\r\n"), std::make_tuple("5", "\r\n"),
                                           std::make_tuple("4", "\n"), std::make_tuple("4", "\r")));

TEST(DoorAtConsole, IdleCallerIsSentBackAfterThreePeriods) {
  Program door = StartLocal("start=12:00:00,rate=100");
  // The clock starts after the menu has appeared, so the first idle period may already have begun;
  // the bound below allows one second for that.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForExit(door, 20), 0);
  double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // A period ends at 61 seconds at the earliest, so three take 183 seconds of the door's time,
  // about 1.8 real seconds at rate 100.
  EXPECT_GE(real_s * 100, 183 - 1) << "three complete periods of more than 60 seconds";
  Screen screen = ReadScreen(door);
  // Row 23, a line end, the message, a line end: the window scrolled twice.
  ExpectSpans(screen, {{1, 22, "Keyboard input time has expired!", 0x0E}});
  EXPECT_EQ(screen.RowTrimmed(21), "");
  EXPECT_EQ(screen.RowTrimmed(23), "");
}

TEST(DoorAtConsole, TimeAllowanceEndsTheCall) {
  Program door = StartLocal("start=12:00:00,rate=200");
  // Eleven presses take 55 of the 60 minutes. The five that remain last about 1.5 real seconds at
  // rate 200.
  for (int i = 0; i < 11; ++i) SendKeys(door, kF6);
  EXPECT_TRUE(WaitForRowText(door, 25, "Time Left :  5"));
  auto started = std::chrono::steady_clock::now();
  // A caller who keeps typing is never idle; the allowance ends the call.
  while (!HasEnded(door) && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
    // The x is no menu choice, but it restarts the idle period. The gap between two keys has to
    // stay well below 60 seconds of the door's time, or the idle message would come first.
    SendKeys(door, "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // 30 seconds of the door's clock
  }
  EXPECT_EQ(WaitForExit(door), 0);
  double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Time is counted in whole minutes and part of the current one may be used up, so only four full
  // minutes are certain: 240 / 200 = 1.2 real seconds.
  EXPECT_GE(real_s * 200, 4 * 60) << "the last five minutes ran out, not sooner";
  ExpectSpans(ReadScreen(door), {{1, 22, "Sorry, your time has expired!", 0x0E}});
}

TEST(DoorAtConsole, NoTimeLeftEndsAtTheNextWait) {
  Program door = StartLocal();
  // Twelve presses take exactly the 60 minutes, leaving zero, and no further key is needed to end
  // the call.
  for (int i = 0; i < 12; ++i) SendKeys(door, kF6);
  EXPECT_EQ(WaitForExit(door), 0);
  ExpectSpans(ReadScreen(door), {{1, 22, "Sorry, your time has expired!", 0x0E}});
}

TEST(DoorAtConsole, MinutesOnBridgeMidnight) {
  // Half a minute before midnight, the first idle period carries the clock into the next day.
  // Plain subtraction of the times of day would give a large negative number instead of 1.
  Program door = StartLocal("start=23:59:30,rate=100");
  EXPECT_TRUE(WaitForRowText(door, 24, "Time On  :   1", 20)) << "the redraw after an idle period";
  EXPECT_TRUE(WaitForRowText(door, 25, "Time Left : 59"));
  // The door is still waiting at its menu, so the test has to stop it.
  StopProgram(door);
}

TEST(DoorAtConsole, EmptyNameIsAskedAgain) {
  // The switch is in lower case here and must work like /L.
  Program door =
      StartProgram(VEVIRERI_BIN, {"door.cfg", "/l"}, {}, [](const std::string& dir) { PrepareBoard(dir); });
  EXPECT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
  SendKeys(door, "\r");
  // The second prompt comes one row lower and behind a mark, which tells it from the first.
  EXPECT_TRUE(WaitForRowText(door, 3, "\xFE Please enter your name: "));
  SendKeys(door, "  \r");  // blanks are a name
  EXPECT_TRUE(WaitForRowText(door, 24, "    "));
  EXPECT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  SendKeys(door, "4");
  EXPECT_EQ(WaitForExit(door), 0);
}

TEST(DoorAtConsole, MissingDictionaryEndsWithDosError2BeforeTheMenu) {
  // One missing file is enough to end the door, so each is removed in turn while the other stays.
  for (const char* missing : {"/dict/comms.dic", "/dict/commsdic.fil"}) {
    Program door = StartProgram(VEVIRERI_BIN, {"door.cfg", "/L"}, {}, [&](const std::string& dir) {
      PrepareBoard(dir);
      unlink((dir + missing).c_str());
    });
    EXPECT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
    SendKeys(door, "Ann\r");
    EXPECT_EQ(WaitForExit(door), 2) << missing;
    Screen screen = ReadScreen(door);
    // The name was accepted before the exit, so the test also makes sure that no menu was drawn in
    // between.
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(screen.Row(row).find("Main Menu"), std::string::npos);
  }
}

// One failed start: the command line, the configuration if there is one, and the full text
// expected in row 1.
struct StartupCase {
  const char* name;
  std::vector<std::string> args;
  std::string config;  // written as x.cfg when not empty
  std::string message;
};

TEST(DoorStartup, ErrorsShowOnTheLocalScreenAndEndWithZero) {
  const StartupCase cases[] = {
      {"no argument", {}, "", "\xFE ERROR: Config file name not specified on command line!"},
      {"missing file", {"nothere.cfg"}, "", "\xFE ERROR: Unable to open file 'nothere.cfg'!"},
      {"a directory", {"."}, "", "\xFE ERROR: Unable to open file '.'!"},
      {"line 5 not a number",
       {"x.cfg"},
       "GAP\r\nd\r\nB\r\nS\r\nfast\r\n",
       "\xFE Error in configuration file 'x.cfg'!"},
      {"line 5 empty, then a word",
       {"x.cfg"},
       "GAP\r\nd\r\nB\r\nS\r\n\r\nBoardDir\r\n",
       "\xFE Error in configuration file 'x.cfg'!"},
      {"invalid type, blank kept",
       {"x.cfg"},
       " pcb\r\nd\r\nB\r\nS\r\n0\r\n",
       "\xFE Error in configuration--invalid BBS type ' PCB'!"},
      {"binary file",
       {"x.cfg"},
       std::string("\x01\x02\xFF\r\n\x00\x00", 7),
       "\xFE Error in configuration--invalid BBS type '\x01\x02\xFF'!"},
      {"LF-only file reads its lines",
       {"x.cfg"},
       "WILDCAT\nd\nB\nS\n0\n",
       "\xFE Error in configuration--invalid BBS type 'WILDCAT'!"},
  };
  for (const StartupCase& c : cases) {
    Program door = StartProgram(VEVIRERI_BIN, c.args, {}, [&](const std::string& dir) {
      // The first three cases have no configuration text, so no x.cfg is written for them.
      if (!c.config.empty()) WriteFile(dir + "/x.cfg", c.config);
    });
    // These failures end with 0, like a normal exit, so only the message tells them apart.
    EXPECT_EQ(WaitForExit(door), 0) << c.name;
    Screen screen = ReadScreen(door);
    EXPECT_EQ(screen.RowTrimmed(1), c.message) << c.name;
    EXPECT_EQ(screen.RowTrimmed(24), "") << c.name;
  }
}

TEST(DoorStartup, LocalLogonAcceptsAnyBbsTypeAndFourLineConfig) {
  Program door = StartProgram(VEVIRERI_BIN, {"x.cfg", "/L"}, {}, [](const std::string& dir) {
    // The type NOSUCH would be refused without /L; a local logon reads no drop file and accepts
    // it.
    WriteFile(dir + "/x.cfg", "NOSUCH\r\nd\r\nB\r\nS\r\n");  // line 5 missing: no lock
  });
  EXPECT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
  EXPECT_EQ(ReadScreen(door).RowTrimmed(1), "\xFE Local Logon");
  SendKeys(door, "Ann\r");
  // Code 2 also proves that the configuration was accepted, since a startup error would have ended
  // with 0.
  EXPECT_EQ(WaitForExit(door), 2) << "then the missing dictionary at the root";
}

}  // namespace
