// commsdic.fil as it may be found: any length, any length bytes, any line
// numbers. A session must open it, list it and search through it.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "doorkit/kit.h"
#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/pc_start.h"
#include "platform/testing.h"
#include "platform/video.h"

static std::string Dir() {
  static std::string dir;
  if (dir.empty()) {
    char pattern[] = "/tmp/fuzzindex.XXXXXX";
    dir = std::string(mkdtemp(pattern)) + "/";
    DataPath = dir;
    std::ofstream(dir + "comms.dic", std::ios::binary)
        << "intro\r\n^MODEM\r\n*MDM\r\nA line.\r\n^PORT\r\n\r\n^ZIP\r\n*Z\r\n";
    PcSetExitProc([] { std::abort(); });  // no input may end the program
    DoorSession.TimeAllowed = 30000;
    DosTime now = DosGetTime();
    DoorSession.SessionStart = {now.hour, now.minute, now.second};
    ConWindow(1, 1, 80, 23);
  }
  return dir;
}

static bool Typeable(const std::string& keyword) {
  for (char c : keyword)
    if (c == 0 || c == 8 || c == 13) return false;
  return keyword == UpperStr(keyword);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string dir = Dir();
  std::ofstream(dir + "commsdic.fil", std::ios::binary)
      << std::string(reinterpret_cast<const char*>(data), size);
  OpenSessionFiles();
  int16_t count = KeywordCount();
  if (count !=
      static_cast<int16_t>(std::min<size_t>(std::max<size_t>(size / kIndexRecordSize, 1) - 1, kMaxDictLines)))
    std::abort();
  for (int16_t n = 1; n <= count; ++n)
    if (SessionRecord(n).Keyword.size() > kKeywordLength) std::abort();

  KbdPush("2817x1Q");
  ListKeywords();
  int16_t top = 0;
  for (char key : std::string("2222881")) {
    top = NextTop(top, key, count);
    if (top < 0 || (count >= 10 && top > count - 10) || (count < 10 && top != 0)) std::abort();
  }
  // The first record's keyword finds that record; its line number, whatever
  // it is, shows as much of the text as there is.
  if (count >= 1 && Typeable(SessionRecord(1).Keyword)) {
    KbdPush(SessionRecord(1).Keyword + "\r" + std::string(40, 'Q'));
    SearchDefinition();
    while (KbdKeyPressed()) KbdReadKey();
  }
  CloseSessionFiles();
  return 0;
}
