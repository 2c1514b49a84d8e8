// An entry's text as a dictd database lays it out: headword lines at the
// left margin, then the body, indented, its paragraphs between empty lines.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "import/import.h"

constexpr size_t kShortUrl = 40;  // a URL longer than this is left out of the text

static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

static std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string LowerAscii(std::string_view s) {
  std::string lower(s);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

DictdStyle StyleOf(const std::string& database_name) {
  return LowerAscii(database_name) == "vera" ? DictdStyle::kAcronyms : DictdStyle::kTagged;
}

bool IsDatabaseNote(std::string_view headword) {
  return headword.substr(0, 11) == "00-database" || headword.substr(0, 10) == "00database";
}

bool LooksLikeAcronym(std::string_view word) {
  if (word.size() < 2 || word.size() > 20 || !std::isalnum(static_cast<unsigned char>(word[0]))) return false;
  int upper = 0;
  bool lower_before = false;
  for (char c : word) {
    bool lower = c >= 'a' && c <= 'z';
    if (lower && lower_before) return false;  // a run of small letters is a word, not an acronym
    lower_before = lower;
    upper += c >= 'A' && c <= 'Z';
    if (!std::isalnum(static_cast<unsigned char>(c)) && !(c && std::strchr("./&+-", c))) return false;
  }
  return upper >= 2;
}

static std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> items;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string item = LowerAscii(Trim(list.substr(0, comma)));
    if (!item.empty()) items.push_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return items;
}

// ---- plain text ------------------------------------------------------------------------

static bool IsUrl(std::string_view word) {
  for (const char* scheme : {"http://", "https://", "ftp://", "news:", "mailto:", "www."})
    if (word.substr(0, std::strlen(scheme)) == scheme) return true;
  return false;
}

// A word without the brackets, quotes and stops around it.
static std::string_view Unbracketed(std::string_view word) {
  while (!word.empty() && (word.front() == '(' || word.front() == '<' || word.front() == '"')) word.remove_prefix(1);
  while (!word.empty() && std::string_view(".,;:)>\"").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
  return word;
}

static void AppendWord(std::string& out, std::string_view word) {
  if (!out.empty() && out.back() != ' ') out += ' ';
  out.append(word);
}

// "{words}" is a cross reference; "{words (URL)}" a link, whose URL stays
// only when it is short and whole (a page of the database's own site is not).
static void AppendReference(std::string& out, std::string_view inside) {
  size_t open = inside.rfind(" (");
  if (open != std::string_view::npos && inside.back() == ')') {
    std::string_view target = inside.substr(open + 2, inside.size() - open - 3);
    bool link = target.find(' ') == std::string_view::npos &&
                (IsUrl(target) || target.find('.') != std::string_view::npos || target.find('/') != std::string_view::npos);
    if (link) {
      out += std::string(inside.substr(0, open));
      if (IsUrl(target) && target.size() <= kShortUrl) out += " (" + std::string(target) + ")";
      return;
    }
  }
  out.append(inside);
}

std::string PlainText(std::string_view text) {
  std::string braced;  // references resolved
  for (size_t at = 0; at < text.size();) {
    size_t open = text.find('{', at);
    size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) {
      braced.append(text.substr(at));
      break;
    }
    braced.append(text.substr(at, open - at));
    AppendReference(braced, text.substr(open + 1, close - open - 1));
    at = close + 1;
  }
  std::string plain;  // words between single blanks, long URLs out
  std::string_view rest = braced;
  while (!rest.empty()) {
    rest = Trim(rest);
    size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end]) && rest[end] != '\n') ++end;
    std::string_view word = rest.substr(0, end);
    std::string_view bare = Unbracketed(word);
    if (!word.empty() && !(bare.size() > kShortUrl && IsUrl(bare))) AppendWord(plain, word);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  return plain;
}

// ---- entries ----------------------------------------------------------------------------

static bool IsDate(std::string_view s) {  // "(2018-05-22)"
  static const char kShape[] = "(dddd-dd-dd)";
  if (s.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != kShape[i]) return false;
  return true;
}

// The body's next paragraph, its lines joined by blanks (empty at the body's
// end); `body` then stands after it.
static std::string NextParagraph(std::string_view& body) {
  std::string paragraph;
  int open_references = 0;
  while (!body.empty()) {
    size_t end = body.find('\n');
    std::string_view line = Trim(body.substr(0, end));
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    // A reference's long URL is wrapped onto a line of its own after an empty one.
    if (line.empty() && !paragraph.empty() && open_references <= 0) break;
    for (char c : line) open_references += c == '{' ? 1 : c == '}' ? -1 : 0;
    if (!line.empty()) AppendWord(paragraph, line);
  }
  return paragraph;
}

// "<subject, subject> (ACRONYM) text": the subjects and the acronym come off.
static void TakeTags(std::string& first, SourceEntry& entry) {
  std::string_view rest = first;
  if (!rest.empty() && rest[0] == '<' && rest.find('>') != std::string_view::npos) {
    entry.subjects = SplitList(rest.substr(1, rest.find('>') - 1));
    rest = Trim(rest.substr(rest.find('>') + 1));
  }
  if (!rest.empty() && rest[0] == '(' && rest.find(')') != std::string_view::npos) {
    std::string_view inside = rest.substr(1, rest.find(')') - 1);
    if (LooksLikeAcronym(inside)) {
      entry.abbreviations.emplace_back(inside);
      rest = Trim(rest.substr(rest.find(')') + 1));
    }
  }
  first = std::string(rest);
}

// "Expansion (subject, subject), more": the expansion and the subjects.
static void TakeExpansion(const std::string& first, SourceEntry& entry) {
  size_t open = first.find_first_of("([");
  entry.expansion = std::string(Trim(std::string_view(first).substr(0, open)));
  if (open != std::string::npos && first[open] == '(') {
    size_t close = first.find(')', open);
    entry.subjects = SplitList(std::string_view(first).substr(open + 1, close == std::string::npos ? close : close - open - 1));
  }
}

void ParseEntry(std::string_view text, DictdStyle style, SourceEntry& entry) {
  // Headword lines stand at the left margin; the first empty or indented line begins the body.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (Trim(line).empty() || IsBlank(line[0])) break;
    entry.headwords.emplace_back(Trim(line));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  // The first paragraph says what selects the entry; the rest waits until it is selected.
  std::string first = NextParagraph(text);
  if (style == DictdStyle::kTagged) TakeTags(first, entry);
  if (style == DictdStyle::kAcronyms) TakeExpansion(first, entry);
  entry.first = first;
  entry.rest = text;
}

std::vector<std::string> PlainParagraphs(const SourceEntry& entry) {
  std::vector<std::string> plain;
  std::string_view rest = entry.rest;
  std::string paragraph = entry.first;
  do {
    std::string text = PlainText(paragraph);
    if (!text.empty() && !IsDate(text)) plain.push_back(text);
    paragraph = NextParagraph(rest);
  } while (!paragraph.empty());
  return plain;
}
