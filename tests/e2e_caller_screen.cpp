// The caller's screen equals the door's local screen: the real door on the
// sample dictionary, the caller on a socketpair; what the line carried is
// replayed through a terminal of the VT kind (tests/vt_screen.h) and compared
// cell by cell with the video file, screen after screen, on a plain, a telnet
// and a utf8 line. A raw line's bytes stay exactly as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "tests/e2e_support.h"
#include "tests/vt_screen.h"

namespace {

const std::string kPrompt = " Enter Selection";
const std::string kListHelp = "S : Search for a Definition. 'Q' to Quit";
const std::string kAltD = ExtendedKey(0x20), kF10 = ExtendedKey(0x44);

// Two rows of 75 characters: framed, each fills the screen to column 80.
const std::string kWideText(75, 'w');

std::string DoorSys(bool graphics) {
  std::istringstream in(DropFileFixture("door52.sys"));  // COM1: at 38400, Jane Doe
  std::string line, out;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (n == 20) line = graphics ? "GR" : "NG";
    out += line + "\r\n";
  }
  return out;
}

// The sample dictionary with one more entry, WIDE, whose rows reach column
// 80 in the frame, sorted in and indexed by a maintenance run.
const std::string& WideDictionary(const std::string& file) {
  static std::string dic, index;
  if (dic.empty()) {
    Program maint = StartProgram(VEVIRERI_BIN, {"door.cfg", "MAINT"}, {}, [](const std::string& dir) {
      mkdir((dir + "/dict").c_str(), 0700);
      mkdir((dir + "/node1").c_str(), 0700);
      WriteFile(dir + "/node1/DOOR.SYS", DoorSys(true));
      std::string sample = ReadFile(std::string(SOURCE_DIR) + "/sample/dict/comms.dic");
      WriteFile(dir + "/dict/comms.dic", sample + "^WIDE\r\n" + kWideText + "\r\n" + kWideText + "\r\n");
      WriteFile(dir + "/dict/commsdic.fil", EmptyIndex());
      WriteFile(dir + "/door.cfg",
                DoorConfig({"GAP", dir + "/node1", "The Test Board", "Sam Sysop", "0", "", "dict"}));
    });
    EXPECT_EQ(WaitForExit(maint, 30), 0);
    dic = ReadFile(maint.dir + "/dict/comms.dic");
    index = ReadFile(maint.dir + "/dict/commsdic.fil");
  }
  return file == "comms.dic" ? dic : index;
}

// A caller on a line with `options`; a telnet line's commands and a utf8
// line's encoding are taken back out before the screens are compared.
struct ScreenCaller : Caller {
  bool utf8 = false, telnet = false;
};

ScreenCaller Call(const std::string& options, bool graphics = true) {
  const std::string& dic = WideDictionary("comms.dic");
  const std::string& index = WideDictionary("commsdic.fil");
  ScreenCaller c;
  static_cast<Caller&>(c) =
      CallOnSocketpair(options, {{"DOORPC_CLOCK", "start=12:00:00,rate=1"}, {"COMSPEC", "/bin/true"}},
                       [&](const std::string& dir) {
                         PrepareCallerBoard(dir, "dict", DoorSys(graphics));
                         mkdir((dir + "/dict").c_str(), 0700);
                         WriteFile(dir + "/dict/comms.dic", dic);
                         WriteFile(dir + "/dict/commsdic.fil", index);
                       });
  c.utf8 = options.find("utf8") != std::string::npos;
  c.telnet = options.find("telnet") != std::string::npos;
  return c;
}

void Send(Caller& c, const std::string& bytes) {
  ASSERT_EQ(send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Reads the line until `text` has come after `from`.
bool ReadUntil(Caller& c, const std::string& text, size_t from) {
  for (int i = 0; i < 200 && c.seen.find(text, from) == std::string::npos; ++i) {
    std::string more;
    ReadFdUntil(c.fd, more, text, 0.05);
    c.seen += more;
  }
  return c.seen.find(text, from) != std::string::npos;
}

// What a telnet client shows of what the line carried: commands out, FFh FFh as FFh.
std::string TelnetData(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\xff' || i + 1 == bytes.size())
      out += bytes[i];
    else if (bytes[i + 1] == '\xff')
      out += bytes[++i];
    else
      i += static_cast<unsigned char>(bytes[i + 1]) >= 0xFB ? 2 : 1;
  }
  return out;
}

// Cells of rows 1-23 that differ once both screens have settled (the line
// read to its last byte, the video file current); `first` names the first.
int SettledMismatches(ScreenCaller& c, std::string& first) {
  int count = -1;
  for (int i = 0; i < 40 && count != 0; ++i) {
    std::string more;
    ReadFdUntil(c.fd, more, "\x01never", 0.05);
    c.seen += more;
    vt::Screen caller(c.utf8);
    caller.Feed(c.telnet ? TelnetData(c.seen) : c.seen);
    Screen local = ReadScreen(c.door);
    first.clear();
    count = vt::Mismatches(caller, local.cells, 23, &first);
  }
  return count;
}

// The framed list moved by a keypad key: its first row shows another keyword.
void PageList(Caller& c, const char* key) {
  std::string before = ReadScreen(c.door).Row(7);
  Send(c, key);
  EXPECT_TRUE(WaitForScreen(c.door, [&](const Screen& s) { return s.Row(7) != before; })) << key;
}

#define EXPECT_SAME_SCREENS(caller, what)                                      \
  do {                                                                         \
    std::string first;                                                         \
    EXPECT_EQ(SettledMismatches(caller, first), 0) << (what) << ": " << first; \
  } while (0)

// The sysop's shell and back (the menu repainted alike on both screens),
// then the caller leaves.
void ShellThenLeave(ScreenCaller& c) {
  size_t from = c.seen.size();
  SendKeys(c.door, kAltD);
  ASSERT_TRUE(ReadUntil(c, "Your sysop has dropped to DOS.....", from));
  ASSERT_TRUE(ReadUntil(c, kPrompt, c.seen.find("Your sysop has dropped", from)));
  EXPECT_SAME_SCREENS(c, "the menu after the shell");
  Send(c, "4");
  EXPECT_EQ(WaitForExit(c.door), 0);
  close(c.fd);
}

TEST(CallersScreen, EqualsTheLocalScreenOnEveryScreenOfACall) {
  for (const char* options : {"", ",telnet", ",utf8"}) {
    SCOPED_TRACE(std::string("line fd:N") + options);
    ScreenCaller c = Call(options);
    ASSERT_TRUE(ReadUntil(c, kPrompt, 0));
    EXPECT_SAME_SCREENS(c, "the menu");
    Send(c, "2");
    ASSERT_TRUE(ReadUntil(c, "Please Enter Key Word ", 0));
    size_t from = c.seen.size();
    Send(c, "modemx\x7f");
    ASSERT_TRUE(WaitForScreen(c.door, [](const Screen& s) { return s.RowTrimmed(13) == "modem"; }));
    EXPECT_SAME_SCREENS(c, "a typed line and its backspace");
    Send(c, "\r");
    ASSERT_TRUE(ReadUntil(c, "Press \"Q\" to continue", from));
    EXPECT_SAME_SCREENS(c, "the entry");
    from = c.seen.size();
    Send(c, "q");
    ASSERT_TRUE(ReadUntil(c, kPrompt, from));
    EXPECT_SAME_SCREENS(c, "the menu after the entry");
    Send(c, "1");
    ASSERT_TRUE(ReadUntil(c, kListHelp, from));
    EXPECT_SAME_SCREENS(c, "the list");
    for (const char* key :
         {"2", "2", "8", "\x1b[B", "\x1bOA"}) {  // the keypad, and the cursor keys as terminals send them
      PageList(c, key);
      EXPECT_SAME_SCREENS(c, std::string("the list after ") + key);
    }
    from = c.seen.size();
    Send(c, "q");
    if (c.utf8) {
      // Rows that reach column 80 are for terminals that wrap at once, as the
      // local screen does; a utf8 line makes the wrap for a VT-style one.
      from = c.seen.size();
      Send(c, "2wide\r");
      ASSERT_TRUE(ReadUntil(c, "Press \"Q\" to continue", from));
      EXPECT_SAME_SCREENS(c, "an entry whose rows fill column 80");
      Send(c, "q");
    }
    ASSERT_TRUE(ReadUntil(c, kPrompt, from));
    Send(c, "4");
    EXPECT_EQ(WaitForExit(c.door), 0);
    close(c.fd);
  }
}

// A caller who types escape sequences (none a key's) into the key word sees
// on the caller's screen what the local screen shows of the echo: a sequence
// it drops (at an empty parameter, a "?", an unknown final) does nothing there
// either, and what it shows as text arrives as text.
TEST(CallersScreen, EqualsTheLocalScreenAfterEchoedSequences) {
  for (const char* options : {"", ",telnet", ",utf8"}) {
    SCOPED_TRACE(std::string("line fd:N") + options);
    ScreenCaller c = Call(options);
    ASSERT_TRUE(ReadUntil(c, kPrompt, 0));
    Send(c, "2");
    ASSERT_TRUE(ReadUntil(c, "Please Enter Key Word ", 0));
    // The ESC that starts no sequence shows as its glyph: on a utf8 line only,
    // since elsewhere the caller's terminal would take it for an ESC.
    std::string esc = c.utf8 ? "\x1bx" : "";
    Send(c, "a\x1b[;77Rb\x1b[?7hc\x1b[30;1fd\x1b[9Xe\x1b[5;Jf" + esc + "g");
    ASSERT_TRUE(WaitForScreen(
        c.door, [](const Screen& s) { return s.RowTrimmed(13).find('g') != std::string::npos; }));
    EXPECT_EQ(ReadScreen(c.door).RowTrimmed(13), "a77Rb7hcdef" + esc + "g");
    EXPECT_SAME_SCREENS(c, "the echoed sequences");
    Send(c, "\r");
    ASSERT_TRUE(ReadUntil(c, kPrompt, c.seen.size()));
    Send(c, "4");
    EXPECT_EQ(WaitForExit(c.door), 0);
    close(c.fd);
  }
}

// The sysop's chat and shell with a caller who has graphics: the chat's form
// feed clears the caller's screen too, and both repaints come back whole.
TEST(CallersScreen, EqualsTheLocalScreenThroughChatAndShell) {
  for (const char* options : {"", ",telnet", ",utf8"}) {
    SCOPED_TRACE(std::string("line fd:N") + options);
    ScreenCaller c = Call(options);
    ASSERT_TRUE(ReadUntil(c, kPrompt, 0));
    size_t from = c.seen.size();
    SendKeys(c.door, kF10);
    ASSERT_TRUE(ReadUntil(c, " Chat Mode ", from));
    SendKeys(c.door, "hello");
    ASSERT_TRUE(ReadUntil(c, "hello", from));
    Send(c, "hi");
    ASSERT_TRUE(ReadUntil(c, "hi", c.seen.find("hello", from)));
    EXPECT_SAME_SCREENS(c, "the split chat");
    from = c.seen.size();
    SendKeys(c.door, "\x1b");
    ASSERT_TRUE(ReadUntil(c, kPrompt, from));
    EXPECT_SAME_SCREENS(c, "the menu after the chat");
    ShellThenLeave(c);
  }
}

// A caller without graphics whose terminal answers the probe gets the split
// chat in colour, on a screen cleared first (the answer shows the terminal
// takes ANSI, so the chat's form feed comes with a clear and a home);
// afterwards both screens are in the same colours again, and stay so after
// the sysop's shell.
TEST(CallersScreen, ColoursAgreeAfterASplitChatWithoutGraphics) {
  for (const char* options : {"", ",telnet", ",utf8"}) {
    SCOPED_TRACE(std::string("line fd:N") + options);
    ScreenCaller c = Call(options, false);
    ASSERT_TRUE(ReadUntil(c, kPrompt, 0));
    // Until the probe's answer a plain line's form feed goes bare, for a
    // terminal without ANSI (which this one, of the VT kind, is not).
    if (c.utf8) EXPECT_SAME_SCREENS(c, "the menu");
    size_t from = c.seen.size();
    SendKeys(c.door, kF10);
    ASSERT_TRUE(ReadUntil(c, "\x1b[6n", from));
    Send(c, "\x1b[12;1R");
    ASSERT_TRUE(ReadUntil(c, " Chat Mode ", from));
    SendKeys(c.door, "hello");
    ASSERT_TRUE(ReadUntil(c, "hello", from));
    EXPECT_SAME_SCREENS(c, "the split chat");
    from = c.seen.size();
    SendKeys(c.door, "\x1b");
    ASSERT_TRUE(ReadUntil(c, kPrompt, from));
    size_t reset = c.seen.find("\x1b[0m", from), clear = c.seen.find('\f', from);
    EXPECT_LT(reset, clear) << "the terminal's own colours before the screen comes back";
    EXPECT_SAME_SCREENS(c, "the menu after the chat");
    ShellThenLeave(c);
  }
}

// A raw line carries the door's bytes exactly as they are: the menu, the
// list, a typed line with a backspace and an entry, against a recording.
TEST(RawLine, CarriesTheDoorsBytesUnchanged) {
  ScreenCaller c = Call(",raw");
  ASSERT_TRUE(ReadUntil(c, kPrompt, 0));
  size_t from = c.seen.size();
  Send(c, "1");
  ASSERT_TRUE(ReadUntil(c, kListHelp, from));
  for (const char* key : {"2", "2", "8"}) PageList(c, key);
  Send(c, "q");
  ASSERT_TRUE(ReadUntil(c, kPrompt, from));
  from = c.seen.size();
  Send(c, "2MODEX\bM\r");
  ASSERT_TRUE(ReadUntil(c, "Press \"Q\" to continue", from));
  Send(c, "q");
  ASSERT_TRUE(ReadUntil(c, kPrompt, from));
  Send(c, "4");
  EXPECT_EQ(WaitForExit(c.door), 0);
  std::string rest;
  ReadFdUntil(c.fd, rest, "\x01never", 2);
  c.seen += rest;
  close(c.fd);
  std::string recorded = ReadFile(std::string(SOURCE_DIR) + "/tests/fixtures/raw_line_session.bin");
  if (c.seen != recorded) WriteFile(c.door.dir + "/raw_line_session.bin", c.seen);
  EXPECT_TRUE(c.seen == recorded) << "the bytes differ from the recording; this run's are in " << c.door.dir
                                  << "/raw_line_session.bin";
}

}  // namespace
