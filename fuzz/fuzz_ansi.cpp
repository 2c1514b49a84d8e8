// The local ANSI interpreter over any bytes: the cursor never leaves the
// door's window and nothing outside the window is ever written.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "doorkit/kit.h"
#include "doorkit/testing.h"
#include "platform/video.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ConWindow(1, 1, 80, 25);
  ConSetAttr(7);
  ConClrScr();
  uint8_t* cells = VideoMemory();
  for (int i = 23 * 160; i < kScreenBytes; i += 2) {
    cells[i] = 'S';
    cells[i + 1] = 0x70;
  }
  uint8_t status[2 * 160];
  std::memcpy(status, cells + 23 * 160, sizeof status);
  ConWindow(1, 1, 80, 23);
  AnsiReset();
  for (size_t i = 0; i < size; ++i) {
    AnsiWriteChar(data[i]);
    if (ConWhereX() < 1 || ConWhereX() > 80 || ConWhereY() < 1 || ConWhereY() > 23) std::abort();
  }
  if (std::memcmp(status, cells + 23 * 160, sizeof status) != 0) std::abort();
  return 0;
}
