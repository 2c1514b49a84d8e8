// The logo program as it runs: the picture in video memory, the prompt sliding
// along row 24 on the virtual clock, and the end on a key.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "logo/picture_file.h"
#include "platform/keyboard.h"
#include "tests/e2e_support.h"

namespace {

const std::string kPrompt = "Press any Key to Continue..........";
constexpr int kPromptRow = 24;
constexpr int kPromptColumns = 70;        // the prompt and its erasing stay within these
constexpr uint8_t kStartUpColour = 0x07;  // the PC layer starts on light grey blanks

// 250 ms steps at 20 times the speed: 12.5 ms each.
const std::map<std::string, std::string> kFastClock = {{"DOORPC_CLOCK", "start=12:00:00,rate=20"}};

std::vector<uint8_t> Picture() {
  std::vector<uint8_t> cells(4000);
  std::string error;
  EXPECT_TRUE(
      ReadPicture(SOURCE_DIR "/logo/picture.txt", SOURCE_DIR "/logo/picture.attr", cells.data(), error))
      << error;
  return cells;
}

bool InPromptArea(int cell) { return cell / 80 == kPromptRow - 1 && cell % 80 < kPromptColumns; }

// Every cell but the prompt's area of row 24 is the picture's.
bool ShowsPicture(const Screen& screen, const std::vector<uint8_t>& picture) {
  for (int cell = 0; cell < 2000; ++cell) {
    if (InPromptArea(cell)) continue;
    if (std::memcmp(screen.cells + cell * 2, picture.data() + cell * 2, 2) != 0) return false;
  }
  return true;
}

// The column the whole prompt stands at in the start-up colour, with blanks of
// that colour around it up to column 70; 0 for anything else (a screen caught
// mid-write, or the picture's own row before the first pass).
int PromptColumn(const Screen& screen) {
  std::string row = screen.Text(1, kPromptRow, kPromptColumns);
  size_t at = row.find(kPrompt);
  if (at == std::string::npos) return 0;
  std::string expected = std::string(at, ' ') + kPrompt;
  expected += std::string(kPromptColumns - expected.size(), ' ');
  if (row != expected) return 0;
  for (int column = 1; column <= kPromptColumns; ++column) {
    if (screen.Attr(column, kPromptRow) != kStartUpColour) return 0;
  }
  return static_cast<int>(at) + 1;
}

bool IsCleared(const Screen& screen) {
  for (int cell = 0; cell < 2000; ++cell) {
    if (screen.cells[cell * 2] != ' ' || screen.cells[cell * 2 + 1] != kStartUpColour) return false;
  }
  return true;
}

// The prompt's columns as seen, one entry per pass (a pass ends where the
// column goes back), until `passes` passes have been seen completely.
std::vector<std::vector<int>> WatchPrompt(Program& program, const std::vector<uint8_t>& picture,
                                          size_t passes, bool& picture_kept) {
  std::vector<std::vector<int>> seen;
  picture_kept = true;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (seen.size() <= passes && std::chrono::steady_clock::now() < until && !HasEnded(program)) {
    Screen screen = ReadScreen(program);
    if (!ShowsPicture(screen, picture)) {
      if (!seen.empty()) picture_kept = false;
      continue;
    }
    int column = PromptColumn(screen);
    if (column == 0) continue;
    if (seen.empty() || column < seen.back().back()) {
      seen.push_back({column});
    } else if (column != seen.back().back()) {
      seen.back().push_back(column);
    }
  }
  if (seen.size() > passes) seen.pop_back();  // the pass after them has only begun
  return seen;
}

// A pass from `first` to `last`; columns in between may have gone by between
// two looks at the screen, a few of them at most.
void ExpectPass(const std::vector<int>& pass, int first, int last) {
  ASSERT_FALSE(pass.empty());
  EXPECT_EQ(pass.front(), first);
  EXPECT_EQ(pass.back(), last);
  EXPECT_GE(pass.size(), static_cast<size_t>(last - first + 1 - 3));
}

// A program still running when a test stops early is ended with it.
class LogoE2e : public ::testing::Test {
 protected:
  void TearDown() override { StopProgram(program); }
  Program program;
};

TEST_F(LogoE2e, ShowsPictureSlidesPromptAndEndsOnKey) {
  std::vector<uint8_t> picture = Picture();
  program = StartProgram(SPLASHET_BIN, {}, kFastClock);

  bool picture_kept = false;
  std::vector<std::vector<int>> passes = WatchPrompt(program, picture, 2, picture_kept);
  EXPECT_TRUE(picture_kept) << "a cell outside the prompt's columns changed";
  ASSERT_EQ(passes.size(), 2u);
  SCOPED_TRACE(::testing::PrintToString(passes));
  ExpectPass(passes[0], 1, 36);
  ExpectPass(passes[1], 2, 36);

  SendKeys(program, "q");
  EXPECT_EQ(WaitForExit(program), 0);
  EXPECT_TRUE(IsCleared(ReadScreen(program)));
}

TEST_F(LogoE2e, ExtendedKeyEndsItToo) {
  std::vector<uint8_t> picture = Picture();
  program = StartProgram(SPLASHET_BIN, {}, kFastClock);
  ASSERT_TRUE(
      WaitForScreen(program, [&](const Screen& s) { return ShowsPicture(s, picture) && PromptColumn(s); }));

  SendKeys(program, ExtendedKey(kScanF1));
  EXPECT_EQ(WaitForExit(program), 0);
  EXPECT_TRUE(IsCleared(ReadScreen(program)));
}

}  // namespace
