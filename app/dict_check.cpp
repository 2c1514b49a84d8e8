// What a dictionary text holds that a maintenance run loses or that a caller
// never sees as the sysop wrote it: lines it cuts or drops, keywords no search
// reaches, lines that break the entry's frame, bytes that are not code page
// 437 text. The maintenance run and the review's check share it.
#include <algorithm>
#include <cstring>
#include <map>

#include "app/dictionary.h"
#include "doorkit/door.h"

constexpr size_t kFrameWidth = 71;     // the text a row of the entry's frame shows
constexpr size_t kListedPerKind = 20;  // lines named one by one, then a count of the rest
constexpr uint8_t kTab = 9;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";  // what Linux editors may put before UTF-8 text

// Nothing here keeps state: the report belongs to the caller.

static bool IsHeadword(std::string_view line) { return !line.empty() && line[0] == '^'; }

static std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : bytes) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The length of a well-formed UTF-8 sequence of two to four bytes at `at`, 0
// when there is none: code page 437 text seldom forms one by chance.
static size_t Utf8SequenceAt(std::string_view line, size_t at) {
  uint8_t lead = static_cast<uint8_t>(line[at]);
  size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
  if (length == 0 || at + length > line.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<uint8_t>(line[at + i]) & 0xC0) != 0x80) return 0;
  return length;
}

// The first run of UTF-8 sequences on the line, or empty.
static std::string_view Utf8RunOf(std::string_view line) {
  for (size_t at = 0; at < line.size(); ++at) {
    size_t length = Utf8SequenceAt(line, at);
    if (length == 0) continue;
    size_t end = at + length;
    while (end < line.size() && (length = Utf8SequenceAt(line, end)) != 0) end += length;
    return line.substr(at, end - at);
  }
  return {};
}

static void Note(DictReport& report, DictFindingKind kind, size_t line, std::string text) {
  report.findings.push_back({kind, line, std::move(text)});
}

// The keywords as the index and the search take them (the first 40
// characters, upper case), in a table of open addressing: the check touches
// each headword once and allocates one table, so a maintenance run of 32767
// entries hardly feels it.
static char UpperByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Letter case folded by clearing bit 5 of every byte (keywords that differ
// only in other bytes' bit 5 share a hash; the comparison tells them apart),
// from the keyword's first and last eight bytes and its length.
static uint32_t KeywordHash(std::string_view keyword) {
  uint64_t first = 0, last = 0;
  size_t n = std::min<size_t>(keyword.size(), 8);
  std::memcpy(&first, keyword.data(), n);
  std::memcpy(&last, keyword.data() + keyword.size() - n, n);
  uint64_t fold = 0xDFDFDFDFDFDFDFDFull;
  uint64_t hash =
      ((first & fold) * 0x9E3779B97F4A7C15ull) ^ ((last & fold) * 0xC2B2AE3D27D4EB4Full) ^ keyword.size();
  return static_cast<uint32_t>(hash >> 32) ^ static_cast<uint32_t>(hash);
}

static bool SameKeyword(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperByte(a[i]) != UpperByte(b[i])) return false;
  return true;
}

static std::string_view KeywordOfLine(const DictLines& text, size_t line) {
  return LineAt(text, line).substr(1, kKeywordLength);
}

struct KeywordSlot {
  uint16_t line;  // 0: free (the table is made zeroed); a text has at most 32767 lines
  uint16_t tag;   // the hash's high half
};

// The line where the same keyword stood first, or 0 (and it is taken).
static uint32_t FirstLineOf(std::vector<KeywordSlot>& table, const DictLines& text, uint32_t line,
                            std::string_view keyword) {
  uint32_t hash = KeywordHash(keyword);
  size_t mask = table.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    KeywordSlot& slot = table[at];
    if (slot.line == 0) {
      slot = {static_cast<uint16_t>(line), static_cast<uint16_t>(hash >> 16)};
      return 0;
    }
    if (slot.tag == hash >> 16 && SameKeyword(KeywordOfLine(text, slot.line), keyword)) return slot.line;
  }
}

// The line (from 1) that holds byte `at` of the text's characters.
static size_t LineOfByte(const DictLines& text, size_t at) {
  return static_cast<size_t>(std::upper_bound(text.ends.begin(), text.ends.end(), at) - text.ends.begin()) +
         1;
}

static void NoteTabs(const DictLines& text, DictReport& report) {
  const char* chars = text.chars.data();
  size_t size = text.chars.size();
  for (size_t at = 0; at < size;) {
    const void* found = std::memchr(chars + at, kTab, size - at);
    if (!found) break;
    size_t line = LineOfByte(text, static_cast<size_t>(static_cast<const char*>(found) - chars));
    Note(report, DictFindingKind::kTab, line, "a tab, which moves the caller's cursor out of the frame");
    at = text.ends[line - 1];  // one finding a line
  }
}

// Code page 437 text uses the upper half for its accents and boxes; only a
// well-formed UTF-8 sequence counts, and the text is looked at 32 bytes at a
// time until a byte of the upper half turns up.
static void NoteUtf8(const DictLines& text, DictReport& report) {
  const char* chars = text.chars.data();
  size_t size = text.chars.size(), at = 0;
  while (at < size) {
    if (at + 32 <= size) {
      uint64_t words[4];
      std::memcpy(words, chars + at, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) == 0) {
        at += 32;
        continue;
      }
    }
    if ((static_cast<uint8_t>(chars[at]) & 0x80) == 0) {
      ++at;
      continue;
    }
    size_t line = LineOfByte(text, at);
    std::string_view whole = LineAt(text, line);
    bool mark = line == 1 && whole.substr(0, 3) == kByteOrderMark;
    std::string_view run = Utf8RunOf(mark ? whole.substr(3) : whole);
    if (!run.empty())
      Note(report, DictFindingKind::kUtf8, line,
           "UTF-8 (" + Hex(run) + "), which callers see as \"" + std::string(run) +
               "\"; write it in code page 437");
    at = text.ends[line - 1];
  }
}

void CheckDictionaryText(const DictLines& text, const TextFaults& faults, DictReport& report) {
  report = DictReport();
  size_t count = LineCount(text);
  size_t first_headword = 0;
  size_t table_size = 16;
  while (table_size < 2 * count) table_size *= 2;
  std::vector<KeywordSlot> keywords(table_size);
  size_t begin = 0;
  for (size_t n = 1; n <= count; begin = text.ends[n - 1], ++n) {
    std::string_view line(text.chars.data() + begin, text.ends[n - 1] - begin);  // LineAt, inline
    bool headword = IsHeadword(line);
    if (n == 1 && line.substr(0, 3) == kByteOrderMark)
      Note(report, DictFindingKind::kByteOrderMark, n,
           std::string("a byte-order mark (EF BB BF) at the start of the text") +
               (line.size() > 3 && line[3] == '^' ? ", which hides the first headword" : "") + "; remove it");
    if (headword) {
      if (first_headword == 0) first_headword = n;
      ++report.entries;
      if (line.size() > 1 && line[1] == ' ')
        Note(report, DictFindingKind::kLeadingBlank, n,
             "the headword begins with a blank after the ^: no key word a caller types finds it");
      if (uint32_t first =
              FirstLineOf(keywords, text, static_cast<uint32_t>(n), line.substr(1, kKeywordLength)))
        Note(report, DictFindingKind::kDuplicate, n,
             "the keyword " + UpperStr(std::string(KeywordOfLine(text, n))) + " again (first on line " +
                 std::to_string(first) + "): the search finds only the first");
    } else if (first_headword != 0) {
      bool abbreviation = !line.empty() && line[0] == '*';
      report.abbreviations += abbreviation;
      // The frame shows an abbreviation without its "*"; a cut line is named as cut.
      bool cut = line.size() == kDictLineLength &&
                 std::binary_search(faults.cut_lines.begin(), faults.cut_lines.end(), n);
      if (line.size() - abbreviation > kFrameWidth && !cut)
        Note(report, DictFindingKind::kWide, n,
             std::to_string(line.size()) + " characters, wider than the entry's frame (71)");
    }
  }
  for (size_t n : faults.cut_lines)
    Note(report, DictFindingKind::kCut, n, "longer than 80 characters: cut to 80");
  NoteTabs(text, report);
  NoteUtf8(text, report);
  size_t dropped = first_headword ? first_headword - 1 : count;
  if (dropped > 0)
    Note(report, DictFindingKind::kBeforeFirstHeadword, 1,
         (dropped == 1 ? std::string("line 1 stands") : "lines 1-" + std::to_string(dropped) + " stand") +
             " before the first headword: a maintenance run drops " + (dropped == 1 ? "it" : "them"));
  report.lines = count - dropped;
  std::stable_sort(report.findings.begin(), report.findings.end(),
                   [](const DictFinding& a, const DictFinding& b) { return a.line < b.line; });
}

// What a kind's findings are called where more of them are counted than named.
static const char* KindName(DictFindingKind kind) {
  switch (kind) {
    case DictFindingKind::kByteOrderMark:
      return "byte-order marks";
    case DictFindingKind::kBeforeFirstHeadword:
      return "lines before the first headword";
    case DictFindingKind::kLeadingBlank:
      return "headwords with a blank after the ^";
    case DictFindingKind::kDuplicate:
      return "duplicate keywords";
    case DictFindingKind::kCut:
      return "lines cut to 80 characters";
    case DictFindingKind::kWide:
      return "lines wider than the frame";
    case DictFindingKind::kTab:
      return "lines with a tab";
    case DictFindingKind::kUtf8:
      return "lines with UTF-8";
  }
  return "findings";
}

std::string Counted(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::vector<std::string> DictReportLines(const std::string& name, const DictReport& report) {
  std::vector<std::string> lines;
  lines.push_back(name + ": " + Counted(report.entries, "entry", "entries") + ", " +
                  Counted(report.abbreviations, "abbreviation", "abbreviations") + ", " +
                  Counted(report.lines, "line", "lines"));
  std::map<DictFindingKind, size_t> listed;
  for (const DictFinding& finding : report.findings) {
    if (listed[finding.kind]++ >= kListedPerKind) continue;
    bool whole_text = finding.kind == DictFindingKind::kBeforeFirstHeadword;
    lines.push_back(name + (whole_text ? ": " : " line " + std::to_string(finding.line) + ": ") +
                    finding.text);
  }
  for (const auto& [kind, count] : listed)
    if (count > kListedPerKind)
      lines.push_back(name + ": and " + std::to_string(count - kListedPerKind) + " more " + KindName(kind));
  return lines;
}
