// The telnet protocol on a raw socket line: commands are taken out of the
// caller's bytes, and the options that make a telnet client the terminal of a
// character door are offered and answered.
#pragma once

#include <cstdint>
#include <string>

constexpr uint8_t kTelnetIac = 255;  // starts a command; doubled, it is one data byte FFh

// Option state of one side, kept so that no request is answered twice.
enum class TelnetOption : uint8_t { kNo, kYes, kWantYes };

// The input parser and the options, kept across reads so that commands split
// between packets are still taken out.
struct Telnet {
  enum class State : uint8_t { kData, kIac, kOption, kSub, kSubIac } state = State::kData;
  uint8_t verb = 0;
  uint16_t sub_length = 0;  // bytes of the subnegotiation taken so far
  TelnetOption us[256] = {}, him[256] = {};
};

// Our offers (the door echoes; no go-ahead is needed), appended to `out`.
void TelnetOffer(Telnet& telnet, std::string& out);

// One byte of the line through the parser: true when it is data. Answers to
// the peer's requests are appended to `out`.
bool TelnetTake(Telnet& telnet, uint8_t c, std::string& out);
