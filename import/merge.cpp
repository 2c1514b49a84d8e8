// Dictionary-syntax files merged into an import: the sysop's own entries
// (sysop.dic) and any other file written as comms.dic is, each standing in
// place of the databases' entries of the same keyword; and the entries of the
// dictionary in place that would otherwise be lost.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "app/dictionary.h"
#include "import/import.h"

// Nothing here keeps state: the entries belong to the caller.

std::string MatchKeyOf(std::string_view headword_text) { return KeywordOf(std::string(headword_text)); }

// A dictionary-syntax file's lines (none for a file that is not there), or
// false with why it cannot be read as one.
static bool ReadDictionaryLines(const std::string& path, DictLines& lines, std::string& error) {
  lines = DictLines();
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return true;
  std::string bytes;
  if (!ReadWholeFile(path, bytes, error)) return false;
  TextFaults faults;
  DoorTextSplitAll(bytes, kDictLineLength, kMaxDictLines + 1, lines.chars, lines.ends, faults);
  if (faults.nul_line) {
    error = path + " holds a NUL byte on line " + std::to_string(faults.nul_line) + ": it is not a text";
    return false;
  }
  if (faults.text_after_ctrl_z) {
    error = path + " goes on after the Ctrl-Z (end of text) on line " + std::to_string(faults.ctrl_z_line) +
            "; remove the Ctrl-Z, or what follows it";
    return false;
  }
  return true;
}

// How many lines the kit's reader makes of `bytes`: a CR LF, a lone CR and a
// lone LF each end one, and a last line needs no end.
static size_t LinesIn(std::string_view bytes) {
  size_t lines = 0;
  const char* begin = bytes.data();
  const char* end = begin + bytes.size();
  for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\n', end - at))); ++at)
    ++lines;
  for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\r', end - at))); ++at)
    lines += at + 1 == end || at[1] != '\n';
  if (!bytes.empty() && bytes.back() != '\n' && bytes.back() != '\r') ++lines;
  return lines;
}

// The keywords of a comms.dic as it is most often found: no NUL, no Ctrl-Z,
// no more lines than a dictionary holds. Only its headword lines are looked
// at, found by their '^' (few, one an entry) where a line begins, which costs
// a small part of making every line; false leaves any other text to the
// kit's reader, whose faults and limits stand.
static bool PlainDictionaryKeywords(std::string_view bytes, std::set<std::string>& keywords) {
  if (std::memchr(bytes.data(), 0, bytes.size()) || std::memchr(bytes.data(), kCtrlZ, bytes.size()))
    return false;
  if (LinesIn(bytes) > static_cast<size_t>(kMaxDictLines)) return false;
  for (size_t at = bytes.find('^'); at != std::string_view::npos; at = bytes.find('^', at + 1)) {
    if (at > 0 && bytes[at - 1] != '\r' && bytes[at - 1] != '\n') continue;
    // A plain loop: a search for either of two bytes looks up each byte of
    // the line in the pair with a library call.
    size_t end = at;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    std::string_view line =
        bytes.substr(at, std::min(end - at, kDictLineLength));  // cut as the reader cuts it
    keywords.insert(keywords.end(),
                    MatchKeyOf(line.substr(1)));  // in keyword order, as a rule: the hint holds
  }
  return true;
}

bool ReadDictionaryKeywords(const std::string& path, std::set<std::string>& keywords, std::string& error) {
  keywords.clear();
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return true;
  std::string bytes;
  if (!ReadWholeFile(path, bytes, error)) return false;
  if (PlainDictionaryKeywords(bytes, keywords)) return true;
  keywords.clear();
  DictLines lines;
  if (!ReadDictionaryLines(path, lines, error)) return false;
  for (size_t n = 1; n <= LineCount(lines); ++n) {
    std::string_view line = LineAt(lines, n);
    if (!line.empty() && line[0] == '^') keywords.insert(MatchKeyOf(line.substr(1)));
  }
  return true;
}

bool ReadDictionaryEntries(const std::string& path, std::vector<DoorEntry>& entries, std::string& error) {
  entries.clear();
  DictLines lines;
  if (!ReadDictionaryLines(path, lines, error)) return false;
  for (size_t n = 1; n <= LineCount(lines); ++n) {
    std::string_view line = LineAt(lines, n);
    bool headword = !line.empty() && line[0] == '^';
    if (headword) {
      entries.emplace_back();
      DoorEntry& entry = entries.back();
      entry.keyword = MatchKeyOf(line.substr(1));
      entry.written.push_back(UpperStr(std::string(line)));
      entry.from = path;
    } else if (!entries.empty()) {
      DoorEntry& entry = entries.back();
      entry.written.emplace_back(line);
      if (!line.empty() && line[0] == '*') entry.abbreviations.push_back(std::string(line.substr(1)));
    }
  }
  return true;
}

bool MergeDictionaryFiles(const std::vector<std::string>& paths, std::vector<DoorEntry>& entries,
                          MergeCounts& counts, std::string& error) {
  std::vector<DoorEntry> merged;
  merged.reserve(entries.size() + 64);  // the databases' entries and most files' without a move
  std::set<std::string> taken;          // the keywords an earlier file gave
  counts = MergeCounts();
  for (const std::string& path : paths) {
    std::vector<DoorEntry> file;
    if (!ReadDictionaryEntries(path, file, error)) return false;
    std::set<std::string> own;
    for (DoorEntry& entry : file) {
      if (taken.count(entry.keyword)) continue;  // an earlier file's entry of that keyword stands
      own.insert(entry.keyword);  // one file's entries of one keyword all stand, as its writer put them
      merged.push_back(std::move(entry));
      ++counts.from_files;
    }
    taken.insert(own.begin(), own.end());
  }
  for (DoorEntry& entry : entries) {
    if (taken.count(entry.keyword)) {
      ++counts.replaced;
      continue;
    }
    merged.push_back(std::move(entry));
  }
  entries.swap(merged);
  return true;
}

std::vector<DoorEntry> EntriesNowhereElse(const std::vector<DoorEntry>& in_place,
                                          const std::set<std::string>& known) {
  std::vector<DoorEntry> kept;
  for (const DoorEntry& entry : in_place)
    if (!known.count(entry.keyword)) kept.push_back(entry);
  return kept;
}

std::string EntryBytes(const DoorEntry& entry) {
  std::vector<std::string> lines;
  AppendEntryLines(entry, lines);
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}
