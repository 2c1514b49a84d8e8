// The telnet engine alone, no socket: bytes in, the data that comes out, and
// the answers that go back to the client.
#include <gtest/gtest.h>

#include <string>

#include "platform/telnet.h"

namespace {

constexpr char kIac = '\xFF', kDont = '\xFE', kDo = '\xFD', kWont = '\xFC', kWill = '\xFB', kSb = '\xFA',
               kSe = '\xF0';
constexpr char kEcho = 1, kSga = 3, kBinary = 0, kTtype = 24, kNaws = 31;

// Built from a list of characters and not from a C string, because option 0 (BINARY) is a NUL that
// must stay in the command.
std::string Cmd(char verb, char option) { return std::string{kIac, verb, option}; }

// What one run of bytes yields: the data meant for the door, and the replies to send to the
// client.
struct Taken {
  std::string data, answers;
};

// TelnetTake returns true when the byte is data and appends its replies to the answers itself. The
// loop variable is unsigned so that FFh is passed as 255 and not as -1 where char is signed.
Taken Take(Telnet& telnet, const std::string& bytes) {
  Taken taken;
  for (unsigned char c : bytes)
    if (TelnetTake(telnet, c, taken.answers)) taken.data += static_cast<char>(c);
  return taken;
}

TEST(TelnetEngine, OffersEchoAndSuppressGoAhead) {
  Telnet telnet;
  std::string out;
  TelnetOffer(telnet, out);
  EXPECT_EQ(out, Cmd(kWill, kEcho) + Cmd(kWill, kSga));
}

TEST(TelnetEngine, BytesInDataAndAnswersOut) {
  // An answer goes out only when a request changes an option's state or is refused. After an
  // offer, DO ECHO is just the client's consent and gets no reply; without one it gets WILL ECHO.
  // A DONT after that consent is answered with WONT once, and the second DONT finds the option off
  // already. In the last row 512 of the 600 bytes are swallowed before the subnegotiation is given
  // up, so 600 - 512 = 88 come out as data.
  const struct {
    const char* what;
    bool offered;  // the door's offers went out first
    std::string in, data, answers;
  } cases[] = {
      {"plain data", false, "ab\r\n", "ab\r\n", ""},
      {"a doubled FFh is one data byte", false,
       "a\xFF\xFF"
       "b",
       "a\xFF"
       "b",
       ""},
      {"NOP, GA and AYT are dropped", false,
       "a\xFF\xF1"
       "b\xFF\xF9\xFF\xF6"
       "c",
       "abc", ""},
      {"DO ECHO asked: agreed", false, Cmd(kDo, kEcho), "", Cmd(kWill, kEcho)},
      {"DO ECHO offered: the answer to the offer", true, Cmd(kDo, kEcho) + Cmd(kDo, kSga), "", ""},
      {"DO ECHO twice: answered once", false, Cmd(kDo, kEcho) + Cmd(kDo, kEcho), "", Cmd(kWill, kEcho)},
      {"DO BINARY: agreed", false, Cmd(kDo, kBinary), "", Cmd(kWill, kBinary)},
      {"DO TTYPE: refused", false, Cmd(kDo, kTtype), "", Cmd(kWont, kTtype)},
      {"WILL SGA and BINARY: agreed", false, Cmd(kWill, kSga) + Cmd(kWill, kBinary), "",
       Cmd(kDo, kSga) + Cmd(kDo, kBinary)},
      {"WILL ECHO: the client does not echo", false, Cmd(kWill, kEcho), "", Cmd(kDont, kEcho)},
      {"WILL NAWS: refused, each time it is asked (the state stays no)", false,
       Cmd(kWill, kNaws) + Cmd(kWill, kNaws), "", Cmd(kDont, kNaws) + Cmd(kDont, kNaws)},
      {"DONT ECHO after yes: agreed once", true, Cmd(kDo, kEcho) + Cmd(kDont, kEcho) + Cmd(kDont, kEcho), "",
       Cmd(kWont, kEcho)},
      {"DONT or WONT at no: unanswered", false, Cmd(kDont, kEcho) + Cmd(kWont, kSga), "", ""},
      {"DONT ECHO to the offer: off, unanswered", true, Cmd(kDont, kEcho) + Cmd(kDo, kEcho), "",
       Cmd(kWill, kEcho)},
      {"a subnegotiation is passed over", false,
       std::string("a") + kIac + kSb + kNaws + '\0' + 'P' + '\0' + '\x18' + kIac + kSe + "b", "ab", ""},
      {"FFh doubled in a subnegotiation", false,
       std::string{kIac, kSb, kTtype, '\0', 'x', kIac, kIac, 'y', kIac, kSe} + "z", "z", ""},
      {"a subnegotiation that never ends gives the keys back after 512 bytes", false,
       std::string{kIac, kSb} + std::string(600, 'q'), std::string(88, 'q'), ""},
  };
  for (const auto& c : cases) {
    // Each row needs a new engine, as option states and a half-read command would otherwise carry
    // into the next row.
    Telnet telnet;
    std::string offers;
    // The offers go to a string of their own, so the answers compared below hold only the replies
    // to the row's input.
    if (c.offered) TelnetOffer(telnet, offers);
    Taken taken = Take(telnet, c.in);
    EXPECT_EQ(taken.data, c.data) << c.what;
    EXPECT_EQ(taken.answers, c.answers) << c.what;
  }
}

// The parser's state carries across reads: a command's bytes may come one read each.
TEST(TelnetEngine, ACommandSplitAcrossReadsIsStillTakenOut) {
  // One engine must serve the whole loop, since the place within the command is kept in it between
  // calls. FFh and DO give nothing yet, the option byte brings the refusal, and the k after it is
  // data again.
  Telnet telnet;
  std::string command = Cmd(kDo, kTtype) + "k";
  Taken taken;
  for (char c : command) {
    Taken one = Take(telnet, std::string(1, c));
    taken.data += one.data;
    taken.answers += one.answers;
  }
  EXPECT_EQ(taken.data, "k");
  EXPECT_EQ(taken.answers, Cmd(kWont, kTtype));
}

}  // namespace
