// The dictionary's files as a Linux tool beside the door changes them: the
// door's locks, whole writes, and a new text with its index put in place in
// the maintenance run's steps, so that sessions open the old pair or the new.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "app/dictionary.h"
#include "import/review.h"

// Nothing here keeps state: the handles belong to whoever opened them.

// As the door makes its files: for its user alone (0600), or 0660 for the
// board's group where the directory is set-group-ID, whatever the umask, so
// that every node of the group can read the dictionary and take its locks.
// Only a file made here gets the mode; one in place keeps its own.
static int OpenOwn(const std::string& path, int flags) {
  std::string dir = path.substr(0, path.rfind('/') + 1);
  struct stat st;
  bool group = stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && (st.st_mode & S_ISGID);
  mode_t mode = group ? 0660 : 0600;
  int fd;
  bool made = false;
  do {
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (made && group) fchmod(fd, mode);
  return fd;
}

int OpenLockFile(const std::string& dir, const char* name, std::string& error) {
  std::string path = dir + name;
  int fd = OpenOwn(path, O_WRONLY | O_APPEND);
  if (fd < 0) error = path + ": " + std::strerror(errno);
  return fd;
}

static int SetLock(int fd, short type) {
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;  // the whole file, however long it grows
  int result;
  do result = fcntl(fd, F_OFD_SETLK, &lock);
  while (result < 0 && errno == EINTR);
  return result;
}

bool TryLockFile(int fd) { return SetLock(fd, F_WRLCK) == 0; }

bool WaitLockFile(int fd, int seconds) {
  for (int tries = 0; tries <= seconds * 10; ++tries) {
    if (TryLockFile(fd)) return true;
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

void UnlockFile(int fd) { SetLock(fd, F_UNLCK); }

static bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

static bool Finish(int fd, const std::string& path, bool written, std::string& error) {
  bool ok = written && fsync(fd) == 0;
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) error = path + ": " + std::strerror(saved);
  return ok;
}

bool WriteFileWhole(const std::string& path, const std::string& bytes, std::string& error) {
  unlink(path.c_str());  // one left by a run cut short is made anew, with the mode of a new one
  int fd = OpenOwn(path, O_WRONLY | O_TRUNC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return Finish(fd, path, WriteAll(fd, bytes), error);
}

// An append that fails is cut back to where it began: no torn line stays.
bool AppendFileWhole(const std::string& path, const std::string& bytes, std::string& error) {
  int fd = OpenOwn(path, O_WRONLY | O_APPEND);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  off_t start = lseek(fd, 0, SEEK_END);
  bool written = WriteAll(fd, bytes);
  if (!written) {
    int saved = errno;
    if (start >= 0 && ftruncate(fd, start) != 0) saved = errno;
    errno = saved;
  }
  return Finish(fd, path, written, error);
}

void SyncDirectoryOf(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

static std::string PathIn(const std::string& dir, DictFile file) { return dir + DictFileName(file); }

// One of the pair's steps with POSIX calls; a delete of a missing file is no error.
static bool TakeStep(const std::string& dir, const PairStep& step, std::string& error) {
  std::string from = PathIn(dir, step.from), to = PathIn(dir, step.to);
  if (step.action == PairAction::kRename ? rename(from.c_str(), to.c_str()) == 0
                                         : unlink(from.c_str()) == 0 || errno == ENOENT)
    return true;
  error = (step.action == PairAction::kRename ? "renaming " + from + " to " + to : "deleting " + from) +
          ": " + std::strerror(errno);
  return false;
}

template <size_t N>
static bool TakeSteps(const std::string& dir, const PairStep (&steps)[N], std::string& error) {
  for (const PairStep& step : steps)
    if (!TakeStep(dir, step, error)) return false;
  return true;
}

// The maintenance run's own steps under comms.lck, then comms.old deleted
// after the lock. comms.dic is then no rebuild of comms.old (it holds the
// accepted entries), so comms.imp says before the swap, as an import without a
// backup says it, that comms.old is to go: cut short anywhere, the files stand
// in one of the states the door's sessions, its next run and the import know.
static bool SwapInPair(const std::string& dir, std::string& error) {
  if (!WriteFileWhole(PathIn(dir, DictFile::kImportMark), ImportMarkBytes(kImportDropsOld, ""), error))
    return false;
  SyncDirectoryOf(dir);
  int pair = OpenLockFile(dir, DictFileName(DictFile::kPairLock), error);
  if (pair < 0) return false;
  if (!WaitLockFile(pair, 60)) {
    close(pair);
    error = "a session of the door held " + PathIn(dir, DictFile::kPairLock) + " for a minute";
    return false;
  }
  bool ok = TakeSteps(dir, kSwapSteps, error);
  SyncDirectoryOf(dir);
  close(pair);
  ok = ok && TakeSteps(dir, kOldTextDeleteSteps, error);
  if (ok) unlink(PathIn(dir, DictFile::kImportMark).c_str());
  SyncDirectoryOf(dir);
  return ok;
}

bool RebuildWithEntries(const std::string& dir, const std::vector<DoorEntry>& entries, std::string& error) {
  if (access(PathIn(dir, DictFile::kOldText).c_str(), F_OK) == 0) {
    error = PathIn(dir, DictFile::kOldText) +
            " is left from a maintenance run or an import that was cut short: run the door's "
            "maintenance run (vevireri CONFIG MAINT) first, which puts it right or says what to do";
    return false;
  }
  std::string bytes;
  if (!ReadWholeFile(PathIn(dir, DictFile::kText), bytes, error)) return false;
  DictLines old_text;
  TextFaults faults;
  DoorTextSplitAll(bytes, kDictLineLength, kMaxDictLines + 1, old_text.chars, old_text.ends, faults);
  if (faults.nul_line || faults.text_after_ctrl_z) {
    error = PathIn(dir, DictFile::kText) +
            " holds a NUL byte or text after a Ctrl-Z: run the door's maintenance run, which says where";
    return false;
  }
  std::set<std::string> replaced;
  for (const DoorEntry& entry : entries) replaced.insert(entry.keyword);
  std::vector<std::string> header, lines;
  bool dropping = false, in_entries = false;
  for (size_t n = 1; n <= LineCount(old_text); ++n) {
    std::string_view line = LineAt(old_text, n);
    if (!line.empty() && line[0] == '^') {
      in_entries = true;
      dropping = replaced.count(MatchKeyOf(UpperStr(std::string(line.substr(1))))) > 0;
    }
    if (!in_entries)
      header.emplace_back(line);
    else if (!dropping)
      lines.emplace_back(line);
  }
  for (const DoorEntry& entry : entries) AppendEntryLines(entry, lines);
  if (header.size() + lines.size() > static_cast<size_t>(kMaxDictLines)) {
    error = "comms.dic would hold more than 32767 lines with the accepted entries";
    return false;
  }
  DictLines text;
  for (const std::string& line : lines) {
    text.chars += line;
    text.ends.push_back(text.chars.size());
  }
  std::string sorted, index, whole;
  SortDictionaryText(std::move(text), sorted, index);
  for (const std::string& line : header) whole += line + "\r\n";
  whole += sorted;
  std::vector<IndexRecord> records;
  DecodeIndex(index, records);
  for (size_t n = 1; n < records.size(); ++n)
    records[n].LineNo = static_cast<int16_t>(records[n].LineNo + static_cast<int16_t>(header.size()));
  index = EncodeIndex(records);
  std::string new_text = PathIn(dir, DictFile::kNewText), new_index = PathIn(dir, DictFile::kNewIndex);
  if (!WriteFileWhole(new_text, whole, error) || !WriteFileWhole(new_index, index, error)) {
    unlink(new_text.c_str());
    unlink(new_index.c_str());
    return false;
  }
  return SwapInPair(dir, error);
}
