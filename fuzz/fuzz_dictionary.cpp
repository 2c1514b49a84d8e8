// comms.dic as it may come from a sysop's editor: any bytes at all. The two
// line readers must agree, and a maintenance run over the text must leave a
// text whose index fits it.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/dictionary.h"
#include "platform/bus.h"
#include "platform/pc_start.h"

static std::string Dir() {
  static std::string dir;
  if (dir.empty()) {
    char pattern[] = "/tmp/fuzzdict.XXXXXX";
    dir = std::string(mkdtemp(pattern)) + "/";
    DataPath = dir;
    PcSetExitProc([] { std::abort(); });  // no input may end the program
  }
  return dir;
}

static std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

static void Check(bool ok) {
  if (!ok) std::abort();
}

// The first of the `count` lines that begins with '*' and `key`, as reading
// every line finds it, and the headword line passed last before it.
static size_t FirstAbbreviation(const DictLines& whole, size_t count, const std::string& key,
                                std::string& headword) {
  headword.clear();
  for (size_t n = 1; n <= count; ++n) {
    std::string_view line = LineAt(whole, n);
    if (!line.empty() && line[0] == '^') headword = std::string(line.substr(1, 50));
    if (line.size() > key.size() && line[0] == '*' && line.substr(1, key.size()) == key) return n;
  }
  return 0;
}

// The abbreviation pass jumps to the lines that begin with '*': it finds what
// reading every line finds, for the key of the first and of the last '*' line
// and for one found nowhere.
static void CheckAbbreviationPass(const DictLines& whole, size_t count) {
  std::vector<std::string> keys = {std::string(1, '\xFF')};
  for (size_t n = 1; n <= count; ++n) {
    std::string_view line = LineAt(whole, n);
    if (line.empty() || line[0] != '*') continue;
    std::string key(line.substr(1, 50));
    if (keys.size() < 3)
      keys.push_back(key);
    else
      keys.back() = key;
  }
  DictTextOpen(SessionText, DataPath + "comms.dic");
  for (const std::string& key : keys) {
    std::string headword, line, expected_headword;
    size_t expected = FirstAbbreviation(whole, count, key, expected_headword);
    Check(FindAbbreviation(key, headword, line) == expected && headword == expected_headword &&
          line == (expected ? LineAt(whole, expected) : ""));
  }
  DictTextClose(SessionText);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string dir = Dir();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(dir + "comms.dic", std::ios::binary) << bytes;

  DictText text;
  DictTextOpen(text, DataPath + "comms.dic");
  DictLines whole;
  TextFaults faults;
  DictReadAllLines(text, whole, faults);
  DictTextClose(text);
  DictTextOpen(text, DataPath + "comms.dic");
  std::string line;
  size_t count = 0;
  while (DictReadLine(text, line)) {
    ++count;
    Check(count <= LineCount(whole) && LineAt(whole, count) == line && line.size() <= kDictLineLength);
  }
  DictTextClose(text);
  // The line reader stops at the format's last line; the whole read at one more.
  Check(count == std::min<size_t>(LineCount(whole), kMaxDictLines));
  CheckAbbreviationPass(whole, count);
  // Texts the run refuses: more lines than the format numbers, a NUL, text after the Ctrl-Z.
  size_t ctrl_z = bytes.find('\x1A');
  bool after =
      ctrl_z != std::string::npos && bytes.find_first_not_of("\r\n\x1A", ctrl_z) != std::string::npos;
  bool nul = bytes.substr(0, ctrl_z).find('\0') != std::string::npos;
  if (LineCount(whole) > static_cast<size_t>(kMaxDictLines)) return 0;  // tested elsewhere
  Check(after == faults.text_after_ctrl_z && nul == (faults.nul_line != 0));
  if (after || nul) return 0;

  RebuildDictionary();
  std::string rebuilt = ReadBytes(dir + "comms.dic");
  std::vector<IndexRecord> index;
  DecodeIndex(ReadBytes(dir + "commsdic.fil"), index);
  Check(!index.empty());
  size_t at = 0, number = 0, record = 1;
  while (at < rebuilt.size()) {
    size_t end = rebuilt.find("\r\n", at);
    Check(end != std::string::npos);
    std::string rebuilt_line = rebuilt.substr(at, end - at);
    ++number;
    Check(rebuilt_line.size() <= kDictLineLength &&
          rebuilt_line.find_first_of("\r\n\x1A") == std::string::npos);
    if (number == 1) Check(!rebuilt_line.empty() && rebuilt_line[0] == '^');
    if (!rebuilt_line.empty() && rebuilt_line[0] == '^') {
      Check(record < index.size() && index[record].LineNo == static_cast<int16_t>(number) &&
            index[record].Keyword == UpperStr(rebuilt_line.substr(1, kKeywordLength)));
      ++record;
    }
    at = end + 2;
  }
  Check(record == index.size());
  return 0;
}
