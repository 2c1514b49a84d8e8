// The telnet protocol on a raw socket line: commands are taken out of the
// caller's bytes, and the options that make a telnet client the terminal of a
// character door are offered and answered.
//
// Follows RFC 854 (IAC commands in the data, FFh doubled) and RFC 855 (option
// negotiation; subnegotiations are passed over unread). Of RFC 1143's method
// it keeps what a side that never asks to disable an option needs: three
// states a side and option (no, yes, asked for yes), no queue, and a request
// that would not change the state goes unanswered, so two sides never answer
// each other in circles. The door takes ECHO (RFC 857) and SGA (RFC 858) on
// its side and BINARY (RFC 856) on both, SGA on the client's; it refuses the rest.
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
