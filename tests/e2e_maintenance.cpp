// The maintenance run through the real binary: started by "MAINT" after the
// board's drop file, it sorts the dictionary the sysop edited and rebuilds its
// index, talking only to the local screen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/dictionary.h"
#include "tests/e2e_support.h"

namespace {

std::string LocalDoorSys() { return DropFileFixture("door_local.sys"); }

// What the sysop left after editing on Linux: LF line ends, a lower-case
// headword, lines before the first entry.
const std::string kEdited =
    "notes of the sysop\n^ZMODEM\n*ZM\nA file transfer protocol.\n^baud\nSignal changes per second.\n"
    "^ANSI\n*ANSI\nAmerican National Standards Institute.\n";

Program StartMaintenance(const std::string& word, const std::string& comms) {
  return StartProgram(VEVIRERI_BIN, {"door.cfg", word}, {}, [&](const std::string& dir) {
    mkdir((dir + "/node1").c_str(), 0700);
    mkdir((dir + "/dict").c_str(), 0700);
    WriteFile(dir + "/node1/door.sys", LocalDoorSys());
    WriteFile(dir + "/dict/comms.dic", comms);
    WriteFile(dir + "/door.cfg",
              DoorConfig({"GAP", dir + "/node1", "The Test Board", "Sam", "0", "", "dict"}, "\n"));
  });
}

TEST(MaintenanceRun, SortsTheTextRebuildsTheIndexAndReportsLocally) {
  for (const char* word : {"MAINT", "maintenance"}) {
    SCOPED_TRACE(word);
    Program door = StartMaintenance(word, kEdited);
    ASSERT_EQ(WaitForExit(door), 0);
    std::string dict = door.dir + "/dict/";
    EXPECT_EQ(ReadFile(dict + "comms.dic"),
              "^ANSI\r\n*ANSI\r\nAmerican National Standards Institute.\r\n^ZMODEM\r\n*ZM\r\n"
              "A file transfer protocol.\r\n^BAUD\r\nSignal changes per second.\r\n");
    EXPECT_EQ(ReadFile(dict + "commsdic.fil"),
              EncodeIndex({IndexRecord(), {"ANSI", 1}, {"ZMODEM", 4}, {"BAUD", 7}}));
    EXPECT_NE(access((dict + "new.dic").c_str(), F_OK), 0);
    EXPECT_NE(access((dict + "comms.old").c_str(), F_OK), 0);
    Screen screen = ReadScreen(door);
    EXPECT_EQ(screen.RowTrimmed(1), "Initialize");
    EXPECT_EQ(screen.RowTrimmed(2), "Sorting");
    EXPECT_EQ(screen.RowTrimmed(3), "Creating new Dictionary...");
    EXPECT_EQ(screen.RowTrimmed(4), "Final Stage");
    EXPECT_EQ(screen.Attr(1, 4), 0x03);
    EXPECT_EQ(screen.RowTrimmed(5), "Initialize");
    EXPECT_EQ(screen.Attr(1, 5), 0x00) << "written in black";
    EXPECT_EQ(screen.RowTrimmed(6), "Ready.");
    EXPECT_EQ(screen.Attr(1, 6), 0x0F);
    EXPECT_EQ(screen.RowTrimmed(7), "Returning to The Test Board");
    EXPECT_EQ(screen.RowTrimmed(24), "");
  }
}

TEST(MaintenanceRun, ALeftOverCommsOldStopsItWithDosError5) {
  Program door = StartProgram(VEVIRERI_BIN, {"door.cfg", "MAINT"}, {}, [&](const std::string& dir) {
    mkdir((dir + "/node1").c_str(), 0700);
    mkdir((dir + "/dict").c_str(), 0700);
    WriteFile(dir + "/node1/DOOR.SYS", LocalDoorSys());
    WriteFile(dir + "/dict/comms.dic", kEdited);
    WriteFile(dir + "/dict/comms.old", "an old run's\r\n");
    WriteFile(dir + "/door.cfg", DoorConfig({"GAP", dir + "/node1", "B", "S", "0", "", "dict"}));
  });
  EXPECT_EQ(WaitForExit(door), 5) << "DOS's rename does not replace a file";
  EXPECT_EQ(ReadFile(door.dir + "/dict/comms.old"), "an old run's\r\n");
  EXPECT_EQ(ReadFile(door.dir + "/dict/comms.dic"), kEdited) << "the text the sysop edited is kept";
}

TEST(MaintenanceRun, NeedsTheDropFileAsASessionDoes) {
  Program door = StartProgram(VEVIRERI_BIN, {"door.cfg", "MAINT"}, {}, [&](const std::string& dir) {
    mkdir((dir + "/dict").c_str(), 0700);
    WriteFile(dir + "/dict/comms.dic", kEdited);
    WriteFile(dir + "/door.cfg", DoorConfig({"GAP", "nodrop", "B", "S", "0", "", "dict"}));
  });
  EXPECT_EQ(WaitForExit(door), 0);
  EXPECT_NE(ReadScreen(door).RowTrimmed(1).find("DOOR.SYS not found!"), std::string::npos);
  EXPECT_EQ(ReadFile(door.dir + "/dict/comms.dic"), kEdited);
}

}  // namespace
