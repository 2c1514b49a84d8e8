// vevireri-import: fills a board's comms.dic from dictd databases. The
// databases' records, their entries as the texts give them, and the
// conversion into the door's format.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// ---- a dictd database (dictd.cpp) ---------------------------------------------------
//
// NAME.index: one headword a line, "headword TAB offset TAB length", the
// numbers in base64 digits (A-Z a-z 0-9 + /, most significant first).
// NAME.dict.dz: the text, gzip (dictzip adds a random-access table in the
// header's extra field, which a plain gzip reader passes over).

constexpr char kDictdDirectory[] = "/usr/share/dictd/";

struct DictdHeadword {
  std::string word;  // as the index writes it (UTF-8)
  uint64_t offset = 0, length = 0;
};

struct DictdDatabase {
  std::string name;  // the file name without .index, e.g. "foldoc"
  std::string index_path;
  std::string text_path;
  std::vector<DictdHeadword> index;  // in the index's order
  std::string text;                  // the text, inflated as far as the index names
};

// A database by name (in /usr/share/dictd/) or by the path of either of its
// files, or of both without their endings.
void DictdLocate(const std::string& source, DictdDatabase& db);
// Reads the index, and the text as far as the index names (no further);
// false with a message naming the file when a file is missing or unreadable,
// the text is cut short or corrupt, or the index names bytes past its end.
bool DictdLoad(DictdDatabase& db, std::string& error);

bool DecodeBase64Number(std::string_view digits, uint64_t& value);
// false with the number of the first bad line.
bool ParseDictdIndex(std::string_view bytes, std::vector<DictdHeadword>& index, size_t& bad_line);
// A gzip stream (one or more members) inflated as far as `limit` bytes of
// text, and no further; false and why when it is corrupt, or cut short before
// the limit. A failed allocation throws std::bad_alloc.
bool InflateGzip(std::string_view compressed, uint64_t limit, std::string& text, std::string& why);
// A regular file's bytes, at most `most` of them; false with the path and why.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error,
                   uint64_t most = UINT64_MAX);

// ---- entries as a database gives them (source_entry.cpp) ----------------------------

// How a database lays out its entries' text.
enum class DictdStyle {
  kTagged,    // headword lines, then the body; "<subject, ...>" opens the body
  kAcronyms,  // an acronym, then its expansion with "(subject, ...)" after it
};

struct SourceEntry {
  std::vector<std::string> headwords;      // the entry's own headword lines, the main one first
  std::vector<std::string> index_words;    // the index's headwords that name it, lower-cased
  std::vector<std::string> subjects;       // lower-cased
  std::vector<std::string> abbreviations;  // as given
  std::string first;                       // the body's first paragraph, without those (UTF-8)
  std::string_view rest;                   // the body after it, as the text stands
  std::string expansion;                   // an acronym's expansion (kAcronyms)
  size_t first_indent =
      static_cast<size_t>(-1);  // the least indentation of 2 or more of the first paragraph's lines
};

DictdStyle StyleOf(const std::string& database_name);
// One entry's text (the bytes the index names), cut into its parts; `rest`
// points into `text`.
void ParseEntry(std::string_view text, DictdStyle style, SourceEntry& entry);
// Its paragraphs as plain text (PlainText), without the dates of its changes;
// made only for the entries selected. Lines that the source lays out one by
// one (a diagram, a table, an example session: indented beyond the running
// text, box drawing, words in columns) stay lines: such a paragraph holds
// them each ending in '\n', without the text's own indentation.
std::vector<std::string> PlainParagraphs(const SourceEntry& entry);
// The database's own notes (headwords beginning "00-database" or "00database").
bool IsDatabaseNote(std::string_view headword);
// Cross references ("{word}", "{word (URL)}") as their words, long URLs left out.
std::string PlainText(std::string_view text);
std::string LowerAscii(std::string_view s);

// ---- into the door's format (convert.cpp) -------------------------------------------

constexpr size_t kDescriptionWidth = 70;       // what the entry's frame shows uncut
constexpr size_t kMaxAbbreviationLength = 50;  // the search's key word

// UTF-8 to code page 437 by the door's own table: characters the page lacks
// transliterated where a near one exists, "?" otherwise; never a control byte.
std::string ToCp437(std::string_view utf8);
// Paragraphs reflowed to lines of at most `width` columns, an empty line
// between paragraphs; a word longer than a line is cut. No line begins with
// "^" or "*", which would make it a headword or an abbreviation. (A width
// below 2 counts as 2: a line holds the blank before such a mark and a byte.)
std::vector<std::string> Reflow(const std::vector<std::string>& paragraphs, size_t width);
// A line laid out by the source, as the frame shows it: cut to the width with
// a mark where it was cut, never a headword or an abbreviation line.
constexpr char kCutMark = '\xAF';  // "»" in code page 437
std::string KeptLine(std::string line);
// A headword as the index can hold it: upper case, at most 40 characters,
// cut at a word's end where one is near.
std::string KeywordOf(const std::string& cp437_headword);
bool LooksLikeAcronym(std::string_view word);

// An entry as comms.dic holds it (code page 437). One taken from a
// dictionary-syntax file stands as its writer wrote it: `written` holds all
// its lines, the headword line (upper-cased) first, and `abbreviations` only
// tells what its abbreviation lines name.
struct DoorEntry {
  std::string keyword;                     // upper case, at most 40 characters
  std::string name;                        // the headword whole, as the text shows it
  std::vector<std::string> abbreviations;  // upper case
  std::vector<std::string> names;          // those that are other names of it, not acronyms
  std::vector<std::string> lines;          // at most 70 columns each
  std::vector<std::string> subjects;
  std::vector<std::string> written;  // a file's entry: its lines as they stand
  std::string from;                  // that file's path; empty for a database's entry
  bool own = false;                  // the import's own (the sources' notice): never rewritten nor left out
  bool rekeyed = false;              // keyed by its abbreviation, so that the search finds it by that
  size_t kept_blocks = 0;            // runs of lines laid out by the source, kept line by line
  // While the import fits its entries: the entry whose lines this one's
  // stand for, left in place so that a second cut still has them.
  size_t lines_in = static_cast<size_t>(-1);
  // The board's own entries (a file's, the notice) are never rewritten nor left out.
  bool Own() const { return own || !from.empty(); }
  size_t LineCount() const { return from.empty() ? 1 + abbreviations.size() + lines.size() : written.size(); }
};

DoorEntry ConvertEntry(const SourceEntry& source);
// Two entries of one keyword become one: the abbreviations of both, the
// texts one after the other.
void MergeEntry(DoorEntry& into, const DoorEntry& from);
// Each of an entry's lines as comms.dic holds it, in order, as
// `take(mark, text)`: the line is `mark` ('^' for the headword line, '*' for
// an abbreviation line, 0 for none) followed by `text`, so that no line is
// put together only to be handed over.
template <typename Take>
void ForEachEntryLine(const DoorEntry& entry, Take&& take) {
  if (!entry.from.empty()) {
    for (const std::string& line : entry.written) take('\0', line);
    return;
  }
  take('^', entry.keyword);
  for (const std::string& abbreviation : entry.abbreviations) take('*', abbreviation);
  for (const std::string& line : entry.lines) take('\0', line);
}
void AppendEntryLines(const DoorEntry& entry, std::vector<std::string>& lines);
// The keyword a database's entry takes (the acronym's expansion for an
// acronym), as ConvertEntry gives it, without converting the rest.
std::string KeywordOfEntry(const SourceEntry& source);

// ---- dictionary-syntax files merged into an import (merge.cpp) -----------------------
//
// The sysop's own entries live in sysop.dic beside comms.dic, written as
// comms.dic is. Every import merges it, and any other file of that syntax,
// into its result: earlier files first, an entry of a file standing in place
// of a later file's or a database's entry of the same keyword.

constexpr char kSysopEntriesFile[] = "sysop.dic";

// Keywords compare as the index holds them: upper case, the first 40
// characters (cut where a word ends, as a database's are).
std::string MatchKeyOf(std::string_view headword_text);
// A file's entries in its order (none for a missing file); the lines before
// its first headword belong to none. False and why when it cannot be read or
// is no text (a NUL byte, text after a Ctrl-Z).
// The keywords of a dictionary-syntax file's entries, as ReadDictionaryEntries
// gives them, without the entries.
bool ReadDictionaryKeywords(const std::string& path, std::set<std::string>& keywords, std::string& error);
bool ReadDictionaryEntries(const std::string& path, std::vector<DoorEntry>& entries, std::string& error);

struct MergeCounts {
  size_t from_files = 0;  // entries the files gave
  size_t replaced = 0;    // database entries that a file's entry stands in place of
};
// `entries` (the databases') become the files' entries, in the order of
// `paths` and then each file's own, followed by the database entries whose
// keyword no file has.
bool MergeDictionaryFiles(const std::vector<std::string>& paths, std::vector<DoorEntry>& entries,
                          MergeCounts& counts, std::string& error);
// The entries of `in_place` whose keyword is not in `known`.
std::vector<DoorEntry> EntriesNowhereElse(const std::vector<DoorEntry>& in_place,
                                          const std::set<std::string>& known);
// An entry's lines with CR LF, as a dictionary file holds them.
std::string EntryBytes(const DoorEntry& entry);

// ---- every abbreviation reaches its entry (reach.cpp) --------------------------------

struct ReachCounts {
  size_t rekeyed = 0;   // entries keyed by their abbreviation, a pointer left under the old keyword
  size_t pointers = 0;  // entries under an abbreviation that name the one entry it stands for
  size_t listings = 0;  // entries under an abbreviation that list the several it stands for
  size_t listed = 0;    // entries keyed by an abbreviation that list the others it stands for at their end
  size_t dropped =
      0;  // abbreviation lines left out: no keyword can hold them, or the board's own entry hides them
};

// Entries in keyword order in, in keyword order out (more of them): each
// abbreviation line then brings the door's search to its entry, directly or
// by an entry under the abbreviation that names it.
ReachCounts ReachAbbreviations(std::vector<DoorEntry>& entries);
