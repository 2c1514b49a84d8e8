// vevireri-import: a board's comms.dic from dictd databases, written whole
// and sorted and indexed by the maintenance run's own code.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <new>
#include <set>
#include <utility>

#include "app/dictionary.h"
#include "import/import.h"
#include "platform/program_words.h"

constexpr char kUsage[] =
    "Usage: vevireri-import [OPTIONS] DICTDIR [DATABASE...]\n"
    "       vevireri-import --help | --version\n"
    "Fills the door's dictionary in DICTDIR (its DataPath) from dictd databases,\n"
    "sorted and indexed as the maintenance run does; add.dic is left alone.\n"
    "The sysop's own entries in DICTDIR/sysop.dic stand in place of the databases'.\n"
    "  DATABASE          a name in /usr/share/dictd/ or a path; default: foldoc vera\n"
    "  --subjects LIST   the entries tagged with one of these subjects (commas)\n"
    "  --headwords FILE  the entries of the headwords in FILE, one a line (- for stdin)\n"
    "  --all             every entry\n"
    "  --no-backup       do not keep the old comms.dic as comms.dic.bak.N\n"
    "Default selection: the communications subjects and the shipped headwords.txt;\n"
    "  the shipped bbs.dic (BBS terms the databases lack) is merged into every\n"
    "  import after sysop.dic (see vevireri-import(1)).\n"
    "Exit status: 0 all selected entries written; 1 a bad command line;\n"
    "  2 a database missing or damaged; 3 written, but some did not fit;\n"
    "  4 nothing selected, or nothing that fits; 5 the dictionary could not be\n"
    "  written; 6 not enough memory.\n"
    "With 1, 2, 4, 5 and 6 nothing was changed, or what a cut-short run left\n"
    "is put right by the next import or maintenance run.\n";

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitDatabase = 2;
constexpr int kExitLeftOut = 3;
constexpr int kExitNothingSelected = 4;
constexpr int kExitDictionary = 5;
constexpr int kExitMemory = 6;

// FOLDOC's subjects of the field and V.E.R.A.'s tags for the same.
constexpr char kDefaultSubjects[] =
    "communications,networking,protocol,messaging,chat,telecommunication,network,modem,isdn,bbs,fidonet,"
    "fido,x.25,tcp/ip,ip,lan,wan,dsl,ethernet,osi";

// ---- state: the run's, filled from the command line on -------------------------------

struct Database {
  DictdDatabase files;
  DictdStyle style = DictdStyle::kTagged;
  std::string title;  // its 00-database-short
  std::vector<SourceEntry> entries;
  std::vector<bool> selected;
  std::vector<bool> joined;  // an acronym that became an abbreviation of another database's entry
  size_t selected_count = 0, joined_count = 0;
};

static std::string DictDir;  // ends in '/'
static std::vector<Database> Databases;
static std::set<std::string> Subjects;   // lower-cased
static std::set<std::string> Headwords;  // lower-cased
static bool SelectAll = false;
static bool KeepBackup = true;
static bool BackupMade = false;

static size_t ReadCount = 0, SelectedCount = 0;  // entries of all databases read so far
static std::vector<DoorEntry> Entries;           // converted, merged, in keyword order
static size_t KeptCount = 0;  // of Entries in keyword order, the first written (the board's own always)
static std::vector<DoorEntry> TooLong;  // entries longer than a whole dictionary, left out alone
static MergeCounts Merged;              // what the merged files gave
static std::vector<DoorEntry> Moved;    // comms.dic's entries found nowhere else, for sysop.dic
static std::vector<std::pair<std::string, size_t>>
    EarlierLeftOut;                        // a database not read now: its entries left out
static std::vector<size_t> MergedPerFile;  // the entries each of MergedFiles() gave
static std::vector<std::string> Backups;   // comms.dic.bak.N deleted as older than the last few
static std::vector<DoorEntry>
    Written;  // what comms.dic holds: those, the board's own, and what reaches abbreviations
static ReachCounts Reach;
static size_t NoKeywordCount = 0, MergedCount = 0;

constexpr char kNoticeKeyword[] = "ABOUT THIS DICTIONARY";
// Its abbreviations: where a database's keyword begins with one, the reach of
// the abbreviations puts a pointer to the notice under it, the import's too.
const char* const kNoticeAbbreviations[] = {"DICTIONARY", "LICENCE"};

// The files the package ships (docs/dictionary.md): the headwords the default
// selection adds to its subjects, and the board's own entries that the
// databases lack, merged into every import after the sysop's.
constexpr char kHeadwordsFile[] = "headwords.txt";
constexpr char kBoardEntriesFile[] = "bbs.dic";
static std::string DataDir;  // where they are, ending in '/'

// The end of the run: its memory goes back to the system whole, which
// freeing each entry's strings one by one on the way out would only delay.
[[noreturn]] static void End(int exit_code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(exit_code);
}

[[noreturn]] static void Fail(const std::string& message, int exit_code) {
  std::fprintf(stderr, "vevireri-import: %s\n", message.c_str());
  End(exit_code);
}

// ---- progress, on a terminal, for an import of more than a second ----------------------

static const auto StartTime = std::chrono::steady_clock::now();
static double LastProgress = 0;
static bool ProgressShown = false;

static double Elapsed() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - StartTime).count();
}

static void Progress(size_t read, size_t kept, size_t left_out) {
  double now = Elapsed();
  if (now < 1.0 || now - LastProgress < 0.2 || !isatty(STDERR_FILENO)) return;
  LastProgress = now;
  ProgressShown = true;
  std::fprintf(stderr, "\rvevireri-import: %zu entries read, %zu kept, %zu left out ", read, kept, left_out);
  std::fflush(stderr);
}

static void EndProgress() {
  if (ProgressShown) std::fputs("\r\033[K", stderr);
  ProgressShown = false;
}

// ---- the command line ---------------------------------------------------------------------

static void AddList(std::set<std::string>& set, std::string_view list, char separator) {
  while (!list.empty()) {
    size_t end = list.find(separator);
    std::string item = LowerAscii(list.substr(0, end));
    while (!item.empty() && (item.back() == ' ' || item.back() == '\r' || item.back() == '\t'))
      item.pop_back();
    item.erase(0, item.find_first_not_of(" \t"));
    if (!item.empty()) set.insert(item);
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
}

// A list of headwords is a few hundred kilobytes at most; a file (or a pipe on
// standard input) that goes on past this is not one.
constexpr uint64_t kMostHeadwordBytes = 16 << 20;

static void ReadHeadwordList(const std::string& path) {
  std::string bytes, error;
  if (path != "-") {
    if (!ReadWholeFile(path, bytes, error, kMostHeadwordBytes)) Fail(error, kExitUsage);
  } else {
    char buffer[65536];
    ssize_t n;
    while ((n = read(STDIN_FILENO, buffer, sizeof buffer)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(std::string("standard input: ") + std::strerror(errno), kExitUsage);
      bytes.append(buffer, static_cast<size_t>(n));
      if (bytes.size() > kMostHeadwordBytes)
        Fail("standard input: a headword list of more than 16 MB", kExitUsage);
    }
  }
  AddList(Headwords, bytes, '\n');
}

// VEVIRERI_IMPORT_DATA names the directory; else share/vevireri/ beside
// the program (an installation under any prefix, or the build tree's copy);
// else the directory the build was configured to install them in.
static std::string FindDataDir() {
  if (const char* named = std::getenv("VEVIRERI_IMPORT_DATA"))
    if (*named) return std::string(named) + (std::string(named).back() == '/' ? "" : "/");
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string here(self, static_cast<size_t>(n));
    here.resize(here.rfind('/') + 1);
    for (const std::string& dir : {here + "../share/vevireri/", here + "share/vevireri/"})
      if (access((dir + kBoardEntriesFile).c_str(), F_OK) == 0) return dir;
  }
  return VEVIRERI_DATADIR "/";
}

// The shipped headword list: without it the default selection is the
// subjects alone, which the sysop is told.
static void ReadShippedHeadwords() {
  std::string path = DataDir + kHeadwordsFile;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    std::fprintf(stderr, "vevireri-import: %s: %s; the default selection takes the subjects alone\n",
                 path.c_str(), std::strerror(errno));
    return;
  }
  std::string bytes;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  std::fclose(file);
  AddList(Headwords, bytes, '\n');
}

static void ReadCommandLine(int argc, char** argv) {
  std::vector<std::string> words;
  bool chosen = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool needs_value = arg == "--subjects" || arg == "--headwords";
    if (needs_value && i + 1 >= argc) Fail(arg + " wants a value; see --help", kExitUsage);
    if ((needs_value || arg == "--all") && chosen)
      Fail("choose one of --subjects, --headwords and --all", kExitUsage);
    if (arg == "--subjects") {
      AddList(Subjects, argv[++i], ',');
      if (Subjects.empty()) Fail("--subjects names no subject", kExitUsage);
    } else if (arg == "--headwords") {
      ReadHeadwordList(argv[++i]);
    } else if (arg == "--all") {
      SelectAll = true;
    } else if (arg == "--no-backup") {
      KeepBackup = false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      Fail("unknown option " + arg + "; see --help", kExitUsage);
    } else {
      words.push_back(arg);
    }
    chosen = chosen || needs_value || arg == "--all";
  }
  if (words.empty()) Fail("no dictionary directory given; see --help", kExitUsage);
  DictDir = words[0];
  if (DictDir.back() != '/') DictDir += '/';
  DataPath = DictDir;  // the dictionary's file names are joined to it, as in the door
  words.erase(words.begin());
  if (words.empty()) words = {"foldoc", "vera"};
  DataDir = FindDataDir();
  if (!chosen) {
    AddList(Subjects, kDefaultSubjects, ',');
    ReadShippedHeadwords();
  }
  for (const std::string& source : words) {
    Database db;
    DictdLocate(source, db.files);
    bool named_before = std::any_of(Databases.begin(), Databases.end(), [&db](const Database& other) {
      return other.files.index_path == db.files.index_path;
    });
    if (named_before) continue;  // read twice, each entry would merge with itself
    db.style = StyleOf(db.files.name);
    Databases.push_back(std::move(db));
  }
}

// ---- reading --------------------------------------------------------------------------------

static bool AnyIn(const std::vector<std::string>& words, const std::set<std::string>& set) {
  for (const std::string& word : words)
    if (set.count(word)) return true;
  return false;
}

static void Select(Database& db, size_t i) {
  const SourceEntry& entry = db.entries[i];
  bool selected = SelectAll || AnyIn(entry.subjects, Subjects) || AnyIn(entry.index_words, Headwords);
  db.selected.push_back(selected);
  db.selected_count += selected;
  SelectedCount += selected;
}

// The index's headwords that name the same bytes are one entry.
// Entries stand in the order of the text, so that two of one headword merge
// in the order the database gives them.
static void ReadEntries(Database& db) {
  std::vector<const DictdHeadword*> by_offset;
  for (const DictdHeadword& headword : db.files.index) by_offset.push_back(&headword);
  std::stable_sort(by_offset.begin(), by_offset.end(), [](const DictdHeadword* a, const DictdHeadword* b) {
    return a->offset != b->offset ? a->offset < b->offset : a->length < b->length;
  });
  std::map<std::pair<uint64_t, uint64_t>, size_t> by_place;
  for (const DictdHeadword* entry : by_offset) {
    const DictdHeadword& headword = *entry;
    auto place = std::make_pair(headword.offset, headword.length);
    std::string_view text = std::string_view(db.files.text).substr(headword.offset, headword.length);
    if (IsDatabaseNote(headword.word)) {
      if (headword.word == "00-database-short" || headword.word == "00databaseshort") {
        SourceEntry note;
        ParseEntry(text, DictdStyle::kTagged, note);
        db.title = note.first;
      }
      continue;
    }
    auto found = by_place.find(place);
    if (found == by_place.end()) {
      if (!db.entries.empty())
        Select(db, db.entries.size() - 1);  // all its headwords are in: they stand together
      found = by_place.emplace(place, db.entries.size()).first;
      db.entries.emplace_back();
      ParseEntry(text, db.style, db.entries.back());
      Progress(++ReadCount, SelectedCount, 0);
    }
    db.entries[found->second].index_words.push_back(LowerAscii(headword.word));
  }
  if (!db.entries.empty()) Select(db, db.entries.size() - 1);
  db.joined.assign(db.entries.size(), false);
  if (db.title.empty()) db.title = db.files.name;
}

// An acronym whose expansion (or the acronym itself, as another name of a
// longer headword) names an entry of a tagged database joins that entry, so
// that a caller finds the entry's text by the acronym.
static void JoinAcronyms() {
  // Without a list of acronyms there is nothing to join, and the names of
  // every selected entry would be gathered for nothing.
  if (std::none_of(Databases.begin(), Databases.end(),
                   [](const Database& db) { return db.style == DictdStyle::kAcronyms; }))
    return;
  std::map<std::string, std::pair<size_t, size_t>> names;  // lower-cased name: database, entry
  for (size_t d = 0; d < Databases.size(); ++d) {
    if (Databases[d].style != DictdStyle::kTagged) continue;
    for (size_t i = 0; i < Databases[d].entries.size(); ++i)
      if (Databases[d].selected[i])
        for (const std::string& word : Databases[d].entries[i].index_words)
          names.emplace(word, std::make_pair(d, i));
  }
  for (Database& db : Databases) {
    if (db.style != DictdStyle::kAcronyms) continue;
    for (size_t i = 0; i < db.entries.size(); ++i) {
      const SourceEntry& acronym = db.entries[i];
      if (acronym.headwords.empty()) continue;
      std::string short_name = LowerAscii(acronym.headwords[0]);
      auto found = names.find(LowerAscii(acronym.expansion));
      if (found == names.end()) {
        found = names.find(short_name);
        // An entry headed by the acronym itself may mean another thing.
        if (found != names.end() &&
            !Databases[found->second.first].entries[found->second.second].headwords.empty() &&
            LowerAscii(Databases[found->second.first].entries[found->second.second].headwords[0]) ==
                short_name)
          found = names.end();
      }
      if (found == names.end()) continue;
      Databases[found->second.first].entries[found->second.second].abbreviations.push_back(
          acronym.headwords[0]);
      db.joined[i] = true;
      ++db.joined_count;
    }
  }
}

// Converted, and merged by keyword.
static void ConvertSelection() {
  std::map<std::string, size_t> by_keyword;
  size_t converted = 0;  // at most: room for all, where growing moves every entry made so far
  for (const Database& db : Databases)
    for (size_t i = 0; i < db.entries.size(); ++i) converted += db.selected[i] && !db.joined[i];
  Entries.reserve(Entries.size() + converted);
  for (Database& db : Databases)
    for (size_t i = 0; i < db.entries.size(); ++i) {
      if (!db.selected[i] || db.joined[i]) continue;
      DoorEntry entry = ConvertEntry(db.entries[i]);
      if (entry.keyword.empty()) {
        ++NoKeywordCount;
        continue;
      }
      auto found = by_keyword.find(entry.keyword);
      if (found != by_keyword.end()) {
        MergeEntry(Entries[found->second], entry);
        ++MergedCount;
      } else {
        by_keyword.emplace(entry.keyword, Entries.size());
        Entries.push_back(std::move(entry));
      }
      Progress(ReadCount, Entries.size(), 0);
    }
}

// ---- the sysop's entries and the dictionary in place ----------------------------------------

// The keywords every database named gives, selected or not: an entry in place
// of one of them came from a database, and goes or stays with the selection.
// An entry may also be keyed by any of its names (its other headwords, its
// acronym) so that its abbreviation finds it, and the sources' notice is the
// import's own.
static void AddKeywordsOf(const Database& db, const std::set<std::string>& asked,
                          std::set<std::string>& known) {
  auto note = [&](const std::string& keyword) {
    if (asked.count(keyword))
      known.insert(known.end(), keyword);  // a database's own order is near enough the set's
  };
  for (const SourceEntry& entry : db.entries) {
    note(KeywordOfEntry(entry));
    // Without an expansion the entry's keyword is its first headword's: that
    // one is noted already.
    size_t first = entry.expansion.empty() && !entry.headwords.empty() ? 1 : 0;
    for (size_t i = first; i < entry.headwords.size(); ++i) note(KeywordOf(ToCp437(entry.headwords[i])));
    for (const std::string& abbreviation : entry.abbreviations) note(KeywordOf(ToCp437(abbreviation)));
  }
}

// Only those of `asked` are gathered: a set of the few keywords in place is
// searched, where a set of every name of every database would be built.
static std::set<std::string> DatabaseKeywords(const std::set<std::string>& asked) {
  std::set<std::string> known;
  if (asked.count(kNoticeKeyword)) known.insert(kNoticeKeyword);
  for (const char* abbreviation : kNoticeAbbreviations)
    if (asked.count(abbreviation)) known.insert(abbreviation);
  for (const Database& db : Databases) AddKeywordsOf(db, asked, known);
  return known;
}

// The databases the import before this one read, as its notice names them
// ("... (foldoc). Terms: ...") and which this one does not read: an entry in
// place that came from one of them is no sysop's either.
static std::vector<std::string> EarlierDatabases(const std::vector<DoorEntry>& in_place) {
  std::vector<std::string> names;
  for (const DoorEntry& entry : in_place) {
    if (entry.keyword != kNoticeKeyword) continue;
    std::string text;
    for (const std::string& line : entry.written) text += line + " ";
    for (size_t end = text.find("). Terms:"); end != std::string::npos;
         end = text.find("). Terms:", end + 1)) {
      size_t open = text.rfind('(', end);
      if (open == std::string::npos) continue;
      std::string name = text.substr(open + 1, end - open - 1);
      bool read_now = std::any_of(Databases.begin(), Databases.end(),
                                  [&name](const Database& db) { return db.files.name == name; });
      if (!name.empty() && name.find_first_of(" /") == std::string::npos && !read_now &&
          std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    }
  }
  return names;
}

// Their keywords, where they are installed; those entries are left out as a
// narrower selection leaves entries out (the backup keeps them).
static void AddEarlierKeywords(const std::vector<DoorEntry>& in_place, const std::set<std::string>& asked,
                               std::set<std::string>& known) {
  for (const std::string& name : EarlierDatabases(in_place)) {
    Database db;
    DictdLocate(name, db.files);
    std::string error;
    if (access(db.files.index_path.c_str(), R_OK) != 0 || !DictdLoad(db.files, error)) continue;
    db.style = StyleOf(db.files.name);
    ReadEntries(db);
    std::set<std::string> before = known;
    AddKeywordsOf(db, asked, known);
    size_t left_out = 0;
    for (const DoorEntry& entry : in_place)
      left_out += !before.count(entry.keyword) && known.count(entry.keyword);
    if (left_out) EarlierLeftOut.emplace_back(name, left_out);
  }
}

// The files merged before the databases, in their order: the sysop's own
// entries first.
static std::vector<std::string> MergedFiles() {
  return {DictDir + kSysopEntriesFile, DataDir + kBoardEntriesFile};
}

// The sysop's entries (and the other merged files') in place of the
// databases'; then the entries of the comms.dic in place that are in none of
// them: written by hand or accepted before sysop.dic was kept, they move into
// sysop.dic, never lost.
static void MergeFiles() {
  std::string error;
  if (!MergeDictionaryFiles(MergedFiles(), Entries, Merged, error))
    Fail(error + "; nothing was changed", kExitDictionary);
  for (const std::string& path : MergedFiles()) {
    MergedPerFile.push_back(0);
    for (const DoorEntry& entry : Entries) MergedPerFile.back() += entry.from == path;
  }
  // The keywords in place first: the entries themselves are read only when
  // one of them is in none of the sources, as after a sysop's own edit.
  std::string path = DictFilePath(DictFile::kText);
  std::set<std::string> in_place_keywords;
  if (!ReadDictionaryKeywords(path, in_place_keywords, error))
    Fail(error + "; nothing was changed", kExitDictionary);
  std::set<std::string> known =
      in_place_keywords.empty() ? std::set<std::string>() : DatabaseKeywords(in_place_keywords);
  for (const DoorEntry& entry : Entries)
    if (!entry.from.empty()) known.insert(entry.keyword);
  std::vector<DoorEntry> in_place;
  bool all_known = std::all_of(in_place_keywords.begin(), in_place_keywords.end(),
                               [&](const std::string& keyword) { return known.count(keyword) > 0; });
  if (!all_known && !ReadDictionaryEntries(path, in_place, error))
    Fail(error + "; nothing was changed", kExitDictionary);
  if (!all_known) AddEarlierKeywords(in_place, in_place_keywords, known);
  Moved = EntriesNowhereElse(in_place, known);
  for (DoorEntry entry : Moved) {
    entry.from = DictDir + kSysopEntriesFile;
    Entries.push_back(std::move(entry));
  }
}

static size_t LinesOf(const std::vector<DoorEntry>& entries) {
  size_t lines = 0;
  for (const DoorEntry& entry : entries) lines += entry.LineCount();
  return lines;
}

constexpr size_t kNoEntry = static_cast<size_t>(-1);

// The first `keep` entries and the board's own, as reaching their
// abbreviations takes them. That reads and edits the lines only of an entry
// with abbreviations or keyed by one; every other database entry goes without
// its lines, which stay in Entries (a copy of all of them cost more than the
// reach itself) until the cut is known to fit.
static std::vector<DoorEntry> EntriesToReach(size_t keep) {
  std::set<std::string> abbreviations;
  for (size_t i = 0; i < Entries.size(); ++i)
    if (i < keep || Entries[i].Own())
      abbreviations.insert(Entries[i].abbreviations.begin(), Entries[i].abbreviations.end());
  std::vector<DoorEntry> written;
  written.reserve(Entries.size());
  for (size_t i = 0; i < Entries.size(); ++i) {
    DoorEntry& entry = Entries[i];
    if (i >= keep && !entry.Own()) continue;
    if (!entry.from.empty() || !entry.abbreviations.empty() || abbreviations.count(entry.keyword)) {
      written.push_back(entry);
      continue;
    }
    std::vector<std::string> lines;
    lines.swap(entry.lines);
    written.push_back(entry);
    written.back().lines_in = i;
    entry.lines.swap(lines);
  }
  return written;
}

// The entries in keyword order up to the limit, the board's own always. What
// reaching the abbreviations adds (pointers, listings) counts too, so the cut
// is made again, further up, until what is written fits.
static void FitEntries() {
  // An entry that alone is longer than a dictionary may be is left out
  // alone, so that the others still fill it.
  auto too_long = [](const DoorEntry& entry) {
    return !entry.Own() && entry.LineCount() > static_cast<size_t>(kMaxDictLines);
  };
  auto fitting_end =
      std::stable_partition(Entries.begin(), Entries.end(), [&](const DoorEntry& e) { return !too_long(e); });
  std::move(fitting_end, Entries.end(), std::back_inserter(TooLong));
  Entries.erase(fitting_end, Entries.end());
  // Sorted by their numbers, then moved once into that order: an entry is a
  // large record, which a sort would move many times.
  std::vector<size_t> order(Entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [](size_t a, size_t b) { return KeywordBefore(Entries[a].keyword, Entries[b].keyword); });
  std::vector<DoorEntry> sorted;
  sorted.reserve(Entries.size());
  for (size_t i : order) sorted.push_back(std::move(Entries[i]));
  Entries.swap(sorted);
  // First the entries alone, the board's own counted before all; then what
  // reaching their abbreviations adds, cut again until it fits.
  size_t keep = 0, lines = 0;
  for (const DoorEntry& entry : Entries)
    if (entry.Own()) lines += entry.LineCount();
  for (; keep < Entries.size(); ++keep) {
    if (Entries[keep].Own()) continue;
    if (lines + Entries[keep].LineCount() > static_cast<size_t>(kMaxDictLines)) break;
    lines += Entries[keep].LineCount();
  }
  for (;;) {
    std::vector<DoorEntry> written = EntriesToReach(keep);
    ReachCounts counts = ReachAbbreviations(written);
    lines = 0;
    for (const DoorEntry& entry : written)
      lines += entry.LineCount() + (entry.lines_in == kNoEntry ? 0 : Entries[entry.lines_in].lines.size());
    if (lines <= static_cast<size_t>(kMaxDictLines) || keep == 0) {
      for (DoorEntry& entry : written)
        if (entry.lines_in != kNoEntry) {
          entry.lines = std::move(Entries[entry.lines_in].lines);
          entry.lines_in = kNoEntry;
        }
      Written = std::move(written);
      Reach = counts;
      KeptCount = keep;
      return;
    }
    for (size_t over = lines - kMaxDictLines; keep > 0 && over > 0;) {
      --keep;
      if (!Entries[keep].Own()) over -= std::min(over, Entries[keep].LineCount());
    }
  }
}

static size_t LeftOutCount() {
  size_t count = 0;
  for (size_t i = KeptCount; i < Entries.size(); ++i) count += !Entries[i].Own();
  return count;
}

// ---- the text ---------------------------------------------------------------------------------

static std::string LicenceOf(const std::string& name) {
  std::string lower = LowerAscii(name);
  if (lower == "foldoc")
    return "GNU Free Documentation License 1.1 or later; cite as The Free On-line Dictionary of Computing, "
           "http://foldoc.org/, Editor Denis Howe.";
  if (lower == "vera") return "GNU Free Documentation License 1.1 or later; by Oliver Heidelbach.";
  if (lower == "jargon") return "Public domain; cite as The on-line hacker Jargon File, version 4.4.7.";
  return "the terms in the database's own 00-database-info entry.";
}

// The sources and their terms, in an entry of their own that callers find
// and that every maintenance run keeps.
static void AddNotice() {
  DoorEntry notice;
  notice.keyword = kNoticeKeyword;
  notice.abbreviations.assign(std::begin(kNoticeAbbreviations), std::end(kNoticeAbbreviations));
  notice.own = true;
  std::vector<std::string> paragraphs = {"Made by vevireri-import from these dictd databases:"};
  for (const Database& db : Databases)
    paragraphs.push_back(db.title + " (" + db.files.name + "). Terms: " + LicenceOf(db.files.name));
  if (MergedPerFile.back())
    paragraphs.push_back(
        "The door's own entries of the bulletin-board world that the databases lack "
        "(bbs.dic). Terms: the MIT licence of vevireri.");
  for (std::string& paragraph : paragraphs) paragraph = ToCp437(paragraph);
  notice.lines = Reflow(paragraphs, kDescriptionWidth);
  Entries.push_back(std::move(notice));
}

// The written entries, sorted and indexed by the maintenance run's code.
static void MakeFiles(std::string& text, std::string& index) {
  DictLines dict;
  size_t bytes = 0, lines = 0;
  for (const DoorEntry& entry : Written) {
    lines += entry.LineCount();
    for (const std::string& line : entry.lines) bytes += line.size();
  }
  dict.chars.reserve(bytes + lines * 8);
  dict.ends.reserve(lines);
  for (const DoorEntry& entry : Written)
    ForEachEntryLine(entry, [&dict](char mark, std::string_view text) {
      if (mark) dict.chars += mark;
      dict.chars.append(text);
      dict.ends.push_back(dict.chars.size());
    });
  SortDictionaryText(std::move(dict), text, index);
}

// ---- the files --------------------------------------------------------------------------------
//
// The door's locks, as its DOS layer takes them: a write lock over the whole
// of maint.lck for the whole of a maintenance run or an import (one at a
// time), and over comms.lck while the text and its index change names (a
// session opens both under it). Neither file is ever truncated or renamed.
// The pair changes by the door's own steps (kSwapSteps), so that an import
// cut short leaves only states that sessions, the next maintenance run and
// the next import know.

constexpr int kLockWaitSeconds = 30;  // a session holds comms.lck only while it opens two files

static int MaintenanceLock = -1;  // held from the start of the run to its end
static bool SwapBegun =
    false;  // from a step's start to the pair whole again: "nothing was changed" does not hold

static std::string PathOf(DictFile file) { return DictFilePath(file); }

static bool IsFile(DictFile file) {
  struct stat st;
  return stat(PathOf(file).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// For the door's user alone; for the board's group too where the directory
// is set-group-ID for it, as the door's own lock files are.
static mode_t LockFileMode() {
  struct stat st;
  return stat(DictDir.c_str(), &st) == 0 && (st.st_mode & S_ISGID) ? 0660 : 0600;
}

static int OpenLockFile(DictFile file) {
  int fd = open(PathOf(file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, LockFileMode());
  if (fd < 0) Fail(PathOf(file) + ": " + std::strerror(errno) + "; nothing was changed", kExitDictionary);
  return fd;
}

static bool TryLock(int fd) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  int result;
  do result = fcntl(fd, F_OFD_SETLK, &lock);
  while (result < 0 && errno == EINTR);
  return result == 0;
}

static bool NewFilesWritten =
    false;  // new.dic, commsdic.tmp and comms.imp are this run's, from their first write on

// This run's new files, while no step has taken them yet: only in the way.
static void RemoveNewFiles() {
  if (!NewFilesWritten || SwapBegun) return;
  for (DictFile file : {DictFile::kNewText, DictFile::kNewIndex, DictFile::kImportMark})
    unlink(PathOf(file).c_str());
}

// An end request while the import waits for comms.lck ends it there, with
// nothing changed; elsewhere it ends the import as a kill does, which leaves
// a state the next run puts right. A signal the import was started with
// ignored stays ignored.
static volatile sig_atomic_t EndRequest = 0;

static void OnEndRequest(int signal) { EndRequest = signal; }

static void CatchEndRequests(bool catching) {
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction action, old;
    std::memset(&action, 0, sizeof action);
    sigaction(signal, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;
    action.sa_handler = catching ? OnEndRequest : SIG_DFL;
    sigaction(signal, &action, nullptr);
  }
}

// comms.lck, waited for a tenth of a second at a time: a session holds it
// only while it opens its files, so a lock held for longer is another
// program's, and the import gives up rather than hang behind it.
static int TakePairLock() {
  int fd = OpenLockFile(DictFile::kPairLock);
  CatchEndRequests(true);
  bool locked = false;
  for (int tenth = 0; tenth < kLockWaitSeconds * 10 && !EndRequest && !(locked = TryLock(fd)); ++tenth) {
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  CatchEndRequests(false);
  if (locked) return fd;
  close(fd);
  RemoveNewFiles();
  if (EndRequest) {
    std::fprintf(stderr, "vevireri-import: ended while waiting for %s; nothing was changed\n",
                 PathOf(DictFile::kPairLock).c_str());
    raise(EndRequest);  // ends as the signal does, now that nothing is left behind
  }
  Fail(PathOf(DictFile::kPairLock) + " was held by another program for " + std::to_string(kLockWaitSeconds) +
           " s (a session holds it only while it opens the dictionary); nothing was changed",
       kExitDictionary);
}

// Writes the bytes whole, or as far as the file took them (errno says why
// it stopped; 0 where a write took nothing, a full disk). How far it got.
static size_t WriteAllOf(int fd, const std::string& bytes) {
  size_t done = 0;
  errno = 0;
  while (fd >= 0 && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

static void WriteWhole(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  size_t done = WriteAllOf(fd, bytes);
  if (fd < 0 || done < bytes.size() || fsync(fd) != 0 || close(fd) != 0) {
    std::string why = done < bytes.size() && errno == 0 ? "disk full" : std::strerror(errno);
    RemoveNewFiles();
    Fail(path + ": " + why + "; nothing was changed", kExitDictionary);
  }
}

// A step that fails once the swap has begun leaves one of the states of the
// steps, which the next run puts right; the message says so.
[[noreturn]] static void FailAfter(const std::string& message, int exit_code = kExitDictionary) {
  Fail(message + (SwapBegun ? "; the next vevireri-import or maintenance run puts the dictionary's pair right"
                            : "; nothing was changed"),
       exit_code);
}

[[noreturn]] static void FailStep(const std::string& what) { FailAfter(what + ": " + std::strerror(errno)); }

static void Rename(DictFile from, DictFile to) {
  if (to == DictFile::kBackup && access(PathOf(to).c_str(), F_OK) == 0)
    errno = EEXIST;  // never over a backup
  else if (rename(PathOf(from).c_str(), PathOf(to).c_str()) == 0)
    return;
  FailStep("renaming " + PathOf(from) + " to " + PathOf(to));
}

static void Delete(DictFile file) {
  if (unlink(PathOf(file).c_str()) != 0 && errno != ENOENT) FailStep("deleting " + PathOf(file));
}

static void Walk(const PairStep* step, const PairStep* end) {
  for (; step != end; ++step) {
    SwapBegun = true;
    if (step->action == PairAction::kRename)
      Rename(step->from, step->to);
    else
      Delete(step->from);
  }
}

template <size_t N>
static void Walk(const PairStep (&steps)[N]) {
  Walk(steps, steps + N);
}

static void SyncDirectory() {
  int dir = open(DictDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

static std::string ReadDictFile(DictFile file) {
  std::string bytes, error;
  if (!ReadWholeFile(PathOf(file), bytes, error)) FailAfter(error);
  return bytes;
}

static bool NewIndexFits() {
  DictLines text;
  TextFaults faults;
  DictLinesOfBytes(ReadDictFile(DictFile::kText), text, faults);
  return IndexOfLines(text) == ReadDictFile(DictFile::kNewIndex);
}

static bool OldTextIsRebuilt() {
  DictLines old;
  TextFaults faults;
  DictLinesOfBytes(ReadDictFile(DictFile::kOldText), old, faults);
  std::string rebuilt;
  return DictRebuildOf(old, faults, rebuilt) && rebuilt == ReadDictFile(DictFile::kText);
}

// What comms.imp says (ReadImportMark), 0 for a mark cut short as it was written.
static char ImportMark() { return ReadImportMark(ReadDictFile(DictFile::kImportMark)); }

static void Report(const std::string& line) { std::printf("%s%s\n", DictDir.c_str(), line.c_str()); }

// What a maintenance run or an import cut short left, put right as the
// maintenance run puts it right: first the pair made whole under comms.lck,
// then comms.old dealt with, then comms.imp deleted.
static void RecoverCutShortRun() {
  PairNames names;
  names.text = IsFile(DictFile::kText);
  names.index = IsFile(DictFile::kIndex);
  names.new_index = IsFile(DictFile::kNewIndex);
  names.old_text = IsFile(DictFile::kOldText);
  // Only a maintenance run or an import changes these names, and this import
  // holds maint.lck: comms.lck is needed only for the renames, which sessions
  // must not meet half done.
  PairChoice choice = DictChoosePair(names, NewIndexFits);
  bool whole = choice.text == DictFile::kText && choice.index == DictFile::kIndex;
  int pair = whole ? -1 : TakePairLock();
  if (choice.text != DictFile::kText) {
    Walk(kOldTextBackSteps);
    Report("comms.old stood without comms.dic (a run was cut short): renamed it back to comms.dic.");
  }
  if (choice.index != DictFile::kIndex) {
    Walk(kNewIndexInPlaceSteps);
    Report("commsdic.tmp is the index of comms.dic (a run was cut short): put it in place as commsdic.fil.");
  }
  if (!whole) {
    SyncDirectory();
    close(pair);
  }
  bool marked = IsFile(DictFile::kImportMark);
  char mark = marked ? ImportMark() : 0;
  OldTextFate fate = DictOldTextFate(IsFile(DictFile::kOldText), mark, OldTextIsRebuilt);
  switch (fate) {
    case OldTextFate::kNone:
      break;
    case OldTextFate::kDelete:
      Walk(kOldTextDeleteSteps);
      Report(DictOldTextFateDone(fate, mark));
      break;
    case OldTextFate::kBackup:
      Walk(kOldTextBackupSteps);
      Report(DictOldTextFateDone(fate, mark));
      break;
    case OldTextFate::kSysops:
      Fail(PathOf(DictFile::kOldText) +
               " stands beside comms.dic, and comms.dic is not what a run made of it. "
               "Keep comms.old under another name or delete it, then run again; " +
               (SwapBegun ? "nothing else was changed" : "nothing was changed"),
           kExitDictionary);
  }
  if (marked) Delete(DictFile::kImportMark);
  SwapBegun = false;  // the pair stands whole again: what follows changes nothing until the swap
}

// The entries moved out of comms.dic go into sysop.dic whole before comms.dic
// is replaced: cut short between the two, the next import finds them there.
static void SaveMovedEntries() {
  if (Moved.empty()) return;
  std::string bytes;
  for (const DoorEntry& entry : Moved) bytes += EntryBytes(entry);
  std::string path = DictDir + kSysopEntriesFile;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  size_t done = WriteAllOf(fd, bytes);
  if (fd < 0 || done < bytes.size() || fsync(fd) != 0 || close(fd) != 0) {
    std::string why = done < bytes.size() && errno == 0 ? "disk full" : std::strerror(errno);
    RemoveNewFiles();
    Fail(path + ": " + why + "; comms.dic was not changed", kExitDictionary);
  }
}

constexpr int kBackupsKept = 5;

// The numbers of the backups in place, in order.
static std::vector<long> BackupNumbers() {
  std::vector<long> numbers;
  DIR* dir = opendir(DictDir.c_str());
  if (!dir) return numbers;
  while (struct dirent* item = readdir(dir)) {
    std::string name = item->d_name;
    if (name.compare(0, std::strlen(kBackupPrefix), kBackupPrefix) != 0) continue;
    std::string digits = name.substr(std::strlen(kBackupPrefix));
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
      continue;
    numbers.push_back(std::stol(digits));
  }
  closedir(dir);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// The name the old text is to be kept under: the next number, never an
// earlier backup's.
static std::string NextBackupName() {
  std::vector<long> numbers = BackupNumbers();
  return kBackupPrefix + std::to_string(numbers.empty() ? 1 : numbers.back() + 1);
}

// The last few backups are kept; older ones go once the new one is in place.
static void DeleteOldBackups() {
  std::vector<long> numbers = BackupNumbers();
  for (size_t i = 0; i + kBackupsKept < numbers.size(); ++i) {
    std::string name = kBackupPrefix + std::to_string(numbers[i]);
    if (unlink((DictDir + name).c_str()) == 0) Backups.push_back(name);
  }
}

static void TakeMaintenanceLock() {
  struct stat st;
  if (stat(DictDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    Fail(DictDir + " is not a directory; nothing was changed", kExitDictionary);
  MaintenanceLock = OpenLockFile(DictFile::kMaintenanceLock);
  if (!TryLock(MaintenanceLock))
    Fail("a maintenance run or another import is working on " + DictDir + "; nothing was changed",
         kExitDictionary);
}

// comms.imp first, so that a kill from the swap's first step to its end
// leaves comms.old with what the import would have done with it.
static void WriteDictionary(const std::string& text, const std::string& index) {
  NewFilesWritten = true;
  WriteWhole(PathOf(DictFile::kNewText), text);
  WriteWhole(PathOf(DictFile::kNewIndex), index);
  SaveMovedEntries();
  bool had_text = IsFile(DictFile::kText);
  if (KeepBackup) ImportBackupName = NextBackupName();
  if (had_text)
    WriteWhole(PathOf(DictFile::kImportMark),
               ImportMarkBytes(KeepBackup ? kImportKeepsOld : kImportDropsOld, ImportBackupName));
  SyncDirectory();
  int pair = TakePairLock();
  Walk(had_text ? std::begin(kSwapSteps) : std::begin(kSwapSteps) + 1,
       std::end(kSwapSteps));  // a first import has no old text
  SyncDirectory();             // the new names on the disk before the lock goes
  close(pair);
  BackupMade = had_text && KeepBackup;
  if (had_text) {
    if (KeepBackup)
      Walk(kOldTextBackupSteps);
    else
      Walk(kOldTextDeleteSteps);
    Delete(DictFile::kImportMark);
  }
  SyncDirectory();
  if (BackupMade) DeleteOldBackups();
}

// ---- the run ------------------------------------------------------------------------------------

static std::string SubjectsToNarrow() {
  std::map<std::string, size_t> counts;
  for (size_t i = KeptCount; i < Entries.size(); ++i)
    if (!Entries[i].Own())
      for (const std::string& subject : Entries[i].subjects) ++counts[subject];
  std::vector<std::pair<size_t, std::string>> order;
  for (const auto& [subject, count] : counts) order.emplace_back(count, subject);
  std::sort(order.rbegin(), order.rend());
  std::string list;
  for (size_t i = 0; i < order.size() && i < 6; ++i)
    list += (i ? ", " : "") + order[i].second + " (" + std::to_string(order[i].first) + ")";
  return list;
}

// The databases that subjects cannot select from, for the message of an empty selection.
static std::string Untagged() {
  std::string names;
  for (const Database& db : Databases)
    if (std::none_of(db.entries.begin(), db.entries.end(),
                     [](const SourceEntry& e) { return !e.subjects.empty(); }))
      names += (names.empty() ? "" : ", ") + db.files.name;
  return names.empty() || SelectAll || !Headwords.empty()
             ? ""
             : " (" + names + " tags no entry with a subject: choose with --all or --headwords)";
}

// What a sysop needs to trust the result: what was written, how every
// abbreviation reaches its entry, and what was left out and why.
static void PrintSummary() {
  size_t abbreviations = 0;
  for (const DoorEntry& entry : Written) abbreviations += entry.abbreviations.size();
  for (const Database& db : Databases) {
    std::printf("%s: %zu entries, %zu selected", db.files.name.c_str(), db.entries.size(), db.selected_count);
    if (db.joined_count)
      std::printf(", %zu of its acronyms joined other databases' entries", db.joined_count);
    std::printf("\n");
  }
  std::vector<std::string> merged_files = MergedFiles();
  bool replaced_told = false;
  for (size_t i = 0; i < merged_files.size(); ++i) {
    if (!MergedPerFile[i]) continue;
    std::printf("%s: %s merged", merged_files[i].c_str(),
                Counted(MergedPerFile[i], "entry", "entries").c_str());
    if (!replaced_told && Merged.replaced)
      std::printf(", standing in place of %zu of the databases' entries", Merged.replaced);
    replaced_told = true;
    std::printf("\n");
  }
  if (!Moved.empty()) {
    std::printf("%s of the old comms.dic %s in no database and %s not in %s: moved into %s%s,\n",
                Counted(Moved.size(), "entry", "entries").c_str(), Moved.size() == 1 ? "is" : "are",
                Moved.size() == 1 ? "was" : "were", kSysopEntriesFile, DictDir.c_str(), kSysopEntriesFile);
    std::string names;
    for (const DoorEntry& entry : Moved) names += (names.empty() ? "  " : ", ") + entry.keyword;
    std::printf("%s\n", names.c_str());
  }
  for (const auto& [name, count] : EarlierLeftOut)
    std::printf(
        "%s of the old comms.dic came from %s, which this import did not read: left out%s\n",
        Counted(count, "entry", "entries").c_str(), name.c_str(),
        BackupMade ? (" (" + ImportBackupName + (count == 1 ? " keeps it)" : " keeps them)")).c_str() : "");
  std::printf("%scomms.dic: %s, %s, %s%s\n", DictDir.c_str(),
              Counted(Written.size(), "entry", "entries").c_str(),
              Counted(abbreviations, "abbreviation", "abbreviations").c_str(),
              Counted(LinesOf(Written), "line", "lines").c_str(),
              BackupMade ? ("; the old one kept as " + ImportBackupName).c_str() : "");
  for (const std::string& name : Backups)
    std::printf("%s%s deleted: the last %d are kept\n", DictDir.c_str(), name.c_str(), kBackupsKept);
  auto say = [](std::string& list, size_t count, const char* one, const char* many) {
    if (count) list += (list.empty() ? "" : ", ") + Counted(count, one, many);
  };
  std::string reached;
  say(reached, Reach.rekeyed, "entry keyed by its abbreviation (a pointer under the old keyword)",
      "entries keyed by their abbreviation (a pointer under the old keyword)");
  say(reached, Reach.pointers, "pointer under an abbreviation", "pointers under an abbreviation");
  say(reached, Reach.listings, "list of the entries of one abbreviation",
      "lists of the entries of one abbreviation");
  say(reached, Reach.listed, "entry keyed by an abbreviation lists its other entries",
      "entries keyed by an abbreviation list its other entries");
  std::printf("  every abbreviation finds its entry: %s\n", reached.empty() ? "as written" : reached.c_str());
  size_t blocks = 0, with_blocks = 0;
  for (const DoorEntry& entry : Written) {
    blocks += entry.kept_blocks;
    with_blocks += entry.kept_blocks > 0;
  }
  std::printf("  kept line by line (diagrams, tables, examples): %s in %s\n",
              Counted(blocks, "block", "blocks").c_str(), Counted(with_blocks, "entry", "entries").c_str());
  if (MergedCount)
    std::printf("  merged: %s into another of the same keyword, their texts one after the other\n",
                Counted(MergedCount, "entry", "entries").c_str());
  std::string left_out;
  say(left_out, NoKeywordCount, "entry without a headword", "entries without a headword");
  say(left_out, Reach.dropped, "abbreviation line that the board's own entries hide or no keyword can hold",
      "abbreviation lines that the board's own entries hide or no keyword can hold");
  say(left_out, TooLong.size(), "entry longer than a whole dictionary",
      "entries longer than a whole dictionary");
  say(left_out, LeftOutCount(), "entry over the 32767 lines", "entries over the 32767 lines");
  std::printf("  left out: %s\n", left_out.empty() ? "nothing" : left_out.c_str());
}

// Why entries were left out, for the last line (or for the message of an
// import that writes none of the databases' entries).
static std::string LeftOut(size_t selected) {
  std::string says;
  for (const DoorEntry& entry : TooLong)
    says += (says.empty() ? "" : "; ") + entry.keyword + " was left out alone: its " +
            std::to_string(entry.LineCount()) + " lines are more than a dictionary may hold";
  if (size_t left_out = LeftOutCount()) {
    std::string first;
    for (size_t i = KeptCount; i < Entries.size() && first.empty(); ++i)
      if (!Entries[i].Own()) first = Entries[i].keyword;
    says += (says.empty() ? "" : "; ") + std::to_string(left_out) + " of " + std::to_string(selected) +
            " selected entries did not fit in 32767 lines and were left out, from " + first +
            " on; narrow the selection, e.g. of the subjects " + SubjectsToNarrow();
  }
  return says;
}

static int Run(int argc, char** argv) {
  ReadCommandLine(argc, argv);
  TakeMaintenanceLock();
  for (Database& db : Databases) {
    std::string error;
    if (!DictdLoad(db.files, error)) Fail(error + "; nothing was changed", kExitDatabase);
    ReadEntries(db);
  }
  JoinAcronyms();
  ConvertSelection();
  EndProgress();
  // A selection that matches nothing is a mistyped subject or list, not a
  // wish for a dictionary of the board's own files alone: the board keeps the
  // one it has.
  if (Entries.empty())
    Fail("no entry was selected" + Untagged() + "; nothing was changed", kExitNothingSelected);
  RecoverCutShortRun();  // before the dictionary in place is read
  MergeFiles();
  size_t selected = 0;
  for (const DoorEntry& entry : Entries) selected += !entry.Own();
  AddNotice();
  FitEntries();
  size_t written = 0;
  for (const DoorEntry& entry : Written) written += !entry.Own();
  if (selected > 0 && written == 0)
    Fail(LeftOut(selected) + "; no entry of the databases is left to write, so nothing was changed",
         kExitNothingSelected);
  std::string text, index;
  MakeFiles(text, index);
  WriteDictionary(text, index);
  PrintSummary();
  if (!TooLong.empty() || LeftOutCount()) {
    std::fflush(stdout);
    Fail(LeftOut(selected), kExitLeftOut);
  }
  return kExitOk;
}

static void PrintHelp() { std::fputs(kUsage, stdout); }

int main(int argc, char** argv) {
  if (AnswerHelpOrVersion(argc, argv, PrintHelp, "vevireri-import " VEVIRERI_VERSION)) return kExitOk;
  try {
    End(Run(argc, argv));
  } catch (const std::bad_alloc&) {
    RemoveNewFiles();
    FailAfter("not enough memory", kExitMemory);
  }
}
