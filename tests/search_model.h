// A model of the door's keyword search over a written comms.dic and its
// index, for measuring a whole imported dictionary at once: the index pass
// (the first record whose keyword begins with the key word), then the
// abbreviation pass (the first abbreviation line in the text that begins
// with it), each by the plain rule, without the door's buffers.
#pragma once

#include <string>
#include <vector>

#include "app/dictionary.h"

struct SearchModel {
  std::vector<std::string> lines;  // the text, line 1 at [0]
  std::vector<IndexRecord> index;  // record 0 the placeholder
  std::vector<long> entry_of;      // each line's headword line (its index in `lines`), -1 before the first
};

inline SearchModel ModelOf(const std::string& text, const std::string& index_bytes) {
  SearchModel model;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    model.lines.push_back(text.substr(at, end - at));
    at = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  DecodeIndex(index_bytes, model.index);
  long entry = -1;
  for (size_t i = 0; i < model.lines.size(); ++i) {
    if (!model.lines[i].empty() && model.lines[i][0] == '^') entry = static_cast<long>(i);
    model.entry_of.push_back(entry);
  }
  return model;
}

// The headword line of the entry the key word (upper case) shows, -1 for none.
inline long ModelSearch(const SearchModel& model, const std::string& key) {
  for (size_t n = 1; n < model.index.size(); ++n)
    if (model.index[n].Keyword.compare(0, key.size(), key) == 0 &&
        model.index[n].Keyword.size() >= key.size())
      return model.index[n].LineNo - 1;
  for (size_t i = 0; i < model.lines.size(); ++i)
    if (!model.lines[i].empty() && model.lines[i][0] == '*' &&
        model.lines[i].compare(1, key.size(), key) == 0 && model.lines[i].size() > key.size())
      return model.entry_of[i];
  return -1;
}

// The entry's keyword and its text lines (not its abbreviation lines).
inline std::string ModelKeyword(const SearchModel& model, long entry) {
  return entry < 0 ? "" : model.lines[static_cast<size_t>(entry)].substr(1);
}

inline std::vector<std::string> ModelText(const SearchModel& model, long entry) {
  std::vector<std::string> text;
  for (size_t i = static_cast<size_t>(entry) + 1; entry >= 0 && i < model.lines.size(); ++i) {
    const std::string& line = model.lines[i];
    if (!line.empty() && line[0] == '^') break;
    if (line.empty() || line[0] != '*') text.push_back(line);
  }
  return text;
}

// The abbreviation lines (their text) whose entry the search does not
// show: neither directly, nor by an entry keyed by the abbreviation that
// names the entry's keyword on a line of its own or as "See KEYWORD.".
inline std::vector<std::string> UnreachedAbbreviations(const SearchModel& model) {
  std::vector<std::string> unreached;
  for (size_t i = 0; i < model.lines.size(); ++i) {
    const std::string& line = model.lines[i];
    if (line.empty() || line[0] != '*') continue;
    std::string key = line.substr(1, 50);
    long own = model.entry_of[i], shown = ModelSearch(model, key);
    if (shown == own) continue;
    bool named = false;
    if (shown >= 0 && ModelKeyword(model, shown) == key) {
      std::string keyword = ModelKeyword(model, own);
      for (const std::string& text : ModelText(model, shown))
        named = named || text == "  " + keyword || text == "See " + keyword + ".";
    }
    if (!named) unreached.push_back(key + " (of " + ModelKeyword(model, own) + ")");
  }
  return unreached;
}
