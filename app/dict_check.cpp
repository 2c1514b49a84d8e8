// What a dictionary text holds that a maintenance run loses or that a caller
// never sees as the sysop wrote it: lines it cuts or drops, keywords no search
// reaches, lines that break the entry's frame, bytes that are not code page
// 437 text. The maintenance run and the review's check share it.
#include <algorithm>
#include <map>

#include "app/dictionary.h"
#include "doorkit/door.h"

constexpr size_t kFrameWidth = 71;           // the text a row of the entry's frame shows
constexpr size_t kListedPerKind = 20;        // lines named one by one, then a count of the rest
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
  size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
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

void CheckDictionaryText(const DictLines& text, const TextFaults& faults, DictReport& report) {
  report = DictReport();
  size_t count = LineCount(text);
  size_t first_headword = 0;
  std::map<std::string, size_t> keywords;  // as the index holds them: the line each first stood on
  for (size_t n = 1; n <= count; ++n) {
    std::string_view line = LineAt(text, n);
    bool headword = IsHeadword(line);
    bool mark = n == 1 && line.substr(0, 3) == kByteOrderMark;
    if (mark)
      Note(report, DictFindingKind::kByteOrderMark, n,
           std::string("a byte-order mark (EF BB BF) at the start of the text") +
               (line.size() > 3 && line[3] == '^' ? ", which hides the first headword" : "") + "; remove it");
    if (headword) {
      if (first_headword == 0) first_headword = n;
      ++report.entries;
      if (line.size() > 1 && line[1] == ' ')
        Note(report, DictFindingKind::kLeadingBlank, n,
             "the headword begins with a blank after the ^: no key word a caller types finds it");
      std::string keyword = UpperStr(std::string(line.substr(1, kKeywordLength)));
      auto [found, fresh] = keywords.emplace(keyword, n);
      if (!fresh)
        Note(report, DictFindingKind::kDuplicate, n,
             "the keyword " + keyword + " again (first on line " + std::to_string(found->second) +
                 "): the search finds only the first");
    } else if (first_headword != 0 && !line.empty() && line[0] == '*') {
      ++report.abbreviations;
    }
    bool cut = std::binary_search(faults.cut_lines.begin(), faults.cut_lines.end(), n);
    if (cut)
      Note(report, DictFindingKind::kCut, n, "longer than 80 characters: cut to 80");
    else if (!headword && line.size() > kFrameWidth)
      Note(report, DictFindingKind::kWide, n,
           std::to_string(line.size()) + " characters, wider than the entry's frame (71)");
    if (line.find(static_cast<char>(kTab)) != std::string_view::npos)
      Note(report, DictFindingKind::kTab, n, "a tab, which moves the caller's cursor out of the frame");
    std::string_view run = Utf8RunOf(mark ? line.substr(3) : line);
    if (!run.empty())
      Note(report, DictFindingKind::kUtf8, n,
           "UTF-8 (" + Hex(run) + "), which callers see as \"" + std::string(run) +
               "\"; write it in code page 437");
  }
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
    case DictFindingKind::kByteOrderMark: return "byte-order marks";
    case DictFindingKind::kBeforeFirstHeadword: return "lines before the first headword";
    case DictFindingKind::kLeadingBlank: return "headwords with a blank after the ^";
    case DictFindingKind::kDuplicate: return "duplicate keywords";
    case DictFindingKind::kCut: return "lines cut to 80 characters";
    case DictFindingKind::kWide: return "lines wider than the frame";
    case DictFindingKind::kTab: return "lines with a tab";
    case DictFindingKind::kUtf8: return "lines with UTF-8";
  }
  return "findings";
}

std::vector<std::string> DictReportLines(const std::string& name, const DictReport& report) {
  std::vector<std::string> lines;
  lines.push_back(name + ": " + std::to_string(report.entries) + " entries, " + std::to_string(report.abbreviations) +
                  " abbreviations, " + std::to_string(report.lines) + " lines");
  std::map<DictFindingKind, size_t> listed;
  for (const DictFinding& finding : report.findings) {
    if (listed[finding.kind]++ >= kListedPerKind) continue;
    bool whole_text = finding.kind == DictFindingKind::kBeforeFirstHeadword;
    lines.push_back(name + (whole_text ? ": " : " line " + std::to_string(finding.line) + ": ") + finding.text);
  }
  for (const auto& [kind, count] : listed)
    if (count > kListedPerKind)
      lines.push_back(name + ": and " + std::to_string(count - kListedPerKind) + " more " + KindName(kind));
  return lines;
}
