// The dictionary end to end: the real door in local mode searches, lists and
// takes a submission; the screen from the video file, the files from disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e_support.h"

namespace {

// The border rows are 76 columns wide in code page 437: a corner, 74 line characters and a corner.
// FrameRow builds rows of the same width.
const std::string kTop = "\xD5" + std::string(74, '\xCD') + "\xBB";
const std::string kBottom = "\xC0" + std::string(74, '\xC4') + "\xBD";

// The sample dictionary in the program's directory, under a configuration
// whose DataPath ends in a forward slash.
void PrepareSample(const std::string& dir) {
  // The trailing slash matters: the door must find dict/comms.dic without doubling or losing the
  // separator. The directory itself has to exist before WriteFile puts anything in it below.
  WriteFile(dir + "/door.cfg", DoorConfig({"GAP", "drop", "The Test Board", "Sam Sysop", "0", "", "dict/"}));
  mkdir((dir + "/dict").c_str(), 0700);
  // The tests work on copies because the door writes add.dic beside these files; the sample in the
  // source tree stays as it is.
  for (const char* name : {"comms.dic", "commsdic.fil"})
    WriteFile(dir + "/dict/" + name, ReadFile(std::string(SOURCE_DIR) + "/sample/dict/" + name));
}

// Leaves the door waiting at the menu, so the next key sent is a menu choice. EXPECT is used
// because the ASSERT macros need a function returning void.
Program StartSession() {
  Program door = StartProgram(VEVIRERI_BIN, {"door.cfg", "/L"}, {{"DOORPC_CLOCK", "start=12:00:00,rate=1"}},
                              PrepareSample);
  EXPECT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
  SendKeys(door, "Name\r");
  EXPECT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  return door;
}

// Row() gives all 80 columns, so an expected row needs its trailing blanks. The text must not
// exceed 80 characters: the unsigned subtraction would wrap and the string constructor would
// throw.
std::string Padded(const std::string& text) { return text + std::string(80 - text.size(), ' '); }

// One border, three blanks, 71 columns of text and one border make 76. The 70-character line about
// the 8250 therefore gets one blank. Longer text than 71 breaks the subtraction, as in Padded.
std::string FrameRow(const std::string& text) {
  return "\xB3   " + text + std::string(71 - text.size(), ' ') + "\xBA";
}

// Works only from the menu, where 4 is the choice to leave. Waiting for the exit also means
// add.dic is complete before a test reads it.
void Quit(Program& door) {
  SendKeys(door, "4");
  EXPECT_TRUE(WaitForRowText(door, 3, "Thanks for Using Dictionary"));
  EXPECT_EQ(WaitForExit(door), 0);
}

TEST(DictionaryEndToEnd, SearchByKeywordAndByAbbreviation) {
  Program door = StartSession();
  // The menu takes 2 without Enter; the rest is the search word, typed in lower case although the
  // entry is stored in capitals.
  SendKeys(door, "2uart\r");
  ASSERT_TRUE(WaitForRowText(door, 5, "\xB3   UNIVERSAL ASYNCHRONOUS RECEIVER TRANSMITTER"));
  Screen screen = ReadScreen(door);
  EXPECT_EQ(screen.Row(4), Padded(kTop));
  EXPECT_EQ(screen.Row(7), Padded("\xB3   UART" + std::string(67, ' ') + "\xBA"));
  // Column comes first, then row. The border is in column 1 and blanks in 2 to 4, so column 5 is
  // the U of UART, light green.
  EXPECT_EQ(screen.Attr(5, 7), 0x0A);
  EXPECT_EQ(screen.Row(9),
            Padded(FrameRow("The chip that turns bytes into a serial bit stream and back; the 8250,")));
  EXPECT_EQ(screen.Row(11), Padded(kBottom));
  EXPECT_EQ(screen.RowTrimmed(12), "Press \"Q\" to continue");
  EXPECT_EQ(screen.Attr(1, 12), 0x03);
  // Lower-case q leaves the page here and capital Q below; the x before it must not get in the
  // way.
  SendKeys(door, "xq");
  ASSERT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  SendKeys(door, "2zmodem\r");
  ASSERT_TRUE(WaitForRowText(door, 5, "\xB3   ZMODEM"));
  screen = ReadScreen(door);
  // This entry shows no abbreviation, so its definition moves up to row 7, where UART stood for
  // the first entry, and the frame closes at row 9 instead of 11.
  EXPECT_EQ(screen.Row(7),
            Padded(FrameRow("A streaming file transfer protocol that restarts broken transfers and")));
  EXPECT_EQ(screen.Row(9), Padded(kBottom));
  SendKeys(door, "Q");
  ASSERT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  Quit(door);
}

TEST(DictionaryEndToEnd, MissLineReachesAddDic) {
  Program door = StartSession();
  SendKeys(door, "2flux capacitor\r");
  ASSERT_TRUE(WaitForRowText(door, 15, "Key Word FLUX CAPACITOR was not found"));
  // No key is sent after the miss: the door goes back to the menu by itself.
  ASSERT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  Quit(door);
  EXPECT_EQ(ReadFile(door.dir + "/dict/add.dic"), "&NameFLUX CAPACITOR\r\n");
}

TEST(DictionaryEndToEnd, FramedListScrollsAndEnds) {
  Program door = StartSession();
  SendKeys(door, "1");
  ASSERT_TRUE(WaitForRowText(door, 4, "         Key Words Available"));
  // The literal is split after \xB3 because a hex escape swallows every hex digit after it, and
  // 16550A is made of nothing else.
  ASSERT_TRUE(WaitForRowText(door, 7,
                             std::string(9, ' ') + "\xB3"
                                                   "16550A"));
  Screen screen = ReadScreen(door);
  EXPECT_EQ(screen.RowTrimmed(8), std::string(9, ' ') +
                                      "\xB3"
                                      "8N1" +
                                      std::string(47, ' ') + "\xBA");
  // Column 10 holds the border, so column 11 is the first letter of the keyword.
  EXPECT_EQ(screen.Attr(11, 8), 0x09);
  // Inside the list, 1 jumps to the end; it is no longer the menu choice that opened the list.
  SendKeys(door, "1");  // the last page ends with the last keyword
  ASSERT_TRUE(WaitForRowText(door, 16,
                             std::string(9, ' ') + "\xB3"
                                                   "ZONE MAIL HOUR"));
  SendKeys(door, "Q");
  ASSERT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  Quit(door);
}

TEST(DictionaryEndToEnd, SubmissionDialogue) {
  Program door = StartSession();
  SendKeys(door, "3");
  ASSERT_TRUE(
      WaitForRowText(door, 5, "         Please Enter the whole key word e.g. INFORMATION TECHNOLOGY"));
  SendKeys(door, "network news\r");
  ASSERT_TRUE(WaitForRowText(door, 8, "Is this ok? (Y/N)"));
  EXPECT_EQ(ReadScreen(door).RowTrimmed(6), "         NETWORK NEWS");
  SendKeys(door, "y");
  ASSERT_TRUE(WaitForRowText(door, 7, "         Please Enter its abbreviation e.g. IT"));
  // One string answers two prompts: the abbreviation up to the Enter, then the confirmation, in
  // capitals this time.
  SendKeys(door, "nntp\rY");
  ASSERT_TRUE(WaitForRowText(door, 11, std::string(70, '-')));
  Screen screen = ReadScreen(door);
  // The accepted words have replaced their prompts, the keyword in row 5 and the abbreviation in
  // row 7.
  EXPECT_EQ(screen.RowTrimmed(5), "         NETWORK NEWS");
  EXPECT_EQ(screen.Attr(10, 5), 0x0C);
  EXPECT_EQ(screen.RowTrimmed(7), "         NNTP");
  EXPECT_EQ(screen.Attr(10, 7), 0x0A);
  EXPECT_EQ(screen.RowTrimmed(8), "");
  EXPECT_EQ(screen.RowTrimmed(9), "Please Enter description within the limits of the line shown below");
  EXPECT_EQ(screen.RowTrimmed(10), "Type \".\" alone to end");
  SendKeys(door, "Articles of the discussion groups.\r.\r");
  ASSERT_TRUE(WaitForRowText(door, 7, "Press any key to continue"));
  EXPECT_EQ(ReadScreen(door).RowTrimmed(3),
            "Sam Sysop thanks you for giving information to add to the dictionary");
  SendKeys(door, " ");
  ASSERT_TRUE(WaitForRowText(door, 11, " Enter Selection"));
  Quit(door);
  // The marks are those of comms.dic: ^ before the keyword, * before the abbreviation. The lone
  // dot that ended the typing is stored too, as the end of the entry.
  EXPECT_EQ(ReadFile(door.dir + "/dict/add.dic"),
            "^NETWORK NEWS\r\n*NNTP\r\nArticles of the discussion groups.\r\n.\r\n");
}

TEST(DictionaryEndToEnd, MissingIndexEndsWithExitCode2) {
  // StartSession cannot be used here because it expects the menu, which this door never reaches.
  Program door = StartProgram(VEVIRERI_BIN, {"door.cfg", "/L"}, {{"DOORPC_CLOCK", "start=12:00:00,rate=1"}},
                              [](const std::string& dir) {
                                PrepareSample(dir);
                                unlink((dir + "/dict/commsdic.fil").c_str());
                              });
  ASSERT_TRUE(WaitForRowText(door, 2, "Please enter your name: "));
  SendKeys(door, "Name\r");
  EXPECT_EQ(WaitForExit(door), 2);
}

// A session whose comms.dic or commsdic.fil is a device: it ends at once with
// the ending of a file that cannot be opened, before the menu.
TEST(DictionaryEndToEnd, ADeviceInPlaceOfADictionaryFileEndsTheSessionAtOnce) {
  for (const char* name : {"comms.dic", "commsdic.fil"}) {
    SCOPED_TRACE(name);
    // Without /L the caller comes from the drop file, so there is no name prompt and no key to
    // send.
    Program door = StartProgram(VEVIRERI_BIN, {"door.cfg"}, {}, [&](const std::string& dir) {
      PrepareSample(dir);
      mkdir((dir + "/drop").c_str(), 0700);
      WriteFile(dir + "/drop/door.sys", DropFileFixture("door_local.sys"));
      std::string path = dir + "/dict/" + name;
      unlink(path.c_str());
      // Reading /dev/zero never reaches an end, so a door that read it like an ordinary file would
      // hang; the wait limit below turns that into a failure.
      ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
    });
    // The first 5 limits the wait, the second is the exit code: DOS error 5, access denied, where
    // a missing file gives 2.
    EXPECT_EQ(WaitForExit(door, 5), 5);
    Screen screen = ReadScreen(door);
    EXPECT_NE(screen.Row(1).find(std::string("Error opening dict/") + name), std::string::npos)
        << screen.Row(1);
  }
}

}  // namespace
