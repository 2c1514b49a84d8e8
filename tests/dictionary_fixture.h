// A small dictionary in a temporary DataPath, a local session on the
// in-process PC (video memory is a static buffer, keys are pushed into the
// BIOS buffer), and readers for screen rows and files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "doorkit/kit.h"
#include "doorkit/testing.h"
#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/pc_start.h"
#include "platform/testing.h"
#include "platform/video.h"

// A test that runs out of keys would otherwise end the whole test program
// with exit code 0 through the kit's idle ending.
inline void EndedUnexpectedly() {
  std::fprintf(stderr, "the program ended inside a test\n");
  _exit(99);
}

struct DictFixture : ::testing::Test {
  std::string dir;

  void SetUp() override {
    char pattern[] = "/tmp/dicttest.XXXXXX";
    dir = mkdtemp(pattern);
    DataPath = dir + "/";
    BoardName = "The Test Board";
    SysopName = "Sam Sysop";
    DoorSession = DoorSessionRecord();
    DoorSession.UserName = "JOHN SMITH";
    DoorSession.TimeAllowed = 30000;
    DosTime now = DosGetTime();
    DoorSession.SessionStart.Hour = now.hour;
    DoorSession.SessionStart.Minute = now.minute;
    DoorSession.SessionStart.Second = now.second;
    while (KbdKeyPressed()) KbdReadKey();
    AnsiReset();
    ConWindow(1, 1, 80, 25);
    ConSetAttr(7);
    ConClrScr();
    ConWindow(1, 1, 80, 23);
    PcSetExitProc(EndedUnexpectedly);
  }

  void TearDown() override {
    PcSetExitProc(nullptr);
    if (SessionIndex >= 0) CloseSessionFiles();
    std::filesystem::remove_all(dir);
  }

  std::string PathOf(const std::string& name) const { return dir + "/" + name; }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(PathOf(name), std::ios::binary) << bytes;
  }

  std::string Read(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool Exists(const std::string& name) const { return std::filesystem::exists(PathOf(name)); }

  // Writes comms.dic and an index built from it in text order, then opens
  // the session's files.
  void OpenDictionary(const std::string& text, std::vector<IndexRecord> records = {}) {
    Write("comms.dic", text);
    records.insert(records.begin(), IndexRecord());
    Write("commsdic.fil", EncodeIndex(records));
    OpenSessionFiles();
  }

  static void Keys(const std::string& keys) { KbdPush(keys); }

  static int KeysLeft() {
    int count = 0;
    while (KbdKeyPressed()) {
      KbdReadKey();
      ++count;
    }
    return count;
  }

  // Screen row (1-based) as its 80 characters, and one cell's attribute.
  static std::string Row(int row) {
    const uint8_t* cells = VideoMemory() + (row - 1) * kScreenColumns * 2;
    std::string text;
    for (int x = 0; x < kScreenColumns; ++x) text += static_cast<char>(cells[x * 2]);
    return text;
  }

  static uint8_t Attr(int column, int row) {
    return VideoMemory()[((row - 1) * kScreenColumns + column - 1) * 2 + 1];
  }

  static std::string Padded(const std::string& text) {
    return text.size() < 80 ? text + std::string(80 - text.size(), ' ') : text;
  }
};

// Builds records from keyword and line number pairs.
inline std::vector<IndexRecord> Records(const std::vector<std::pair<std::string, int16_t>>& pairs) {
  std::vector<IndexRecord> records;
  for (const auto& [keyword, line] : pairs) {
    IndexRecord record;
    record.Keyword = keyword;
    record.LineNo = line;
    records.push_back(record);
  }
  return records;
}
