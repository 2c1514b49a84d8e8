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
  while (!word.empty() && (word.front() == '(' || word.front() == '<' || word.front() == '"'))
    word.remove_prefix(1);
  while (!word.empty() && std::string_view(".,;:)>\"").find(word.back()) != std::string_view::npos)
    word.remove_suffix(1);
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
                (IsUrl(target) || target.find('.') != std::string_view::npos ||
                 target.find('/') != std::string_view::npos);
    if (link) {
      out.append(inside.substr(0, open));
      if (IsUrl(target) && target.size() <= kShortUrl) {
        out += " (";
        out.append(target);
        out += ')';
      }
      return;
    }
  }
  out.append(inside);
}

std::string PlainText(std::string_view text) {
  std::string braced;  // references resolved
  bool references = text.find('{') != std::string_view::npos;
  if (references) braced.reserve(text.size());
  for (size_t at = 0; references && at < text.size();) {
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
  // Words between single blanks, long URLs out: never longer than the text,
  // so it is written straight into a room of that size, in one pass; a word
  // found to be a long URL once it ends is taken back.
  std::string_view words = references ? std::string_view(braced) : text;
  std::string plain(words.size(), '\0');
  char* const start = plain.data();
  char* out = start;
  char* word = nullptr;  // where the word being copied began in `plain`
  auto end_word = [&]() {
    if (word && static_cast<size_t>(out - word) > kShortUrl) {
      std::string_view bare = Unbracketed(std::string_view(word, static_cast<size_t>(out - word)));
      if (bare.size() > kShortUrl && IsUrl(bare)) out = word == start ? start : word - 1;  // with its blank
    }
    word = nullptr;
  };
  // A word is copied in a loop of its own: the byte loop no longer asks at
  // every byte whether a word has begun. Most bytes are above the blank.
  auto blank = [](char c) {
    return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
  };
  for (const char *at = words.data(), *end = at + words.size(); at < end;) {
    if (blank(*at)) {
      ++at;
      continue;
    }
    if (out != start) *out++ = ' ';
    word = out;
    while (at < end && !blank(*at)) *out++ = *at++;
    end_word();
  }
  plain.resize(static_cast<size_t>(out - start));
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

constexpr size_t kTabWidth = 8;

static size_t Indentation(std::string_view line) {
  size_t columns = 0;
  for (char c : line) {
    if (c == ' ')
      ++columns;
    else if (c == '\t')
      columns = (columns / kTabWidth + 1) * kTabWidth;
    else
      break;
  }
  return columns;
}

// The body's next paragraph, its lines as they stand (none at the body's
// end); `body` then stands after it.
static int Count(std::string_view line, char c) {
  int count = 0;
  for (const char *at = line.data(), *end = at + line.size();
       (at = static_cast<const char*>(std::memchr(at, c, static_cast<size_t>(end - at)))) != nullptr; ++at)
    ++count;
  return count;
}

static void NextLines(std::string_view& body, std::vector<std::string_view>& lines) {
  lines.clear();
  int open_references = 0;
  while (!body.empty()) {
    size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    bool empty = Trim(line).empty();
    // A reference's long URL is wrapped onto a line of its own after an empty one.
    if (empty && !lines.empty() && open_references <= 0) break;
    if (!empty) open_references += Count(line, '{') - Count(line, '}');
    if (!empty) lines.push_back(line);
  }
}

static std::vector<std::string_view> NextLines(std::string_view& body) {
  std::vector<std::string_view> lines;
  NextLines(body, lines);
  return lines;
}

// The same paragraph as running text, its lines joined by blanks.
// Into `paragraph`, whose room is kept from one paragraph to the next.
static void JoinInto(const std::vector<std::string_view>& lines, std::string& paragraph) {
  paragraph.clear();
  size_t size = 0;
  for (std::string_view line : lines) size += line.size() + 1;
  paragraph.reserve(size);
  for (std::string_view line : lines) AppendWord(paragraph, Trim(line));
}

static std::string Joined(const std::vector<std::string_view>& lines) {
  std::string paragraph;
  JoinInto(lines, paragraph);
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
    entry.subjects = SplitList(
        std::string_view(first).substr(open + 1, close == std::string::npos ? close : close - open - 1));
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
  std::vector<std::string_view> first_lines = NextLines(text);
  for (std::string_view line : first_lines) {
    size_t columns = Indentation(line);
    if (columns >= 2 && columns < entry.first_indent) entry.first_indent = columns;
  }
  std::string first = Joined(first_lines);
  if (style == DictdStyle::kTagged) TakeTags(first, entry);
  if (style == DictdStyle::kAcronyms) TakeExpansion(first, entry);
  entry.first = first;
  entry.rest = text;
}

// ---- lines laid out by the source -------------------------------------------------------
//
// Running text stands at the body's own indentation. A line indented further
// (a diagram, a table, an example session), one with box drawing, or one
// whose words stand in columns (three blanks or more between them) is laid
// out by the source: it keeps its line, its indentation beyond the body's,
// and the columns of its box drawing.

// Box drawing and block elements: U+2500 to U+259F.
static bool IsBoxDrawing(std::string_view s, size_t at) {
  return at + 2 < s.size() && static_cast<unsigned char>(s[at]) == 0xE2 &&
         (static_cast<unsigned char>(s[at + 1]) == 0x94 || static_cast<unsigned char>(s[at + 1]) == 0x95 ||
          static_cast<unsigned char>(s[at + 1]) == 0x96);
}

// Three blanks in a row, looked for at every third byte: a byte that is no
// blank rules out every three that hold it. (A search for the three as a
// string stops at every blank of the line.)
static bool HasThreeBlanks(std::string_view text) {
  for (size_t at = 2; at < text.size();) {
    if (text[at] != ' ')
      at += 3;
    else if (text[at - 1] != ' ')
      at += 2;
    else if (text[at - 2] != ' ')
      at += 1;
    else
      return true;
  }
  return false;
}

static bool LaidOut(std::string_view line, size_t body_indent) {
  if (Indentation(line) > body_indent) return true;
  std::string_view text = Trim(line);
  if (HasThreeBlanks(text)) return true;  // words that stand in columns
  for (size_t at = text.find('\xE2'); at != std::string_view::npos; at = text.find('\xE2', at + 1))
    if (IsBoxDrawing(text, at)) return true;
  return false;
}

static bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A laid-out line as the frame shows it: tabs as blanks, the body's
// indentation off, cross references as their words. In a line of box
// drawing each cell is padded back to its width, so that the boxes stay
// aligned.
static std::string LaidOutLine(std::string_view line, size_t body_indent) {
  std::string expanded;
  size_t column = 0;
  for (char c : line) {
    if (c == '\t') {
      size_t next = (column / kTabWidth + 1) * kTabWidth;
      expanded.append(next - column, ' ');
      column = next;
    } else if (c != '\r') {
      expanded += c;
      column += !IsContinuationByte(c);
    }
  }
  expanded.erase(0, std::min(body_indent, Indentation(expanded)));
  while (!expanded.empty() && expanded.back() == ' ') expanded.pop_back();
  std::string out;
  size_t cell_start = 0, cell_width = 0;  // the current cell in `out`, and its width in the source
  for (size_t at = 0; at < expanded.size();) {
    if (IsBoxDrawing(expanded, at)) {
      size_t width = 0;
      for (size_t i = cell_start; i < out.size(); ++i) width += !IsContinuationByte(out[i]);
      if (width < cell_width) out.append(cell_width - width, ' ');
      out.append(expanded, at, 3);
      at += 3;
      cell_start = out.size();
      cell_width = 0;
      continue;
    }
    size_t close = expanded[at] == '{' ? expanded.find('}', at) : std::string::npos;
    if (close != std::string::npos) {  // a reference: its words without the braces
      std::string inside = expanded.substr(at + 1, close - at - 1);
      std::string plain;
      AppendReference(plain, inside);
      out += plain;
      for (size_t i = at; i <= close; ++i) cell_width += !IsContinuationByte(expanded[i]);
      at = close + 1;
      continue;
    }
    cell_width += !IsContinuationByte(expanded[at]);
    out += expanded[at++];
  }
  return out;
}

// The smallest indentation of the body's running text: the lines of a
// paragraph stand at it, pronunciations and wrapped URLs before it.
static size_t BodyIndentation(const SourceEntry& entry) {
  size_t indent = entry.first_indent;
  std::string_view rest = entry.rest;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    size_t columns = Indentation(line);
    if (columns >= 2 && columns < indent && !Trim(line).empty()) indent = columns;
  }
  return indent;
}

std::vector<std::string> PlainParagraphs(const SourceEntry& entry) {
  std::vector<std::string> plain;
  if (!entry.first.empty()) {
    std::string first = PlainText(entry.first);
    if (!IsDate(first)) plain.push_back(std::move(first));
  }
  size_t body_indent = BodyIndentation(entry);
  std::string_view rest = entry.rest;
  std::vector<std::string_view> lines;  // each paragraph's, in one vector
  // Running lines are joined; each run of laid-out lines stays line by line.
  // The rooms for them serve every paragraph.
  std::vector<std::string_view> running;
  std::string joined, laid_out;
  auto flush = [&]() {
    JoinInto(running, joined);
    std::string text = PlainText(joined);
    if (!text.empty() && !IsDate(text)) plain.push_back(std::move(text));
    running.clear();
    if (!laid_out.empty()) plain.push_back(std::move(laid_out));
    laid_out.clear();
  };
  for (NextLines(rest, lines); !lines.empty(); NextLines(rest, lines)) {
    for (std::string_view line : lines) {
      if (LaidOut(line, body_indent)) {
        if (!running.empty()) flush();
        laid_out += LaidOutLine(line, body_indent);
        laid_out += '\n';
      } else {
        if (!laid_out.empty()) flush();
        running.push_back(line);
      }
    }
    flush();
  }
  return plain;
}
