// add.dic as the review reads it: the callers' entries and miss lines, and
// the key word each miss line counts for.
#include <algorithm>
#include <map>
#include <set>

#include "app/dictionary.h"
#include "import/review.h"

// Nothing here keeps state: the parsed file belongs to the caller.

constexpr size_t kMaxKeywordLine = 70;  // the dialogue's longest line, "^" included

static bool Begins(std::string_view line, char c) { return !line.empty() && line[0] == c; }

// As the dialogue writes a keyword or an abbreviation: no letter a to z.
static bool IsUpperCased(std::string_view line) {
  return std::none_of(line.begin(), line.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

void ParseAddDic(const std::string& bytes, AddDic& add) {
  add = AddDic();
  size_t end = bytes.find(static_cast<char>(kCtrlZ));  // the door's readers stop there too
  add.bytes = bytes.substr(0, end);
  std::vector<std::string_view> lines;
  std::string_view text = add.bytes;
  for (size_t at = 0; at < text.size();) {
    size_t stop = text.find_first_of("\r\n", at);
    if (stop == std::string_view::npos) stop = text.size();
    add.line_starts.push_back(at);
    lines.push_back(text.substr(at, stop - at));
    at = stop;
    if (at < text.size() && text[at++] == '\r' && at < text.size() && text[at] == '\n')
      ++at;  // CR, CR LF, LF
  }
  add.line_starts.push_back(text.size());
  Submission* open = nullptr;  // the entry whose description is being read
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t number = i + 1;
    // Inside a description, only the dialogue's own start of an entry (an
    // upper-cased headword line, then an abbreviation line) starts the next
    // one: the entry before it was cut short. Any other "^..." line there is
    // the caller's text.
    bool starts_entry = Begins(line, '^') && line.size() <= kMaxKeywordLine &&
                        (!open || (i + 1 < lines.size() && Begins(lines[i + 1], '*') && IsUpperCased(line) &&
                                   IsUpperCased(lines[i + 1])));
    if (starts_entry) {
      add.submissions.emplace_back();
      open = &add.submissions.back();
      open->first = open->last = number;
      open->keyword = std::string(line.substr(1));
      if (i + 1 < lines.size() && Begins(lines[i + 1], '*')) {
        open->abbreviation = std::string(lines[i + 1].substr(1));
        open->last = ++i + 1;
      }
      continue;
    }
    if (open) {
      open->last = number;
      if (line == ".") {
        open->complete = true;
        open = nullptr;
      } else {
        open->description.emplace_back(line);
      }
      continue;
    }
    if (Begins(line, '&')) add.misses.push_back({number, std::string(line.substr(1)), ""});
    // Anything else outside an entry is nobody's submission: it stays in add.dic.
  }
}

// ---- the misses' key words ----------------------------------------------------------

static std::string LongestEndingIn(const std::string& text, const std::set<std::string>& words) {
  for (size_t at = 0; at < text.size(); ++at)
    if (words.count(text.substr(at))) return text.substr(at);
  return "";
}

static std::string AfterLastLowerCase(const std::string& text) {
  size_t last = std::string::npos;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] >= 'a' && text[i] <= 'z') last = i;
  return last == std::string::npos ? "" : text.substr(last + 1);
}

static std::string LongestSharedEnding(const std::string& text, const std::vector<Miss>& misses) {
  size_t best = 0;
  for (const Miss& other : misses) {
    if (other.text == text) continue;
    size_t n = 0;
    while (n < text.size() && n < other.text.size() &&
           text[text.size() - 1 - n] == other.text[other.text.size() - 1 - n])
      ++n;
    best = std::max(best, n);
  }
  return text.substr(text.size() - best);
}

void DecideKeyWords(std::vector<Miss>& misses, const std::vector<std::string>& headwords) {
  std::set<std::string> words(headwords.begin(), headwords.end());
  for (Miss& miss : misses) {
    std::string key = AfterLastLowerCase(miss.text);  // certain: a key word holds no a to z
    if (key.empty()) key = LongestEndingIn(miss.text, words);
    if (key.empty()) key = LongestSharedEnding(miss.text, misses);
    while (!key.empty() && key[0] == ' ') key.erase(0, 1);
    if (key.empty()) key = miss.text;
    miss.key_word = key;
  }
}

std::vector<MissCount> CountMisses(const std::vector<Miss>& misses) {
  std::map<std::string, MissCount> by_word;
  for (const Miss& miss : misses) {
    MissCount& count = by_word[miss.key_word];
    count.key_word = miss.key_word;
    ++count.count;
    count.lines.push_back(miss.line);
  }
  std::vector<MissCount> order;
  for (auto& [word, count] : by_word) order.push_back(std::move(count));
  std::stable_sort(order.begin(), order.end(),
                   [](const MissCount& a, const MissCount& b) { return a.count > b.count; });
  return order;
}

// ---- an entry as accepted ---------------------------------------------------------------

static std::string AsDescription(const std::string& line) {
  std::string out = Begins(line, '^') || Begins(line, '*') ? " " + line : line;
  return out.substr(0, kDictLineLength);
}

std::vector<std::string> EntryLinesOf(const Submission& submission) {
  std::vector<std::string> lines;
  lines.push_back(("^" + UpperStr(submission.keyword)).substr(0, kDictLineLength));
  if (!submission.abbreviation.empty())
    lines.push_back(("*" + UpperStr(submission.abbreviation)).substr(0, kDictLineLength));
  for (const std::string& line : submission.description) lines.push_back(AsDescription(line));
  return lines;
}
