// Chat (F10), end to end: the split screen on the local screen and on the
// caller's line, the ANSI probe and line mode, leaving chat, the sysop keys
// inside it.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/e2e_sysop.h"

namespace {

using namespace sysop;

const std::string kBanner = "\x1b[11;1H\x1b[0;1;33;40m" + std::string(80, '\xCD') +
                            "\x1b[11;33H[\x1b[0;1;32;40m Chat Mode \x1b[0;1;33;40m]";
const std::string kProbe = "\x1b[6n\b \b\b \b\b \b\b \b";

// Text and colour have to match in the same snapshot. In these tests 0x0F marks what the sysop
// typed and 0x0B what the caller typed, so the attribute shows whose half a character went to.
bool RowIs(Program& door, int row, const std::string& text, uint8_t attr) {
  return WaitForScreen(door, [&](const Screen& s) {
    if (s.RowTrimmed(row) != text) return false;
    // Columns count from 1, and only the cells under the text are checked; blanks after it may
    // have another colour.
    for (int column = 1; column <= static_cast<int>(text.size()); ++column)
      if (s.Attr(column, row) != attr) return false;
    return true;
  });
}

TEST(SplitChat, LocalSessionGetsTheBannerAndBothHalves) {
  Program door = StartLocal();
  SendKeys(door, kF10);
  ASSERT_TRUE(WaitForScreen(door, ShowsChatBanner));
  Screen s = ReadScreen(door);
  // Row 11 is left out because the banner is there; the rows listed sample both halves, including
  // their first and last rows.
  for (int row : {1, 2, 10, 12, 21, 22, 23}) EXPECT_EQ(s.RowTrimmed(row), "") << row;
  EXPECT_EQ(s.Text(2, 24, 8), "Ann Lee ") << "the status line stays";
  SendKeys(door, "Hello there");
  EXPECT_TRUE(RowIs(door, 1, "Hello there", 0x0F));
  SendKeys(door, std::string("\x1b"));
  // The menu's prompt is on row 11, the banner's own row, so finding it there also shows that the
  // banner is gone.
  EXPECT_TRUE(WaitForRowText(door, 11, " Enter Selection")) << "the menu is back";
  SendKeys(door, "4");
  EXPECT_EQ(WaitForExit(door), 0);
}

// The sysop's half: CR on row 10 scrolls, backspace stops at column 1, the
// 80th character wraps the unfinished word or starts the next row alone.
TEST(SplitChat, SysopHalfScrollsWrapsAndBacksUp) {
  struct Case {
    const char* what;
    std::string keys;
    std::vector<std::string> rows;  // rows 1..n, trimmed
  };
  std::string lines;
  for (int i = 1; i <= 10; ++i) lines += "line " + std::to_string(i) + "\r";
  const Case cases[] = {
      {"CR on row 10", lines + "next", {"line 7", "line 8", "line 9", "line 10", "next", "", "", "", "", ""}},
      {"80th character after a space",
       std::string(70, 'x') + " " + std::string(8, 'y') + "z",
       {std::string(70, 'x'), "yyyyyyyyz", ""}},
      {"80th character without a space", std::string(79, 'x') + "z", {std::string(79, 'x'), "z", ""}},
      {"80th character a space", std::string(79, 'x') + " a", {std::string(79, 'x'), "a", ""}},
      {"a space in column 79 starts a new line",
       std::string(78, 'x') + " a",
       {std::string(78, 'x'), "a", ""}},
      {"backspace in column 1", "ab\r\b\bc", {"ab", "c", ""}},
      {"backspace erases", "abc\b\bd", {"ad", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program door = StartLocal();
    SendKeys(door, kF10);
    ASSERT_TRUE(WaitForScreen(door, ShowsChatBanner));
    SendKeys(door, c.keys);
    EXPECT_TRUE(WaitForScreen(door, [&](const Screen& s) {
      for (size_t i = 0; i < c.rows.size(); ++i)
        if (s.RowTrimmed(static_cast<int>(i) + 1) != c.rows[i]) return false;
      return s.Attr(1, 1) == 0x0F && ShowsChatBanner(s);
    }));
    StopProgram(door);
  }
}

TEST(SplitChat, OtherSysopKeysWorkAndF10IsIgnored) {
  Program door = StartLocal();
  SendKeys(door, kF10);
  ASSERT_TRUE(WaitForScreen(door, ShowsChatBanner));
  // The two function keys come between b and c, so an unbroken "abc" shows that neither put a
  // character in the text nor moved the cursor.
  SendKeys(door, "ab" + kF6 + kF10 + "c");
  EXPECT_TRUE(RowIs(door, 1, "abc", 0x0F));
  EXPECT_TRUE(WaitForRowText(door, 25, "Time Left : 55"));
  EXPECT_TRUE(ShowsChatBanner(ReadScreen(door))) << "F10 inside chat opens no second chat";
  SendKeys(door, kF9);
  EXPECT_EQ(WaitForExit(door), 0);
}

// The status line is not a running clock: split chat redraws it with every
// key, line mode once a minute. One host second is a minute of the door's here.
TEST(ChatStatusLine, SplitRedrawsWithEveryKeyLineModeEachMinute) {
  Program door = StartLocal({{"DOORPC_CLOCK", "start=12:00:00,rate=60"}});
  SendKeys(door, kF10);
  ASSERT_TRUE(WaitForScreen(door, ShowsChatBanner));
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ(ReadScreen(door).Text(66, 24, 14), "Time On  :   0") << "no key, no redraw";
  SendKeys(door, "a");
  EXPECT_TRUE(WaitForScreen(door, [](const Screen& s) {
    return s.Text(66, 24, 11) == "Time On  : " && s.Text(77, 24, 3) != "  0";
  }));
  SendKeys(door, kF9);
  EXPECT_EQ(WaitForExit(door), 0);

  Remote r = StartRemote(38400, false, {{"DOORPC_CLOCK", "start=12:00:00,rate=60"}});
  SendKeys(r.door, kF10);
  ReadNew(r, kProbe);
  Send(r, "n");
  ReadNew(r, "Chat mode entered..........\r\n\r\n");
  EXPECT_TRUE(WaitForScreen(
      r.door, [](const Screen& s) { return s.Text(77, 24, 3) != "  0"; }, 5))
      << "without a key";
  SendKeys(r.door, kF9);
  EXPECT_EQ(WaitForExit(r.door), 0);
  close(r.line);
}

TEST(SplitChat, RemoteCallerWithGraphics) {
  Remote r = StartRemote(38400, true);
  Screen before = ReadScreen(r.door);
  SendKeys(r.door, kF10);
  std::string entry = ReadNew(r, kBanner + "\x1b[1;1H\x1b[0;1;37;40m");
  EXPECT_EQ(entry.substr(entry.find('\f')), "\f\x1b[2J\x1b[H" + kBanner + "\x1b[1;1H\x1b[0;1;37;40m")
      << "the entry's bytes";
  EXPECT_TRUE(WaitForScreen(r.door, ShowsChatBanner));

  Send(r, "Hi\r");
  EXPECT_EQ(ReadNew(r, "\x1b[13;1H"), "\x1b[0;1;36;40m\x1b[12;1HHi\x1b[13;1H");
  EXPECT_TRUE(RowIs(r.door, 12, "Hi", 0x0B));
  SendKeys(r.door, "Yo");
  EXPECT_EQ(ReadNew(r, "Yo"), "\x1b[0;1;37;40m\x1b[1;1HYo");
  EXPECT_TRUE(RowIs(r.door, 1, "Yo", 0x0F));

  // ESC from the caller is a character like any other (row 13); the caller's
  // CR on row 21 scrolls the lower half: rows 18-21 come back on rows 12-15.
  std::string lines = "\x1b";
  for (int i = 2; i <= 10; ++i) lines += "\rrow " + std::to_string(i);
  Send(r, lines + "\rnext");
  EXPECT_TRUE(WaitForScreen(r.door, [](const Screen& s) {
    return s.RowTrimmed(12) == "row 6" && s.RowTrimmed(15) == "row 9" && s.RowTrimmed(16) == "row 10" &&
           s.RowTrimmed(17) == "next" && s.RowTrimmed(18) == "" && s.RowTrimmed(21) == "" &&
           s.Attr(1, 17) == 0x0B && ShowsChatBanner(s);
  }));

  SendKeys(r.door, "\x1b");
  std::string leaving = ReadNew(r, RepaintBytes(before, true));
  EXPECT_NE(leaving.find("\x1b[2J\x1b[H" + RepaintBytes(before, true)), std::string::npos)
      << "clear, then rows 1-23";
  leaving += ReadNew(r, "\x1b[11;21H");
  const std::string put_back = Sgr(0x0D) + " \b\x1b[11;21H";
  EXPECT_EQ(leaving.substr(leaving.size() - put_back.size()), put_back)
      << "the colour and the cursor of before";
  EXPECT_TRUE(WaitForScreen(r.door, [&](const Screen& s) { return Rows1To23(s) == Rows1To23(before); }));
  Send(r, "4");
  ReadNew(r, "Returning to The Test Board");
  EXPECT_EQ(WaitForExit(r.door), 0);
  close(r.line);
}

// A sysop command inside chat is done and over: the caller's next character
// still goes to the caller's half.
TEST(SplitChat, CallersTextAfterASysopKeyStaysTheCallers) {
  Remote r = StartRemote(38400, true);
  SendKeys(r.door, kF10);
  ReadNew(r, kBanner);
  SendKeys(r.door, "a" + kF6);
  // Waiting for the new time makes sure the sysop's key has been handled before the caller types;
  // otherwise Z could arrive first and the test would prove nothing.
  EXPECT_TRUE(WaitForRowText(r.door, 25, "Time Left : 40"));
  Send(r, "Z");
  EXPECT_TRUE(RowIs(r.door, 12, "Z", 0x0B));
  EXPECT_EQ(ReadScreen(r.door).RowTrimmed(1), "a");
  SendKeys(r.door, kF9);
  EXPECT_EQ(WaitForExit(r.door), 0);
  close(r.line);
}

// A caller who floods the chat and never reads holds the chat's output; the
// sysop's ESC still ends the chat (split screen, and line mode after a probe
// the flood answers with no ESC) and gives the sysop the screen of before,
// and F9 still ends the door.
TEST(SplitChat, EscEndsItWhileAFloodingCallerReadsNothing) {
  for (bool graphics : {true, false}) {
    SCOPED_TRACE(graphics ? "split screen" : "line mode");
    Remote r = StartRemote(38400, graphics);
    Screen before = ReadScreen(r.door);
    SendKeys(r.door, kF10);
    ReadNew(r, graphics ? kBanner : kProbe);
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
      std::string words;
      while (words.size() < 4096) words += "flood ";
      while (flooding)
        if (send(r.line, words.data(), words.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // The chat fills and scrolls until the line takes no more.
    EXPECT_TRUE(WaitForScreen(r.door, [](const Screen& s) {
      for (int row = 1; row <= 23; ++row)
        if (s.Row(row).find("flood flood") != std::string::npos) return true;
      return false;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (graphics) {
      ASSERT_TRUE(WaitForScreen(r.door, ShowsChatBanner, 1))
          << "the chat goes on while the caller reads nothing";
    }
    SendKeys(r.door, "bye\x1b");
    EXPECT_TRUE(WaitForScreen(
        r.door, [&](const Screen& s) { return Rows1To23(s) == Rows1To23(before); }, 10))
        << "the screen of before the chat";
    SendKeys(r.door, kF9);
    EXPECT_EQ(WaitForExit(r.door, 10), 0);
    flooding = false;
    flood.join();
    close(r.line);
  }
}

// A caller without graphics: the probe decides. Times are the door's clock,
// which runs four times as fast as the host's here.
TEST(ChatProbe, AnswerOrSilenceChoosesTheForm) {
  struct Case {
    int rate;
    std::string answer;
    bool split;
    double door_seconds;  // before line mode begins, when unanswered
  };
  const Case cases[] = {
      {38400, "\x1b[12;1R", true, 0}, {38400, "", false, 3},  {1200, "", false, 6},
      {2400, "", false, 3},           {38400, "n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " answer " + ::testing::PrintToString(c.answer));
    Remote r = StartRemote(c.rate, false, {{"DOORPC_CLOCK", "start=12:00:00,rate=4"}});
    SendKeys(r.door, kF10);
    EXPECT_EQ(ReadNew(r, kProbe), kProbe) << "the probe is the first thing on the line";
    auto probed = std::chrono::steady_clock::now();
    if (!c.answer.empty()) Send(r, c.answer);
    if (c.split) {
      ReadNew(r, kBanner);
      EXPECT_TRUE(WaitForScreen(r.door, ShowsChatBanner));
      Send(r, "ok");
      EXPECT_TRUE(RowIs(r.door, 12, "ok", 0x0B)) << "the rest of the answer was thrown away";
    } else {
      EXPECT_EQ(ReadNew(r, "Chat mode entered..........\r\n\r\n"), "\r\nChat mode entered..........\r\n\r\n");
      double door_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - probed).count() * 4;
      if (c.door_seconds > 0) {
        EXPECT_GT(door_s, c.door_seconds - 0.3);
        EXPECT_LT(door_s, c.door_seconds + 1.5);
      } else {
        EXPECT_LT(door_s, 1.5);
      }
    }
    close(r.line);
    EXPECT_EQ(WaitForExit(r.door), 0);
  }
}

// A caller who answers the probe with ESC and then a byte every 0.2 s: the
// probe reads its answer only for its own wait and then gives the split
// screen; the sysop's ESC or F9 meanwhile act at once.
TEST(ChatProbe, EndlessAnswerIsCutAndSysopKeysActMeanwhile) {
  struct Case {
    const char* what;
    std::string key;  // the sysop's, 0.5 s into the answer; none: wait
  };
  const Case cases[] = {{"no key", ""}, {"ESC", "\x1b"}, {"F9", kF9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Remote r = StartRemote(38400, false);
    SendKeys(r.door, kF10);
    ReadNew(r, kProbe);
    std::atomic<bool> stop{false};
    std::thread answer([&] {
      for (int i = 0; i < 60 && !stop; ++i) {
        const char* byte = i == 0 ? "\x1b" : "[";
        if (send(r.line, byte, 1, MSG_NOSIGNAL) != 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    });
    auto probed = std::chrono::steady_clock::now();
    auto since = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - probed).count();
    };
    if (c.key.empty()) {
      ReadNew(r, kBanner, 8);
      EXPECT_GT(since(), 2.7) << "the answer was read for the probe's own 3 s";
      EXPECT_LT(since(), 4.5);
      SendKeys(r.door, kF9);
      EXPECT_EQ(WaitForExit(r.door), 0);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      auto pressed = std::chrono::steady_clock::now();
      SendKeys(r.door, c.key);
      if (c.key == kF9) {
        EXPECT_EQ(WaitForExit(r.door, 5), 0);
      } else {
        EXPECT_TRUE(WaitForRowText(r.door, 11, " Enter Selection", 5)) << "the chat is over, the menu back";
      }
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count(), 1.5);
    }
    stop = true;
    answer.join();
    close(r.line);
    WaitForExit(r.door);
  }
}

TEST(LineChat, WrapsCarriesTheWordAndEndsOnLostCarrier) {
  Remote r = StartRemote(38400, false);
  SendKeys(r.door, kF10);
  ReadNew(r, kProbe);
  Send(r, "n");
  ReadNew(r, "Chat mode entered..........\r\n\r\n");
  int first = 0;
  ASSERT_TRUE(WaitForScreen(r.door, [&](const Screen& s) {
    for (int row = 1; row <= 23; ++row)
      if (s.RowTrimmed(row) == "Chat mode entered..........") first = row + 2;
    return first != 0;
  }));
  std::string words = std::string(70, 'x') + " " + std::string(8, 'y');
  Send(r, words + "z");
  EXPECT_EQ(ReadNew(r, "yyyyyyyyz"),
            words + std::string("\b \b\b \b\b \b\b \b\b \b\b \b\b \b\b \b") + " \r\nyyyyyyyyz");
  SendKeys(r.door, "\rhi");
  EXPECT_EQ(ReadNew(r, "hi"), "\r\n\r\nhi") << "CR leaves one blank line";
  EXPECT_TRUE(WaitForScreen(r.door, [&](const Screen& s) {
    return s.RowTrimmed(first) == std::string(70, 'x') && s.RowTrimmed(first + 1) == "yyyyyyyyz" &&
           s.RowTrimmed(first + 2) == "" && s.RowTrimmed(first + 3) == "hi";
  }));
  close(r.line);
  auto closed = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForExit(r.door, 5), 0);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count(), 0.5)
      << "at once";
}

TEST(LineChat, EscEndsItWithTheNoticeAndTheScreenBack) {
  Remote r = StartRemote(38400, false);
  Screen before = ReadScreen(r.door);
  SendKeys(r.door, kF10);
  ReadNew(r, kProbe);
  Send(r, "n");
  ReadNew(r, "Chat mode entered..........\r\n\r\n");
  SendKeys(r.door, "\x1b");
  std::string leaving = ReadNew(r, RepaintBytes(before, false) + " \b");
  EXPECT_EQ(leaving, "\r\nChat mode ended..........\r\n\f" + RepaintBytes(before, false) + " \b");
  EXPECT_TRUE(WaitForScreen(r.door, [&](const Screen& s) {
    std::string now = Rows1To23(s), was = Rows1To23(before);
    for (size_t i = 0; i < now.size(); i += 2)
      if (now[i] != was[i]) return false;  // characters; colour 7 without graphics
    return true;
  }));
  Send(r, "4");
  EXPECT_EQ(WaitForExit(r.door), 0);
  close(r.line);
}

}  // namespace
