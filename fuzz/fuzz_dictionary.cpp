// comms.dic as it may come from a sysop's editor: any bytes at all. The two
// line readers must agree, and a maintenance run over the text must leave a
// text whose index fits it.
#include <unistd.h>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string dir = Dir();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(dir + "comms.dic", std::ios::binary) << bytes;

  DictText text;
  DictTextOpen(text, DataPath + "comms.dic");
  DictLines whole;
  DictReadAllLines(text, whole);
  DictTextClose(text);
  DictTextOpen(text, DataPath + "comms.dic");
  std::string line;
  size_t count = 0;
  while (DictReadLine(text, line)) {
    ++count;
    Check(count <= LineCount(whole) && LineAt(whole, count) == line && line.size() <= kDictLineLength);
  }
  DictTextClose(text);
  Check(count == LineCount(whole));
  if (count > static_cast<size_t>(kMaxDictLines)) return 0;  // the run refuses it: tested elsewhere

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
    Check(rebuilt_line.size() <= kDictLineLength && rebuilt_line.find_first_of("\r\n\x1A") == std::string::npos);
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
