// The submission dialogue: what reaches add.dic, and the closing screen.
#include "tests/dictionary_fixture.h"

using SubmitDialogue = DictFixture;

TEST_F(SubmitDialogue, ConfirmedEntryGoesToAddDicWhole) {
  Write("add.dic", "&EARLIER\r\n\x1A");
  Keys(
      "informatoin\rxN"            // refused, and the question ignores x
      "information technology\ry"  // confirmed
      "i.t.\rn"
      "it\rY"  // abbreviation refused, then confirmed
      "Lower case kept.\r .\r. \r" +
      std::string(90, 'd') +
      "\r.\r"
      "k");  // the closing key
  SubmitEntry();
  EXPECT_EQ(Read("add.dic"),
            "&EARLIER\r\n^INFORMATION TECHNOLOGY\r\n*IT\r\nLower case kept.\r\n .\r\n. \r\n" +
                std::string(70, 'd') + "\r\n.\r\n");
  EXPECT_EQ(Row(1), Padded("Ridirizoro V1"));
  EXPECT_EQ(Row(3), Padded("Sam Sysop thanks you for giving information to add to the dictionary"));
  EXPECT_EQ(Row(5), Padded("This data will be entered when it is verified"));
  EXPECT_EQ(Row(7), Padded("Press any key to continue"));
  EXPECT_EQ(Attr(1, 7), 0x8F);
  EXPECT_EQ(KeysLeft(), 0);
}

TEST_F(SubmitDialogue, AnswersAreCutTo70AndEmptyAnswersAccepted) {
  Keys(std::string(80, 'k') + "\rY\rY.\rk");
  SubmitEntry();
  EXPECT_EQ(Read("add.dic"), "^" + std::string(69, 'K') + "\r\n*\r\n.\r\n");
}

TEST_F(SubmitDialogue, AddDicReadOnlyEndsWithItsDosError) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes to read-only files";
  Write("add.dic", "");
  std::filesystem::permissions(PathOf("add.dic"), std::filesystem::perms::owner_read);
  EXPECT_EXIT(
      {
        PcSetExitProc(nullptr);
        SubmitEntry();
      },
      ::testing::ExitedWithCode(5), "");
}

// The dialogue's exit procedure writes what was given and hands on to the one
// installed before it, which still runs.
static void RestOfTheChain() {
  std::fprintf(stderr, "the rest of the chain ran\n");
  std::fflush(stderr);
  _exit(7);
}

TEST_F(SubmitDialogue, EndedInTheDescriptionTheEntrySoFarGoesOutOnceAndTheChainGoesOn) {
  Write("add.dic", "&EARLIER\r\n");
  EXPECT_EXIT(
      {
        PcSetExitProc(RestOfTheChain);
        const char keys[] = "key\rYab\rYone\rtw\0\x43";  // F9 in the second line
        Keys(std::string(keys, sizeof keys - 1));
        SubmitEntry();
      },
      ::testing::ExitedWithCode(7), "the rest of the chain ran");
  EXPECT_EQ(Read("add.dic"), "&EARLIER\r\n^KEY\r\n*AB\r\none\r\n");
}

TEST_F(SubmitDialogue, AConfirmedEntryLeavesNoExitProcedureBehind) {
  PcExitProc before = PcSetExitProc(EndedUnexpectedly);
  Keys("key\rYab\rY.\rk");
  SubmitEntry();
  EXPECT_EQ(PcSetExitProc(before), EndedUnexpectedly);
  EXPECT_EQ(Read("add.dic"), "^KEY\r\n*AB\r\n.\r\n");
}
