// vevireri-review: the sysop's review of what callers sent in (add.dic), and
// the dictionary's files as the Linux tools change them: the locks the door
// takes, a new pair of text and index swapped in as the maintenance run does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "import/import.h"

// ---- add.dic (add_dic.cpp) ------------------------------------------------------------
//
// The door appends each caller's piece whole under the file's lock: an entry
// ("^KEYWORD", "*ABBREVIATION", the description lines as typed, "." alone; an
// entry cut short without its last lines), or a miss line ("&", the caller's
// name and the upper-cased key word, nothing between them).

struct Submission {
  size_t first = 0, last = 0;            // its lines in add.dic, from 1
  std::string keyword;                   // after the "^"
  std::string abbreviation;              // after the "*", empty when none was given
  std::vector<std::string> description;  // as typed, without the closing "."
  bool complete = false;                 // it ends with its "."
};

struct Miss {
  size_t line = 0;       // in add.dic, from 1
  std::string text;      // after the "&": the caller's name and the key word
  std::string key_word;  // as the count decided it
};

struct AddDic {
  std::string bytes;                // as read: the text up to its end or its Ctrl-Z
  std::vector<size_t> line_starts;  // byte offset of each line, and the text's end last
  std::vector<Submission> submissions;
  std::vector<Miss> misses;
};

void ParseAddDic(const std::string& bytes, AddDic& add);

// The key word of each miss line (the caller's name and the key word stand
// together): where the line holds a lower-case letter, what follows the last
// one (names keep their case, key words are upper-cased); else the longest
// ending that is a headword of `headwords` (upper case); else the longest
// ending another miss line with another beginning shares; else the whole text.
void DecideKeyWords(std::vector<Miss>& misses, const std::vector<std::string>& headwords);
struct MissCount {
  std::string key_word;
  size_t count = 0;
  std::vector<size_t> lines;  // of add.dic
};
// Most missed first; equal counts in key word order.
std::vector<MissCount> CountMisses(const std::vector<Miss>& misses);

// The entry as it goes into the dictionary: the headword and abbreviation
// lines, then the description, each line that begins with "^" or "*" given a
// leading blank so it stays a description line. Cut to 80 characters.
std::vector<std::string> EntryLinesOf(const Submission& submission);

// ---- the dictionary's files (dict_pair.cpp) -------------------------------------------
//
// The door's locks, as its DOS layer takes them: a write lock over the whole
// file, open file description locks (so they never mix with a process's own).

// A lock file in `dir` opened for the lock (created 0600 when missing); -1 and why.
int OpenLockFile(const std::string& dir, const char* name, std::string& error);
bool TryLockFile(int fd);
// Waits for the lock at most `seconds`, looking ten times a second.
bool WaitLockFile(int fd, int seconds);
void UnlockFile(int fd);

// Files made here are the door's user's alone (0600), or its board group's
// (0660) where the directory is set-group-ID, as the door makes its own.
bool WriteFileWhole(const std::string& path, const std::string& bytes, std::string& error);
bool AppendFileWhole(const std::string& path, const std::string& bytes, std::string& error);
void SyncDirectoryOf(const std::string& dir);

// comms.dic with `entries` in place of its entries of the same keywords,
// sorted and indexed by the maintenance run's code, the lines before its
// first headword kept before them (the import's note of its sources). Under
// maint.lck, which the caller holds. False and why, with nothing changed.
bool RebuildWithEntries(const std::string& dir, const std::vector<DoorEntry>& entries, std::string& error);
