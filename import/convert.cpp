// An entry into the door's format: code page 437, the index's keyword, lines
// the entry's frame shows uncut.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "import/import.h"
#include "platform/cp437.h"

// ---- code page 437 ----------------------------------------------------------------------

// U+00C0 to U+00FF and U+0100 to U+017F without their accents, for the
// letters the code page lacks.
constexpr char kLatin1Letters[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
constexpr char kLatinExtendedA[] =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiJjJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTt"
    "UuUuUuUuUuUuWwYyYZzZzZzs";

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
  // The caller guarantees `at` is inside the text. At least one byte is always consumed, which is
  // what ends ToCp437's loop.
  unsigned char first = static_cast<unsigned char>(s[at++]);
  if (first < 0x80) return first;
  // Bytes from F8h up also get 2 here; the next line turns them away.
  int more = first >= 0xF0 && first < 0xF8 ? 3 : first >= 0xE0 ? 2 : first >= 0xC2 && first < 0xE0 ? 1 : -1;
  if (more < 0 || first >= 0xF8) return -1;
  // The mask keeps the lead byte's payload: five, four or three bits for one, two or three more
  // bytes. E2 80 A6 gives 2, then 80h, then 2026h, the ellipsis.
  int32_t cp = first & (0x3F >> more);
  for (int i = 0; i < more; ++i) {
    // A byte that does not continue the character is left unread, so E2 41 becomes "?" and then
    // "A".
    if (at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80) return -1;
    cp = cp << 6 | (static_cast<unsigned char>(s[at++]) & 0x3F);
  }
  return cp;
}

// The end of the run of printable ASCII (20h to 7Eh) from `at`, eight bytes
// at a time: with no byte of 80h or more in a word, adding 60h to every byte
// sets its top bit just where the byte is 20h or more, and adding 01h just
// where it is 7Fh; neither carries into the next byte.
static size_t PrintableRun(std::string_view s, size_t at) {
  constexpr uint64_t kTops = 0x8080808080808080u;
  while (at + 8 <= s.size()) {
    uint64_t word;
    std::memcpy(&word, s.data() + at, 8);
    if ((word & kTops) || ((word + 0x6060606060606060u) & kTops) != kTops ||
        ((word + 0x0101010101010101u) & kTops))
      break;
    at += 8;
  }
  while (at < s.size() && static_cast<unsigned char>(s[at]) - 0x20u < 0x5Fu) ++at;
  return at;
}

// `blanks_moved`: set where a character became a blank or nothing, or a
// control byte was left out, so that words may no longer stand between
// single blanks.
static std::string ToCp437(std::string_view utf8, bool& blanks_moved) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    size_t run =
        PrintableRun(utf8, at);  // printable ASCII, the most of any database's text, goes over as it stands
    if (run > at) {
      out.append(utf8, at, run - at);
      at = run;
      continue;
    }
    int32_t cp = NextCodePoint(utf8, at);
    if (cp < 0) {
      out += '?';
    } else if (cp < 0x80) {
      blanks_moved = true;
      if (cp >= 0x20 && cp != 0x7F)
        out += static_cast<char>(cp);
      else if (cp == '\t' || cp == '\n')
        out += ' ';  // other control bytes are left out
    } else {
      // A glyph the page keeps in its control range (a bullet at 07h) would
      // reach a caller's terminal as a control byte.
      int c = UnicodeToCp437(static_cast<uint32_t>(cp));
      if (c >= 0x80 && c != 0xFF) {
        out += static_cast<char>(c);
      } else {
        std::string near = Transliterate(static_cast<uint32_t>(cp));
        blanks_moved |= near.empty() || near == " ";
        out += near;
      }
    }
  }
  return out;
}

std::string ToCp437(std::string_view utf8) {
  bool blanks_moved = false;
  return ToCp437(utf8, blanks_moved);
}

// ---- lines --------------------------------------------------------------------------------

// A paragraph's words between single blanks, none at either end (what
// PlainText makes), cut into lines greedily: a line is the longest run of
// whole words that fits, so it is a piece of the text as it stands and is
// found by looking back from its last column for a blank. A line that would
// begin with '^' or '*' (a headword or an abbreviation line) begins with a
// blank instead, which takes a column; a word longer than a line is cut and
// goes on in the next.
static void ReflowWords(std::string_view text, size_t width, std::vector<std::string>& lines) {
  assert(text.empty() ||
         (text.front() != ' ' && text.back() != ' ' && text.find("  ") == std::string_view::npos));
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    bool marked = *at == '^' || *at == '*';
    size_t room = std::max<size_t>(width, 2) - marked;  // a line holds its mark and a byte at least
    const char* stop = end;                             // the line's end
    const char* next = end;                             // where the next line begins
    if (static_cast<size_t>(end - at) > room) {
      const char* blank = at + room;  // a blank here: the words fill the line exactly
      while (blank > at && *blank != ' ') --blank;
      if (blank > at) {
        stop = blank;
        next = blank + 1;
      } else {
        stop = next = at + room;
      }
    }
    if (marked) {
      lines.emplace_back(static_cast<size_t>(stop - at) + 1, ' ');
      lines.back().replace(1, std::string::npos, at, static_cast<size_t>(stop - at));
    } else {
      lines.emplace_back(at, static_cast<size_t>(stop - at));
    }
    at = next;
  }
}

// Any other paragraph's words (blanks in runs, or at either end) first go
// between single blanks, into a room kept from one paragraph to the next.
static std::string SingleBlanked;

static void ReflowParagraph(std::string_view paragraph, size_t width, std::vector<std::string>& lines) {
  SingleBlanked.clear();
  SingleBlanked.reserve(paragraph.size());
  for (size_t at = 0; at < paragraph.size();) {
    if (paragraph[at] == ' ') {
      ++at;
      continue;
    }
    size_t stop = std::min(paragraph.find(' ', at), paragraph.size());
    if (!SingleBlanked.empty()) SingleBlanked += ' ';
    SingleBlanked.append(paragraph, at, stop - at);
    at = stop;
  }
  ReflowWords(SingleBlanked, width, lines);
}

std::vector<std::string> Reflow(const std::vector<std::string>& paragraphs, size_t width) {
  std::vector<std::string> lines;
  size_t bytes = 0;
  for (const std::string& paragraph : paragraphs) bytes += paragraph.size() + width;
  lines.reserve(bytes / (width > 10 ? width - 10 : 1) + paragraphs.size());
  for (const std::string& paragraph : paragraphs) {
    if (!lines.empty()) lines.emplace_back();
    ReflowParagraph(paragraph, width, lines);
  }
  return lines;
}

std::string KeptLine(std::string line) {
  if (!line.empty() && (line[0] == '^' || line[0] == '*'))
    line.insert(0, " ");  // never a headword or abbreviation line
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
  if (std::find(entry.abbreviations.begin(), entry.abbreviations.end(), abbreviation) ==
      entry.abbreviations.end())
    entry.abbreviations.push_back(abbreviation);
}

static std::string HeadwordOf(const SourceEntry& source) {
  return !source.expansion.empty()     ? source.expansion
         : !source.headwords.empty()   ? source.headwords[0]
         : !source.index_words.empty() ? source.index_words[0]
                                       : "";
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
  if (UpperStr(name) != entry.keyword)
    paragraphs.push_back(name);  // the headword whole, where the keyword is cut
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
  // Room for the body's lines once: a source line gives about one of them.
  entry.lines.reserve(entry.lines.size() + (source.first.size() + source.rest.size()) / 48 + 4);
  // Running text reflowed, one paragraph at a time; laid-out lines kept.
  for (const std::string& paragraph : PlainParagraphs(source)) {
    if (!entry.lines.empty()) entry.lines.emplace_back();
    if (paragraph.empty() || paragraph.back() != '\n') {
      // Straight into the entry's lines; printable ASCII throughout (most
      // paragraphs) is what the code page would make of it, its words
      // between single blanks as plain text has them.
      if (PrintableRun(paragraph, 0) == paragraph.size()) {
        ReflowWords(paragraph, kDescriptionWidth, entry.lines);
        continue;
      }
      bool blanks_moved = false;
      std::string cp437 = ToCp437(paragraph, blanks_moved);
      if (blanks_moved)
        ReflowParagraph(cp437, kDescriptionWidth, entry.lines);
      else
        ReflowWords(cp437, kDescriptionWidth, entry.lines);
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
    if (abbreviation != into.keyword && std::find(into.abbreviations.begin(), into.abbreviations.end(),
                                                  abbreviation) == into.abbreviations.end())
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
  ForEachEntryLine(entry, [&lines](char mark, std::string_view text) {
    lines.emplace_back();
    if (mark) lines.back() += mark;
    lines.back().append(text);
  });
}
