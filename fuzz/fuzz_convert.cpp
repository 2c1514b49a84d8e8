// An entry's text as a dictd database may hold it (any bytes, of either
// layout), through the import's conversion into comms.dic's lines: no line may
// hold a control byte or pass the format's limits, and only the entry's first
// line may be a headword, its abbreviations the only lines that begin with '*'.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/dictionary.h"
#include "import/import.h"

static void CheckLine(const std::string& line, size_t most) {
  if (line.size() > most || line.size() > kDictLineLength) std::abort();
  for (char c : line)
    if (static_cast<unsigned char>(c) < 32 || c == 127) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  DictdStyle style = data[0] & 1 ? DictdStyle::kAcronyms : DictdStyle::kTagged;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  SourceEntry source;
  ParseEntry(text, style, source);
  DoorEntry entry = ConvertEntry(source);
  if (entry.keyword.empty()) return 0;  // such an entry is not written
  std::vector<std::string> lines;
  AppendEntryLines(entry, lines);
  if (lines.size() != entry.LineCount()) std::abort();
  if (lines[0] != "^" + entry.keyword) std::abort();
  CheckLine(lines[0], 1 + kKeywordLength);
  if (entry.keyword != UpperStr(entry.keyword) || entry.keyword[0] == ' ') std::abort();
  size_t n = 1;
  for (; n < lines.size() && n <= entry.abbreviations.size(); ++n) {
    if (lines[n][0] != '*' || lines[n].size() < 2) std::abort();
    CheckLine(lines[n], 1 + kMaxAbbreviationLength);
  }
  for (; n < lines.size(); ++n) {
    if (!lines[n].empty() && (lines[n][0] == '^' || lines[n][0] == '*')) std::abort();
    CheckLine(lines[n], kDescriptionWidth);
  }
  for (char c : ToCp437(text))
    if (static_cast<unsigned char>(c) < 32 || c == 127 || static_cast<unsigned char>(c) == 0xFF) std::abort();
  return 0;
}
