// The telnet protocol: commands out of the caller's bytes, options answered once.
#include "platform/telnet.h"

// ---- constants of the protocol ------------------------------------------------------

constexpr uint8_t kIac = kTelnetIac, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr uint8_t kOptBinary = 0, kOptEcho = 1, kOptSga = 3;
// Longer than any subnegotiation a client sends unasked (window size, terminal
// type, environment): one that never ends gives the keys back after this many bytes.
constexpr uint16_t kMaxSubnegotiation = 512;

static void Send(std::string& out, uint8_t verb, uint8_t option) {
  const char command[3] = {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
  out.append(command, 3);
}

// ---- our offers ------------------------------------------------------------------------

void TelnetOffer(Telnet& telnet, std::string& out) {
  for (uint8_t option : {kOptEcho, kOptSga}) {
    Send(out, kWill, option);
    telnet.us[option] = TelnetOption::kWantYes;
  }
}

// ---- the peer's commands ------------------------------------------------------------------

// Telnet commands never reach the program; requests are answered once, so two
// sides that both answer everything never talk in circles.
static void Answer(Telnet& telnet, uint8_t verb, uint8_t option, std::string& out) {
  bool ours = verb == kDo || verb == kDont;
  TelnetOption& state = ours ? telnet.us[option] : telnet.him[option];
  bool enable = verb == kDo || verb == kWill;
  bool acceptable = ours ? (option == kOptEcho || option == kOptSga || option == kOptBinary)
                         : (option == kOptSga || option == kOptBinary);
  uint8_t reply = 0;
  if (enable) {
    if (state == TelnetOption::kWantYes)
      state = TelnetOption::kYes;  // the answer to our offer
    else if (state == TelnetOption::kNo && acceptable)
      state = TelnetOption::kYes, reply = ours ? kWill : kDo;
    else if (state == TelnetOption::kNo)
      reply = ours ? kWont : kDont;
  } else {
    if (state == TelnetOption::kYes) reply = ours ? kWont : kDont;
    state = TelnetOption::kNo;
  }
  if (reply) Send(out, reply, option);
}

bool TelnetTake(Telnet& telnet, uint8_t c, std::string& out) {
  using S = Telnet::State;
  switch (telnet.state) {
    case S::kData:
      if (c != kIac) return true;
      telnet.state = S::kIac;
      return false;
    case S::kIac:
      telnet.state = S::kData;
      if (c == kIac) return true;  // a doubled FFh is one data byte
      if (c >= kWill && c <= kDont) {
        telnet.verb = c;
        telnet.state = S::kOption;
      } else if (c == kSb) {
        telnet.state = S::kSub;
        telnet.sub_length = 0;
      }
      return false;  // every other command (NOP, GA, AYT, ...) is dropped
    case S::kOption:
      telnet.state = S::kData;
      Answer(telnet, telnet.verb, c, out);
      return false;
    case S::kSub:
      if (c == kIac)
        telnet.state = S::kSubIac;
      else if (++telnet.sub_length >= kMaxSubnegotiation)
        telnet.state = S::kData;
      return false;
    case S::kSubIac:
      telnet.state = c == kSe ? S::kData : S::kSub;
      return false;
  }
  return false;
}
