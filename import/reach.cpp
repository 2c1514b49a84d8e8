// Every abbreviation line the import writes must bring a caller to its entry
// under the door's search as it stands: the first keyword (in keyword order)
// that begins with the key word wins, and abbreviation lines are looked at,
// in the text's order, only when no keyword begins with it. An abbreviation
// that a longer keyword begins with (ISDN and ISDN ANSCHLUSSEINHEIT), or that
// an earlier, longer abbreviation begins with (RTS and RTSP), or that several
// entries share, is given an entry under its own name, which the index pass
// always finds first:
//   - one entry of its own: that entry is keyed by the abbreviation (its
//     whole name as the first line), and a short entry under the old keyword
//     points to it, so the name still finds it;
//   - an entry keyed by the abbreviation already (AM, the country code):
//     the other entries are listed at its end, "AM also stands for:";
//   - several entries: one entry under it lists their keywords.
// The board's own entries are never rewritten: a pointer entry leads to
// them, and an abbreviation that the board's own entry of that name hides is
// left out.
#include <algorithm>
#include <map>
#include <set>

#include "app/dictionary.h"
#include "doorkit/door.h"
#include "import/import.h"

// Nothing here keeps state: the entries belong to the caller.

namespace {

// What a pointer or listing entry names, or what is appended to an entry keyed
// by the abbreviation; rendered once every round is done, so that it names the
// keywords as they end up.
struct Reference {
  std::string abbreviation;
  std::vector<size_t> targets;  // indices into the entries
  bool appended = false;        // listed at the end of an existing entry
};

bool BeginsWith(const std::string& text, const std::string& key) {
  return text.size() >= key.size() && text.compare(0, key.size(), key) == 0;
}

// The door's search over entries in keyword order (`order` holds their
// indices): which entry the key word `key` shows.
class Search {
 public:
  Search(const std::vector<DoorEntry>& entries, const std::vector<size_t>& order)
      : entries_(entries), order_(order) {
    for (size_t rank = 0; rank < order.size(); ++rank) {
      const DoorEntry& entry = entries[order[rank]];
      for (const std::string& abbreviation : entry.abbreviations)
        lines_.push_back({abbreviation, lines_.size(), order[rank]});
    }
    std::sort(lines_.begin(), lines_.end(),
              [](const Line& a, const Line& b) { return a.text != b.text ? a.text < b.text : a.at < b.at; });
    // The earliest line of each prefix range by a sparse table of minima.
    size_t n = lines_.size();
    first_.emplace_back(n);
    for (size_t i = 0; i < n; ++i) first_[0][i] = i;
    for (size_t span = 1; 2 * span <= n; span *= 2) {
      const std::vector<size_t>& last = first_.back();
      std::vector<size_t> next(n - 2 * span + 1);
      for (size_t i = 0; i < next.size(); ++i) next[i] = Earlier(last[i], last[i + span]);
      first_.push_back(std::move(next));
    }
  }

  // The entry shown (an index into the entries), or npos when nothing is found.
  size_t Shown(const std::string& key) const {
    auto keyword = std::lower_bound(
        order_.begin(), order_.end(), key,
        [this](size_t i, const std::string& k) { return KeywordBefore(entries_[i].keyword, k); });
    if (keyword != order_.end() && BeginsWith(entries_[*keyword].keyword, key)) return *keyword;
    auto lo = std::lower_bound(lines_.begin(), lines_.end(), key,
                               [](const Line& l, const std::string& k) { return l.text < k; });
    // The lines that begin with the key sort together.
    auto hi =
        std::partition_point(lo, lines_.end(), [&key](const Line& l) { return BeginsWith(l.text, key); });
    if (lo == hi) return std::string::npos;
    return lines_[RangeFirst(static_cast<size_t>(lo - lines_.begin()),
                             static_cast<size_t>(hi - lines_.begin()))]
        .owner;
  }

 private:
  struct Line {
    std::string text;
    size_t at;     // its place in the text's order
    size_t owner;  // the entry it stands in
  };
  size_t Earlier(size_t a, size_t b) const { return lines_[a].at < lines_[b].at ? a : b; }
  size_t RangeFirst(size_t lo, size_t hi) const {
    size_t level = 0;
    while ((size_t{2} << level) <= hi - lo) ++level;
    return Earlier(first_[level][lo], first_[level][hi - (size_t{1} << level)]);
  }
  const std::vector<DoorEntry>& entries_;
  const std::vector<size_t>& order_;
  std::vector<Line> lines_;
  std::vector<std::vector<size_t>> first_;
};

std::vector<size_t> KeywordOrder(const std::vector<DoorEntry>& entries) {
  std::vector<size_t> order(entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto before = [&entries](size_t a, size_t b) {
    return KeywordBefore(entries[a].keyword, entries[b].keyword);
  };
  // The entries come in keyword order as a rule (the first round's do): a
  // stable sort would leave each where it is, at the cost of a sort.
  if (!std::is_sorted(order.begin(), order.end(), before))
    std::stable_sort(order.begin(), order.end(), before);
  return order;
}

void RemoveAbbreviation(DoorEntry& entry, const std::string& abbreviation) {
  entry.abbreviations.erase(std::remove(entry.abbreviations.begin(), entry.abbreviations.end(), abbreviation),
                            entry.abbreviations.end());
}

// The entry keyed by its abbreviation: its name stands as its first line
// (where it does not already), and the old keyword is left to a pointer.
void Rekey(DoorEntry& entry, const std::string& abbreviation) {
  std::string name = entry.name.empty() ? entry.keyword : entry.name;
  bool named = !entry.lines.empty() && UpperStr(entry.lines[0]).compare(0, name.size(), UpperStr(name)) == 0;
  if (!named) {
    std::vector<std::string> lines = Reflow({name}, kDescriptionWidth);
    if (!entry.lines.empty()) lines.emplace_back();
    entry.lines.insert(entry.lines.begin(), lines.begin(), lines.end());
  }
  entry.keyword = abbreviation;
  RemoveAbbreviation(entry, abbreviation);
  entry.rekeyed = true;
}

}  // namespace

ReachCounts ReachAbbreviations(std::vector<DoorEntry>& entries) {
  ReachCounts counts;
  std::vector<Reference> references;
  std::vector<size_t> reference_of(entries.size(), std::string::npos);  // the pointer or listing an entry is
  std::set<std::string> settled;  // the board's own lines that its own entries hide: they stay as written
  auto add_entry = [&](const std::string& keyword) {
    entries.emplace_back();
    entries.back().keyword = keyword;
    reference_of.push_back(references.size());
    references.push_back({keyword, {}, false});
    return entries.size() - 1;
  };
  // Each round gives every abbreviation that does not reach its entry an
  // entry under its own name, which the index pass finds before anything
  // else from then on; a round can only shadow shorter abbreviations anew, so
  // the rounds end.
  for (int round = 0; round < 64; ++round) {
    std::vector<size_t> order = KeywordOrder(entries);
    Search search(entries, order);
    std::map<std::string, std::vector<size_t>> owners;  // every entry of each abbreviation
    for (size_t i = 0; i < entries.size(); ++i)
      for (const std::string& abbreviation : entries[i].abbreviations) owners[abbreviation].push_back(i);
    std::vector<std::string> unreached;
    for (const auto& [abbreviation, holders] : owners) {
      if (settled.count(abbreviation)) continue;
      size_t shown = search.Shown(abbreviation);
      for (size_t holder : holders) {
        bool listed = shown != std::string::npos && reference_of[shown] != std::string::npos &&
                      entries[shown].keyword == abbreviation;
        if (listed) {
          const std::vector<size_t>& targets = references[reference_of[shown]].targets;
          listed = std::find(targets.begin(), targets.end(), holder) != targets.end();
        }
        if (shown != holder && !listed) {
          unreached.push_back(abbreviation);
          break;
        }
      }
    }
    if (unreached.empty()) break;
    std::map<std::string, size_t> keyed;  // the entry of each keyword
    for (size_t i : order) keyed.emplace(entries[i].keyword, i);
    for (const std::string& abbreviation : unreached) {
      std::vector<size_t> holders = owners[abbreviation];
      auto exact = keyed.find(abbreviation);
      if (abbreviation.size() > kKeywordLength || (exact != keyed.end() && entries[exact->second].Own())) {
        // No keyword can hold it, or the board's own entry of that name hides
        // it; the board's own lines stand as they were written.
        for (size_t holder : holders)
          if (!entries[holder].Own()) {
            RemoveAbbreviation(entries[holder], abbreviation);
            ++counts.dropped;
          }
        settled.insert(abbreviation);
        continue;
      }
      if (exact != keyed.end()) {
        size_t at = exact->second;
        if (reference_of[at] == std::string::npos) {
          reference_of[at] = references.size();
          references.push_back({abbreviation, {}, true});
          ++counts.listed;
        }
        std::vector<size_t>& targets = references[reference_of[at]].targets;
        for (size_t holder : holders)
          if (std::find(targets.begin(), targets.end(), holder) == targets.end()) targets.push_back(holder);
        continue;
      }
      // An acronym keys its entry; another name of it only points to it.
      const std::vector<std::string>& names = entries[holders[0]].names;
      if (holders.size() == 1 && !entries[holders[0]].Own() && !entries[holders[0]].rekeyed &&
          reference_of[holders[0]] == std::string::npos &&
          std::find(names.begin(), names.end(), abbreviation) == names.end()) {
        size_t entry = holders[0];
        std::string old_keyword = entries[entry].keyword;
        Rekey(entries[entry], abbreviation);
        ++counts.rekeyed;
        size_t pointer = add_entry(old_keyword);
        references[reference_of[pointer]].targets.push_back(entry);
        keyed[abbreviation] = entry;
        continue;
      }
      size_t listing = add_entry(abbreviation);
      references[reference_of[listing]].targets = holders;
      keyed[abbreviation] = listing;
      holders.size() == 1 ? ++counts.pointers : ++counts.listings;
    }
  }
  // The pointers and listings, by the keywords their entries now have.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (reference_of[i] == std::string::npos) continue;
    const Reference& reference = references[reference_of[i]];
    DoorEntry& entry = entries[i];
    if (!reference.appended && reference.targets.size() == 1) {
      entry.lines = Reflow({"See " + entries[reference.targets[0]].keyword + "."}, kDescriptionWidth);
      continue;
    }
    if (reference.appended && !entry.lines.empty()) entry.lines.emplace_back();
    entry.lines.push_back(reference.abbreviation +
                          (reference.appended ? " also stands for:" : " stands for:"));
    for (size_t target : reference.targets) entry.lines.push_back("  " + entries[target].keyword);
  }
  std::vector<size_t> order = KeywordOrder(entries);
  std::vector<DoorEntry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries.swap(sorted);
  return counts;
}
