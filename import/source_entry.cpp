// An entry's text as a dictd database lays it out: headword lines at the
// left margin, then the body, indented, its paragraphs between empty lines.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

static bool IsWordsEnd(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
}

// A word from `at` copied to `out` up to the blank or line end after it (or
// `end`), eight bytes at a time: subtracting 21h from every byte sets the top
// bit of the first byte below 21h (no byte before it borrows), and a byte of
// 80h or more is never taken for one. Eight bytes are stored whole and `out`
// moves by those that belong to the word; `out` never runs ahead of `at` in
// a room the size of the text, so the store stays inside it. A control byte
// other than a blank is part of the word.
static const char* CopyWord(const char* at, const char* end, char*& out) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t kTops = 0x8080808080808080u, kBelow = 0x2121212121212121u;
  while (end - at >= 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    std::memcpy(out, &word, 8);
    uint64_t low = (word - kBelow) & ~word & kTops;
    if (!low) {
      at += 8;
      out += 8;
      continue;
    }
    size_t take = static_cast<size_t>(__builtin_ctzll(low)) / 8;
    at += take;
    out += take;
    if (IsWordsEnd(*at)) return at;
    *out++ = *at++;
  }
#endif
  while (at < end && !IsWordsEnd(*at)) *out++ = *at++;
  return at;
}

// From a word's first byte on: sixteen bytes at a time as they stand, while
// they hold no blank but single ones between words, no line end, tab or
// control byte, and each word they end is no longer than a short URL (which
// is all that asks anything of a word). `word`: where the word at hand began
// in the output; it goes on from where this stops, a byte at a time. Most
// text is such words, five or six bytes each: the byte loop would stop at
// each.
static const char* CopyShortWords(const char* at, const char* end, char*& out, char*& word) {
#ifdef __SSE2__
  const __m128i blank = _mm_set1_epi8(' ');
  while (end - at >= 17) {  // one byte past the sixteen: is a blank last a single one
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    unsigned low =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, blank), bytes)));
    unsigned blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, blank)));
    if ((low & ~blanks) || (blanks & (blanks << 1))) break;
    if (blanks) {
      if ((blanks >> 15) && static_cast<unsigned char>(at[16]) <= ' ') break;
      size_t first = static_cast<size_t>(__builtin_ctz(blanks));
      if (static_cast<size_t>(out + first - word) > kShortUrl) break;
      word = out + (31 - __builtin_clz(blanks)) + 1;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    at += 16;
    out += 16;
  }
#else
  (void)end;
  (void)out;
  (void)word;
#endif
  return at;
}

// The words of `words` written at `out`, between single blanks and after
// those written from `start` on, long URLs out: never longer than what was
// read, so a room the size of the text read takes them, in one pass; a word
// found to be a long URL once it ends is taken back. The words' new end.
static char* AppendPlainWords(std::string_view words, char* const start, char* out) {
  char* word = nullptr;  // where the word being copied began
  auto end_word = [&]() {
    if (word && static_cast<size_t>(out - word) > kShortUrl) {
      std::string_view bare = Unbracketed(std::string_view(word, static_cast<size_t>(out - word)));
      if (bare.size() > kShortUrl && IsUrl(bare)) out = word == start ? start : word - 1;  // with its blank
    }
    word = nullptr;
  };
  // A word is copied in a loop of its own: the byte loop no longer asks at
  // every byte whether a word has begun.
  for (const char *at = words.data(), *end = at + words.size(); at < end;) {
    if (IsWordsEnd(*at)) {
      ++at;
      continue;
    }
    if (out != start) *out++ = ' ';
    word = out;
    at = CopyShortWords(at, end, out, word);
    at = CopyWord(at, end, out);  // the rest of the word at hand
    end_word();
  }
  return out;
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
  std::string_view words = references ? std::string_view(braced) : text;
  std::string plain(words.size(), '\0');
  char* out = AppendPlainWords(words, plain.data(), plain.data());
  plain.resize(static_cast<size_t>(out - plain.data()));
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

// The rooms for a paragraph's lines, kept from one paragraph and one entry to
// the next: an entry's paragraphs are cut one at a time.
static std::vector<std::string_view> LinesRoom, RunningRoom;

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
  std::vector<std::string_view>& first_lines = LinesRoom;
  NextLines(text, first_lines);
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

// A line of the body after its first paragraph, looked at once.
struct BodyLine {
  std::string_view line;     // as the text stands
  std::string_view trimmed;  // without the blanks at either end
  size_t indent;             // its indentation, in columns
};

// The rooms for the body's lines and a paragraph's, kept from one entry to
// the next.
static std::vector<BodyLine> BodyRoom;
static std::vector<const BodyLine*> ParagraphRoom;

// The body's lines, and the smallest indentation of its running text: the
// lines of a paragraph stand at it, pronunciations and wrapped URLs before it.
static size_t CutBody(const SourceEntry& entry, std::vector<BodyLine>& lines) {
  lines.clear();
  size_t indent = entry.first_indent;
  std::string_view rest = entry.rest;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    lines.push_back({line, Trim(line), Indentation(line)});
    const BodyLine& cut = lines.back();
    if (cut.indent >= 2 && cut.indent < indent && !cut.trimmed.empty()) indent = cut.indent;
  }
  return indent;
}

// The next paragraph's lines from `next` on, as NextLines finds them; false
// at the body's end. `references`: whether one of them opens a reference.
static bool NextParagraph(const std::vector<BodyLine>& body, size_t& next,
                          std::vector<const BodyLine*>& lines, bool& references) {
  lines.clear();
  references = false;
  int open_references = 0;
  while (next < body.size()) {
    const BodyLine& line = body[next++];
    bool empty = line.trimmed.empty();
    // A reference's long URL is wrapped onto a line of its own after an empty one.
    if (empty && !lines.empty() && open_references <= 0) break;
    if (empty) continue;
    int opened = Count(line.line, '{');
    references |= opened > 0;
    open_references += opened - Count(line.line, '}');
    lines.push_back(&line);
  }
  return !lines.empty();
}

static bool LaidOut(const BodyLine& line, size_t body_indent) {
  if (line.indent > body_indent) return true;
  std::string_view text = line.trimmed;
  if (HasThreeBlanks(text)) return true;  // words that stand in columns
  for (size_t at = text.find('\xE2'); at != std::string_view::npos; at = text.find('\xE2', at + 1))
    if (IsBoxDrawing(text, at)) return true;
  return false;
}

std::vector<std::string> PlainParagraphs(const SourceEntry& entry) {
  std::vector<std::string> plain;
  if (!entry.first.empty()) {
    std::string first = PlainText(entry.first);
    if (!IsDate(first)) plain.push_back(std::move(first));
  }
  std::vector<BodyLine>& body = BodyRoom;
  size_t body_indent = CutBody(entry, body);
  std::vector<const BodyLine*>& lines = ParagraphRoom;  // each paragraph's
  // Running lines are joined; each run of laid-out lines stays line by line.
  // The rooms for them serve every paragraph.
  std::vector<std::string_view>& running = RunningRoom;
  running.clear();
  std::string joined, laid_out;
  bool references = false;
  auto flush = [&]() {
    std::string text;
    if (references) {
      JoinInto(running, joined);
      text = PlainText(joined);
    } else if (!running.empty()) {
      // Without a reference plain text is the words of each line in turn:
      // no joined copy.
      size_t size = running.size();
      for (std::string_view line : running) size += line.size();
      text.resize(size);
      char* out = text.data();
      for (std::string_view line : running) out = AppendPlainWords(line, text.data(), out);
      text.resize(static_cast<size_t>(out - text.data()));
    }
    if (!text.empty() && !IsDate(text)) plain.push_back(std::move(text));
    running.clear();
    if (!laid_out.empty()) plain.push_back(std::move(laid_out));
    laid_out.clear();
  };
  for (size_t next = 0; NextParagraph(body, next, lines, references);) {
    for (const BodyLine* line : lines) {
      if (LaidOut(*line, body_indent)) {
        if (!running.empty()) flush();
        laid_out += LaidOutLine(line->line, body_indent);
        laid_out += '\n';
      } else {
        if (!laid_out.empty()) flush();
        running.push_back(line->trimmed);
      }
    }
    flush();
  }
  return plain;
}
