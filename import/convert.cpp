// An entry into the door's format: code page 437, the index's keyword, lines
// the entry's frame shows uncut.
#include <algorithm>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "import/import.h"
#include "platform/cp437.h"

// ---- code page 437 ----------------------------------------------------------------------

// U+00C0 to U+00FF and U+0100 to U+017F without their accents, for the
// letters the code page lacks.
constexpr char kLatin1Letters[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
constexpr char kLatinExtendedA[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiJjJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";

static std::string Transliterate(uint32_t cp) {
  if (cp == 0xAD || cp == 0x200B) return "";  // a soft hyphen, a zero-width space: nothing to see
  if (cp == 0xA0 || cp == 0x2002 || cp == 0x2003 || cp == 0x2009) return " ";
  if ((cp >= 0x2010 && cp <= 0x2015) || cp == 0x2212) return "-";
  if ((cp >= 0x2018 && cp <= 0x201B) || cp == 0x2032 || cp == 0xB4) return "'";
  if ((cp >= 0x201C && cp <= 0x201F) || cp == 0x2033) return "\"";
  if (cp == 0x2026) return "...";
  if (cp == 0x2022) return "*";
  if (cp == 0x2122) return "(TM)";
  if (cp == 0xA9) return "(C)";
  if (cp == 0xAE) return "(R)";
  if (cp == 0x2190) return "<-";
  if (cp == 0x2192) return "->";
  if (cp >= 0xC0 && cp <= 0xFF) return std::string(1, kLatin1Letters[cp - 0xC0]);
  if (cp >= 0x100 && cp <= 0x17F) return std::string(1, kLatinExtendedA[cp - 0x100]);
  return "?";
}

// One character of UTF-8 from `at`: its code point, or -1 for a byte that
// begins none (each such byte is one "?").
static int32_t NextCodePoint(std::string_view s, size_t& at) {
  unsigned char first = static_cast<unsigned char>(s[at++]);
  if (first < 0x80) return first;
  int more = first >= 0xF0 && first < 0xF8 ? 3 : first >= 0xE0 ? 2 : first >= 0xC2 && first < 0xE0 ? 1 : -1;
  if (more < 0 || first >= 0xF8) return -1;
  int32_t cp = first & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    if (at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80) return -1;
    cp = cp << 6 | (static_cast<unsigned char>(s[at++]) & 0x3F);
  }
  return cp;
}

std::string ToCp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    int32_t cp = NextCodePoint(utf8, at);
    if (cp < 0) {
      out += '?';
    } else if (cp < 0x80) {
      if (cp >= 0x20 && cp != 0x7F) out += static_cast<char>(cp);
      else if (cp == '\t' || cp == '\n') out += ' ';  // other control bytes are left out
    } else {
      // A glyph the page keeps in its control range (a bullet at 07h) would
      // reach a caller's terminal as a control byte.
      int c = UnicodeToCp437(static_cast<uint32_t>(cp));
      if (c >= 0x80 && c != 0xFF) out += static_cast<char>(c);
      else out += Transliterate(static_cast<uint32_t>(cp));
    }
  }
  return out;
}

// ---- lines --------------------------------------------------------------------------------

static void StartLine(std::vector<std::string>& lines, std::string& line) {
  if (!line.empty()) lines.push_back(line);
  line.clear();
}

std::vector<std::string> Reflow(const std::vector<std::string>& paragraphs, size_t width) {
  std::vector<std::string> lines;
  for (const std::string& paragraph : paragraphs) {
    if (!lines.empty()) lines.emplace_back();
    std::string line;
    size_t at = 0;
    while (at < paragraph.size()) {
      size_t end = paragraph.find(' ', at);
      if (end == std::string::npos) end = paragraph.size();
      std::string_view word = std::string_view(paragraph).substr(at, end - at);
      at = end + 1;
      if (word.empty()) continue;
      if (!line.empty() && line.size() + 1 + word.size() > width) StartLine(lines, line);
      while (!word.empty()) {
        if (line.empty() && (word[0] == '^' || word[0] == '*')) line = " ";  // never a headword or abbreviation line
        else if (!line.empty() && line != " ") line += ' ';
        size_t room = width - line.size();
        line.append(word.substr(0, room));
        word.remove_prefix(std::min(room, word.size()));
        if (!word.empty()) StartLine(lines, line);  // a word longer than a line goes on in the next
      }
    }
    StartLine(lines, line);
  }
  return lines;
}

std::string KeptLine(std::string line) {
  if (!line.empty() && (line[0] == '^' || line[0] == '*')) line.insert(0, " ");  // never a headword or abbreviation line
  if (line.size() > kDescriptionWidth) {
    line.resize(kDescriptionWidth - 1);
    line += kCutMark;
  }
  return line;
}

// Blanks at either end trimmed: a keyword or an abbreviation that begins with
// one is never found by a key word as a caller types it.
static std::string Trimmed(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string KeywordOf(const std::string& cp437_headword) {
  std::string keyword = Trimmed(UpperStr(cp437_headword));
  if (keyword.size() <= kKeywordLength) return keyword;
  // Cut where a word ends, when that keeps at least half of the field.
  size_t cut = keyword.find_last_of(" /-", kKeywordLength);
  keyword.resize(cut != std::string::npos && cut >= kKeywordLength / 2 ? cut : kKeywordLength);
  while (!keyword.empty() && keyword.back() == ' ') keyword.pop_back();
  return keyword;
}

// ---- entries -----------------------------------------------------------------------------

static void AddAbbreviation(DoorEntry& entry, const std::string& utf8) {
  std::string abbreviation = Trimmed(UpperStr(ToCp437(utf8)).substr(0, kMaxAbbreviationLength));
  if (abbreviation.empty() || abbreviation == entry.keyword) return;
  if (std::find(entry.abbreviations.begin(), entry.abbreviations.end(), abbreviation) == entry.abbreviations.end())
    entry.abbreviations.push_back(abbreviation);
}

static std::string HeadwordOf(const SourceEntry& source) {
  return !source.expansion.empty() ? source.expansion
         : !source.headwords.empty() ? source.headwords[0]
         : !source.index_words.empty() ? source.index_words[0] : "";
}

std::string KeywordOfEntry(const SourceEntry& source) { return KeywordOf(ToCp437(HeadwordOf(source))); }

DoorEntry ConvertEntry(const SourceEntry& source) {
  DoorEntry entry;
  bool acronym = !source.expansion.empty();
  std::string name = ToCp437(HeadwordOf(source));
  entry.keyword = KeywordOf(name);
  entry.name = name;
  entry.subjects = source.subjects;
  std::vector<std::string> paragraphs;
  if (UpperStr(name) != entry.keyword) paragraphs.push_back(name);  // the headword whole, where the keyword is cut
  if (acronym && !source.headwords.empty()) AddAbbreviation(entry, source.headwords[0]);
  for (const std::string& abbreviation : source.abbreviations) AddAbbreviation(entry, abbreviation);
  // The entry's other names are abbreviation lines too, so that a caller
  // finds it by any of them.
  for (size_t i = acronym ? source.headwords.size() : 1; i < source.headwords.size(); ++i) {
    size_t before = entry.abbreviations.size();
    AddAbbreviation(entry, source.headwords[i]);
    if (entry.abbreviations.size() > before && !LooksLikeAcronym(source.headwords[i]))
      entry.names.push_back(entry.abbreviations.back());
  }
  entry.lines = Reflow(paragraphs, kDescriptionWidth);
  // Running text reflowed, one paragraph at a time; laid-out lines kept.
  for (const std::string& paragraph : PlainParagraphs(source)) {
    if (!entry.lines.empty()) entry.lines.emplace_back();
    if (paragraph.empty() || paragraph.back() != '\n') {
      for (std::string& line : Reflow({ToCp437(paragraph)}, kDescriptionWidth)) entry.lines.push_back(std::move(line));
      continue;
    }
    ++entry.kept_blocks;
    for (size_t at = 0; at < paragraph.size();) {
      size_t end = paragraph.find('\n', at);
      entry.lines.push_back(KeptLine(ToCp437(std::string_view(paragraph).substr(at, end - at))));
      at = end + 1;
    }
  }
  return entry;
}

void MergeEntry(DoorEntry& into, const DoorEntry& from) {
  for (const std::string& abbreviation : from.abbreviations)
    if (abbreviation != into.keyword &&
        std::find(into.abbreviations.begin(), into.abbreviations.end(), abbreviation) == into.abbreviations.end())
      into.abbreviations.push_back(abbreviation);
  if (!into.lines.empty() && !from.lines.empty()) into.lines.emplace_back();
  into.lines.insert(into.lines.end(), from.lines.begin(), from.lines.end());
  into.kept_blocks += from.kept_blocks;
  into.names.insert(into.names.end(), from.names.begin(), from.names.end());
  for (const std::string& subject : from.subjects)
    if (std::find(into.subjects.begin(), into.subjects.end(), subject) == into.subjects.end())
      into.subjects.push_back(subject);
}

void AppendEntryLines(const DoorEntry& entry, std::vector<std::string>& lines) {
  if (!entry.from.empty()) {
    lines.insert(lines.end(), entry.written.begin(), entry.written.end());
    return;
  }
  lines.push_back("^" + entry.keyword);
  for (const std::string& abbreviation : entry.abbreviations) lines.push_back("*" + abbreviation);
  lines.insert(lines.end(), entry.lines.begin(), entry.lines.end());
}
