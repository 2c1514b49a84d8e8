// The caller's screen against the local one over any bytes the door may
// show (a caller's echo, a dictionary's text): after every byte both cursors
// stand in the same cell, on a plain and on a utf8 line, and what the
// caller's terminal is sent for a byte stays bounded.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "doorkit/kit.h"
#include "doorkit/testing.h"
#include "platform/caller_screen.h"
#include "platform/video.h"

// A sequence held to its end and the clear and home after it, or a tab's spaces.
constexpr size_t kMostOutPerByte = 256 + 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool utf8 : {false, true}) {
    ConWindow(1, 1, 80, 25);
    ConSetAttr(7);
    ConClrScr();
    ConWindow(1, 1, 80, 23);
    AnsiReset();
    CallerScreen caller;
    CallerScreenStart(caller, true, utf8);
    std::string out;
    for (size_t i = 0; i < size; ++i) {
      AnsiWriteChar(data[i]);
      out.clear();
      CallerScreenPut(caller, data[i], out);
      if (out.size() > kMostOutPerByte) std::abort();
      if (caller.column != ConWhereX() || caller.row != ConWhereY()) std::abort();
    }
  }
  return 0;
}
