// A caller's bytes through the input of a telnet,utf8 line, in reads of the
// sizes the input's first byte picks: no control byte comes out that the
// caller did not send as one (no CR, XOFF or DEL out of a UTF-8 character or
// a telnet command; an LF may become CR and a DEL BS, as the rules say), the
// telnet answers stay within what was sent, and a subnegotiation never runs
// past its cap.
#include <cstdint>
#include <cstdlib>

#include "platform/lines.h"
#include "platform/testing.h"

constexpr uint16_t kSubnegotiationCap = 512;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Line line;
  line.settings.telnet = true;
  line.settings.utf8 = true;
  line.connected = true;
  size_t read_size = 1 + data[0] % 64;
  size_t sent[256] = {};
  size_t total = 0;
  for (size_t at = 1; at < size; at += read_size) {
    size_t count = size - at < read_size ? size - at : read_size;
    for (size_t i = 0; i < count; ++i) ++sent[data[at + i]];
    total += count;
    LineCookForTest(line, data + at, count);
    if (line.out.size() > total + 3) std::abort();  // an answer is never longer than its request
    bool in_sub = line.telnet.state == Telnet::State::kSub || line.telnet.state == Telnet::State::kSubIac;
    if (in_sub && line.telnet.sub_length >= kSubnegotiationCap) std::abort();
  }
  size_t got[256] = {};
  for (char c : line.in) ++got[static_cast<uint8_t>(c)];
  for (int c = 0; c < 0x20; ++c) {
    size_t may = sent[c];
    if (c == '\r') may += sent[static_cast<uint8_t>('\n')];
    if (c == '\b') may += sent[0x7F];
    if (got[c] > may) std::abort();
  }
  if (got[0x7F] != 0) std::abort();  // DEL always arrives as BS
  return 0;
}
