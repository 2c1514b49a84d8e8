// DOS services on the host: DOS paths mapped onto host directories, files by
// handle with DOS error numbers, the current drive and directory, the
// environment, running a program.

#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/bus.h"
#include "platform/clock.h"
#include "platform/program_run.h"
#include "platform/testing.h"

// ---- state ---------------------------------------------------------------------

// The drives, set up from DOORPC_DRIVES on the first call that needs them. A
// drive's current directory is kept as the host names below its root, in the
// case they have on the host.
struct DosDrive {
  std::string root;                  // host directory; empty: not mapped
  std::vector<std::string> current;  // names below the root
};

constexpr int kDriveCount = 26;
constexpr int kDriveC = 2;

static DosDrive Drives[kDriveCount];
static int CurrentDrive = kDriveC;
static bool DrivesReady = false;

// The open files. DOS gives handles 0-4 to its standard devices; here those are
// the console and the lines of the PC layer, so file handles start at 5.
struct DosHandle {
  int fd = -1;  // -1: slot free
  bool writable = false;
  bool regular = false;  // a regular file, as found at the open (a handle never changes its kind)
};

constexpr int kFirstHandle = 5;

static std::vector<DosHandle> Handles;  // handle kFirstHandle + i is Handles[i]

// ---- errors --------------------------------------------------------------------

// The DOS error number for a host errno. Errors without a DOS counterpart are
// reported as access denied, the answer DOS gives when it refuses a file
// operation for any reason of its own.
static int DosErrorOf(int err) {
  switch (err) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // the file-size limit (RLIMIT_FSIZE): no more room for this file
      return kDosDiskFull;
    case EXDEV:
      return kDosNotSameDevice;
    case EEXIST:
      return kDosFileExists;
    case EDEADLK:
    case ENOLCK:
      return kDosLockViolation;
    default:  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EBADF (handle lacks the access) and the rest
      return kDosAccessDenied;
  }
}

static std::string ParentOf(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return host_path.substr(0, slash);
}

static bool IsDirectory(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// As DOS tells them apart: the file is missing (2) or a directory on the way
// to it is (3).
static int PathErrorOf(int err, const std::string& host_path) {
  if (err == ENOENT) return IsDirectory(ParentOf(host_path)) ? kDosFileNotFound : kDosPathNotFound;
  return DosErrorOf(err);
}

// ---- drives --------------------------------------------------------------------

static bool IsSeparator(char c) { return c == '\\' || c == '/'; }

static char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// The fields of a list (a path, DOORPC_DRIVES, the host's PATH), empty ones kept.
static std::vector<std::string> SplitList(const std::string& list, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(separator, start);
    if (end == std::string::npos) end = list.size();
    fields.push_back(list.substr(start, end - start));
    if (end == list.size()) return fields;
    start = end + 1;
  }
}

static std::vector<std::string> SplitHostPath(const std::string& host_path) {
  std::vector<std::string> names = SplitList(host_path, '/');
  names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
  return names;
}

static std::string DrivesSetting() { return PcSetting("DRIVES"); }

static std::string HostWorkingDirectory() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// A host directory as a drive root: absolute, without ".", ".." or a trailing
// slash, so that the working directory can be found below it.
static std::string DriveRootOf(std::string dir, const std::string& cwd) {
  if (dir.empty()) return "";
  if (dir[0] != '/') dir = cwd + "/" + dir;
  std::vector<std::string> names;
  for (const std::string& name : SplitHostPath(dir)) {
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (name != ".") {
      names.push_back(name);
    }
  }
  std::string root;
  for (const std::string& name : names) root += "/" + name;
  return root.empty() ? "/" : root;
}

// "C=/;D=/srv/bbs": letter, '=', host directory, entries separated by ';'.
// Entries that do not read so are passed over.
static void MapDrives(const std::string& setting, const std::string& cwd) {
  for (std::string entry : SplitList(setting, ';')) {
    size_t first = entry.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    entry = entry.substr(first);
    char letter = UpperAscii(entry[0]);
    if (letter < 'A' || letter > 'Z' || entry.size() < 3 || entry[1] != '=') continue;
    std::string root = DriveRootOf(entry.substr(2), cwd);
    if (!root.empty()) Drives[letter - 'A'].root = root;
  }
}

// The names of `host_path` below `root`, or false when it is not inside it.
static bool NamesBelow(const std::string& root, const std::string& host_path,
                       std::vector<std::string>& names) {
  if (root != "/" && host_path != root && host_path.compare(0, root.size() + 1, root + "/") != 0)
    return false;
  names = SplitHostPath(host_path.substr(root == "/" ? 0 : root.size()));
  return true;
}

// Each drive starts in the directory that holds the host's working directory
// (its root otherwise). The current drive is C: when it holds the working
// directory, else the drive nearest to it, else C: or the first mapped drive.
static void SetUpDrives() {
  for (DosDrive& drive : Drives) drive = DosDrive();
  std::string cwd = HostWorkingDirectory();
  MapDrives(DrivesSetting(), cwd);
  bool any = false;
  for (const DosDrive& drive : Drives) any = any || !drive.root.empty();
  if (!any) Drives[kDriveC].root = "/";

  int holder = -1;
  bool c_holds = false;
  for (int d = 0; d < kDriveCount; d++) {
    DosDrive& drive = Drives[d];
    if (drive.root.empty() || !NamesBelow(drive.root, cwd, drive.current)) continue;
    if (d == kDriveC) c_holds = true;
    if (holder < 0 || drive.root.size() > Drives[holder].root.size()) holder = d;
  }
  if (c_holds || (holder < 0 && !Drives[kDriveC].root.empty())) holder = kDriveC;
  for (int d = 0; holder < 0; d++)
    if (!Drives[d].root.empty()) holder = d;
  CurrentDrive = holder;
  DrivesReady = true;
}

static void EnsureDrives() {
  if (!DrivesReady) SetUpDrives();
}

static bool IsMapped(int drive) { return drive >= 0 && drive < kDriveCount && !Drives[drive].root.empty(); }

static std::string HostPathOf(int drive, const std::vector<std::string>& names) {
  std::string path = Drives[drive].root;
  for (const std::string& name : names) {
    if (path != "/") path += '/';
    path += name;
  }
  return path;
}

// ---- paths ---------------------------------------------------------------------

static bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// The names matched lately: a start names the same directories in several
// paths (the drop file's, tested and then opened; the dictionary's files), and
// every match is a look at the disk (a listing of the directory when the case
// differs). A directory's match is taken again for a few milliseconds; a
// file's, found by a listing, is tried first when the exact name is missing.
// None is kept once the door renames or deletes a file or runs a program.
struct NameMatch {
  std::string path;  // the directory's host path, "/", the name as the program wrote it
  std::string match;
};
static std::vector<NameMatch> RecentMatches;
static double RecentMatchesSinceMs = 0;
constexpr double kMatchHoldMs = 20;
constexpr size_t kMaxRecentMatches = 16;

static void ForgetMatches() { RecentMatches.clear(); }

static const std::string* RecentMatch(const std::string& path) {
  if (RecentMatches.empty()) return nullptr;
  if (PcRealNowMs() - RecentMatchesSinceMs > kMatchHoldMs) {
    ForgetMatches();
    return nullptr;
  }
  for (const NameMatch& m : RecentMatches)
    if (m.path == path) return &m.match;
  return nullptr;
}

static void RememberMatch(const std::string& path, const std::string& match) {
  if (RecentMatches.empty()) RecentMatchesSinceMs = PcRealNowMs();
  if (RecentMatches.size() < kMaxRecentMatches) RecentMatches.push_back({path, match});
}

// The entry of `dir` that `name` means: the exact name when it exists, else
// the one equal without regard to case (the lowest in byte order when several
// are), else `name` as written so that a create makes it so.
static std::string MatchName(const std::string& dir, const std::string& name, bool directory, bool& found) {
  struct stat st;
  std::string exact = (dir == "/" ? "" : dir) + "/" + name;
  const std::string* recent = RecentMatch(exact);
  if (directory && recent) {
    found = true;
    return *recent;
  }
  found = lstat(exact.c_str(), &st) == 0;
  if (found) {
    if (directory) RememberMatch(exact, name);
    return name;
  }
  if (recent && lstat(((dir == "/" ? "" : dir) + "/" + *recent).c_str(), &st) == 0) {
    found = true;
    return *recent;
  }
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return name;
  std::string best;
  while (dirent* entry = readdir(listing)) {
    std::string candidate = entry->d_name;
    if (EqualIgnoringCase(candidate, name) && (!found || candidate < best)) {
      best = candidate;
      found = true;
    }
  }
  closedir(listing);
  if (found) RememberMatch(exact, best);
  return found ? best : name;
}

// A DOS path as a drive and the host names below its root, case matched.
// ".." stops at the root, as the drive holds everything DOS can name on it.
struct DosPathParts {
  int drive = -1;
  std::vector<std::string> names;
};

static int ParseDosPath(const std::string& dos_path, DosPathParts& parts) {
  EnsureDrives();
  std::string rest = dos_path;
  parts.drive = CurrentDrive;
  if (rest.size() >= 2 && rest[1] == ':') {
    char letter = UpperAscii(rest[0]);
    if (letter < 'A' || letter > 'Z') return kDosPathNotFound;
    parts.drive = letter - 'A';
    rest = rest.substr(2);
  }
  if (!IsMapped(parts.drive)) return kDosPathNotFound;
  parts.names.clear();
  if (rest.empty() || !IsSeparator(rest[0])) parts.names = Drives[parts.drive].current;

  bool exists = true;  // once a name is missing, nothing below it can be matched
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) end++;
    std::string name = rest.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!parts.names.empty()) parts.names.pop_back();
      exists = true;
      continue;
    }
    if (exists) name = MatchName(HostPathOf(parts.drive, parts.names), name, end < rest.size(), exists);
    parts.names.push_back(name);
  }
  return kDosOk;
}

std::string DosHostPath(const std::string& dos_path) {
  DosPathParts parts;
  if (ParseDosPath(dos_path, parts) != kDosOk) return "";
  return HostPathOf(parts.drive, parts.names);
}

static int HostPathFor(const std::string& dos_path, std::string& host_path) {
  DosPathParts parts;
  int error = ParseDosPath(dos_path, parts);
  if (error == kDosOk) host_path = HostPathOf(parts.drive, parts.names);
  return error;
}

// ---- files by handle -----------------------------------------------------------

static DosHandle* HandleOf(int handle) {
  size_t index = size_t(handle - kFirstHandle);
  if (handle < kFirstHandle || index >= Handles.size() || Handles[index].fd < 0) return nullptr;
  return &Handles[index];
}

static int NewHandle(int fd, bool writable, bool regular) {
  size_t index = 0;
  while (index < Handles.size() && Handles[index].fd >= 0) index++;
  if (index == Handles.size()) Handles.emplace_back();
  Handles[index].fd = fd;
  Handles[index].writable = writable;
  Handles[index].regular = regular;
  return int(index) + kFirstHandle;
}

// Opens a file, never a directory. O_NONBLOCK keeps the open of a pipe from
// waiting for its other end; it is dropped again at once for the reads and
// writes of anything but a regular file, where it changes nothing.
// A file the door's user alone creates (`own`) is made 0600, or 0660 where
// its directory is set-group-ID (a board's group shares the data directory):
// then the group's mode is set whatever the umask of the node that made it,
// so that every node of the group can take its lock.
static int OpenHost(const std::string& dos_path, int flags, bool writable, int& handle, bool own = false) {
  handle = -1;
  std::string host_path;
  int error = HostPathFor(dos_path, host_path);
  if (error != kDosOk) return error;
  struct stat dir;
  bool group = own && stat(ParentOf(host_path).c_str(), &dir) == 0 && (dir.st_mode & S_ISGID);
  mode_t mode = !own ? 0666 : group ? 0660 : 0600;
  int fd;
  bool created = false;
  do {
    fd = -1;
    if (own && (flags & O_CREAT)) {  // made here, or there already: only the one made here gets the mode
      fd = open(host_path.c_str(), flags | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
      created = fd >= 0;
      if (fd < 0 && errno != EEXIST) continue;
    }
    if (fd < 0) fd = open(host_path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (created && group) fchmod(fd, mode);
  if (fd < 0) return PathErrorOf(errno, host_path);
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return kDosAccessDenied;
  }
  if (!S_ISREG(st.st_mode)) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  handle = NewHandle(fd, writable, S_ISREG(st.st_mode));
  return kDosOk;
}

int DosOpen(const std::string& path, DosAccess access, int& handle) {
  switch (access) {
    case DosAccess::kRead:
      return OpenHost(path, O_RDONLY, false, handle);
    case DosAccess::kWrite:
      return OpenHost(path, O_WRONLY, true, handle);
    case DosAccess::kReadWrite:
      break;
  }
  return OpenHost(path, O_RDWR, true, handle);
}

int DosCreate(const std::string& path, int& handle) {
  return OpenHost(path, O_RDWR | O_CREAT | O_TRUNC, true, handle);
}

// Every write goes to the end of the file as it is then, so that several
// doors appending to one file never write over each other's lines.
int DosOpenAppend(const std::string& path, int& handle) {
  int error = OpenHost(path, O_WRONLY | O_CREAT | O_APPEND, true, handle, true);
  if (error == kDosOk) lseek(HandleOf(handle)->fd, 0, SEEK_END);
  return error;
}

int DosRead(int handle, void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  PcPoll();  // a long read (a huge or endless file) still ends on an end signal
  DosHandle* file = HandleOf(handle);
  if (file == nullptr) return kDosInvalidHandle;
  char* bytes = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = read(file->fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EIO ? kDosReadFault : DosErrorOf(errno);
    if (n == 0) break;
    done += uint32_t(n);
  }
  return kDosOk;
}

int DosWrite(int handle, const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  DosHandle* file = HandleOf(handle);
  if (file == nullptr) return kDosInvalidHandle;
  const char* bytes = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = write(file->fd, bytes + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return (errno == EIO || errno == EPIPE) ? kDosWriteFault : DosErrorOf(errno);
    if (n == 0) return kDosDiskFull;
    done += uint32_t(n);
  }
  return kDosOk;
}

int DosSeek(int handle, int64_t offset, DosSeekFrom from, int64_t& position) {
  DosHandle* file = HandleOf(handle);
  if (file == nullptr) return kDosInvalidHandle;
  int whence = from == DosSeekFrom::kStart ? SEEK_SET : from == DosSeekFrom::kCurrent ? SEEK_CUR : SEEK_END;
  off_t result = lseek(file->fd, off_t(offset), whence);
  if (result < 0) return DosErrorOf(errno);
  position = int64_t(result);
  return kDosOk;
}

int DosFileSize(int handle, int64_t& size) {
  DosHandle* file = HandleOf(handle);
  if (file == nullptr) return kDosInvalidHandle;
  struct stat st;
  if (fstat(file->fd, &st) != 0) return DosErrorOf(errno);
  size = int64_t(st.st_size);
  return kDosOk;
}

int DosTruncate(int handle) {
  DosHandle* file = HandleOf(handle);
  if (file == nullptr) return kDosInvalidHandle;
  off_t position = lseek(file->fd, 0, SEEK_CUR);
  if (position < 0) return DosErrorOf(errno);
  int result;
  do {
    result = ftruncate(file->fd, position);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return errno == EIO ? kDosWriteFault : DosErrorOf(errno);
  return kDosOk;
}

// A file system may report a failed write only at the close.
int DosClose(int handle) {
  DosHandle* file = HandleOf(handle);
  if (file == nullptr) return kDosInvalidHandle;
  int fd = file->fd;
  file->fd = -1;
  if (close(fd) != 0 && errno != EINTR) return errno == EIO ? kDosWriteFault : DosErrorOf(errno);
  return kDosOk;
}

// ---- files by name -------------------------------------------------------------

// The host's rename replaces its target; DOS refuses. Where the file system
// cannot rename without replacing, a link made and the old name removed does
// the same, and where it has no links either, the check and the rename are two
// steps.
static int RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  if (link(from, to) == 0) return unlink(from);
  if (errno != EPERM && errno != EOPNOTSUPP) return -1;
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

int DosRename(const std::string& from, const std::string& to) {
  ForgetMatches();
  DosPathParts from_parts, to_parts;
  int error = ParseDosPath(from, from_parts);
  if (error == kDosOk) error = ParseDosPath(to, to_parts);
  if (error != kDosOk) return error;
  if (from_parts.drive != to_parts.drive) return kDosNotSameDevice;
  std::string from_host = HostPathOf(from_parts.drive, from_parts.names);
  std::string to_host = HostPathOf(to_parts.drive, to_parts.names);
  if (RenameNoReplace(from_host.c_str(), to_host.c_str()) == 0) return kDosOk;
  int err = errno;
  if (err == EEXIST || err == ENOTEMPTY) return kDosAccessDenied;
  struct stat st;
  if (err == ENOENT && lstat(from_host.c_str(), &st) == 0) return PathErrorOf(err, to_host);
  return PathErrorOf(err, from_host);
}

int DosDelete(const std::string& path) {
  std::string host_path;
  int error = HostPathFor(path, host_path);
  if (error != kDosOk) return error;
  ForgetMatches();
  if (unlink(host_path.c_str()) != 0) return PathErrorOf(errno, host_path);
  return kDosOk;
}

bool DosFileExists(const std::string& path) {
  std::string host_path;
  if (HostPathFor(path, host_path) != kDosOk) return false;
  int fd = open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return regular;
}

// ---- locks ---------------------------------------------------------------------

// Locks of the open file (OFD locks), not of the process, so that two handles
// of one program exclude each other as two programs do. A handle open for
// reading only takes a shared lock: it keeps writers out, not other readers.
// Never waits: 33 (lock violation) while another handle holds a lock that
// keeps this one out (EAGAIN or EACCES), and `held` says so.
static int SetLock(int handle, short type, bool* held = nullptr) {
  if (held) *held = false;
  DosHandle* file = HandleOf(handle);
  if (file == nullptr) return kDosInvalidHandle;
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = type == F_WRLCK && !file->writable ? short(F_RDLCK) : type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however long it grows
  int result;
  do {
    result = fcntl(file->fd, F_OFD_SETLK, &lock);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return kDosOk;
  if (errno != EAGAIN && errno != EACCES) return DosErrorOf(errno);
  if (held) *held = true;
  return kDosLockViolation;
}

static DosLockWaitPass LockWaitPass = nullptr;

void DosSetLockWaitPass(DosLockWaitPass pass) { LockWaitPass = pass; }

// The kernel's own wait (F_OFD_SETLKW) would serve nothing until the lock
// came, and another user's read lock never goes. The wait tries again after
// each sleep of the machine, which ends early for a key, a byte on a line or
// a signal; its time is the machine's clock, so that a virtual clock runs it
// through as fast as it runs everything else.
constexpr double kLockRetryRealMs = 100;

int DosLockFile(int handle) {
  bool held = false;
  int error = SetLock(handle, F_WRLCK, &held);
  double waited = 0, last = ClockSecondsOfDay();
  while (held) {
    double bound = LockWaitPass ? LockWaitPass() : kDosLockWaitSeconds;
    double now = ClockSecondsOfDay();
    waited += now >= last ? now - last : now + 86400 - last;  // across midnight
    last = now;
    if (waited >= bound) return kDosLockViolation;
    PcWaitForNews(std::min(kLockRetryRealMs, (bound - waited) * 1000 * ClockRealMsPerMachineMs()));
    error = SetLock(handle, F_WRLCK, &held);
  }
  return error;
}

int DosUnlockFile(int handle) { return SetLock(handle, F_UNLCK); }

int DosTryLockFile(int handle) { return SetLock(handle, F_WRLCK); }

int DosDeviceInfo(int handle, uint16_t& info) {
  DosHandle* file = HandleOf(handle);
  if (file == nullptr) return kDosInvalidHandle;
  info = file->regular ? 0 : kDosDeviceBit;
  return kDosOk;
}

// ---- drive and directory -------------------------------------------------------

int DosGetDrive() {
  EnsureDrives();
  return CurrentDrive;
}

// The host's working directory follows the current drive's directory, so that
// a program started from here starts where DOS would start it.
int DosSetDrive(int drive) {
  EnsureDrives();
  if (!IsMapped(drive)) return kDosInvalidDrive;
  CurrentDrive = drive;
  if (chdir(HostPathOf(drive, Drives[drive].current).c_str()) != 0) {
    // The directory went away behind our back; DOS would still switch drives.
  }
  return kDosOk;
}

int DosGetCurrentDirectory(int drive, std::string& path) {
  EnsureDrives();
  if (!IsMapped(drive)) return kDosInvalidDrive;
  path = std::string(1, char('A' + drive)) + ":\\";
  const std::vector<std::string>& names = Drives[drive].current;
  for (size_t i = 0; i < names.size(); i++) path += (i ? "\\" : "") + names[i];
  return kDosOk;
}

int DosChangeDirectory(const std::string& path) {
  if (path.empty()) return kDosPathNotFound;
  DosPathParts parts;
  int error = ParseDosPath(path, parts);
  if (error != kDosOk) return error;
  std::string host_path = HostPathOf(parts.drive, parts.names);
  if (!IsDirectory(host_path)) return kDosPathNotFound;
  if (parts.drive == CurrentDrive && chdir(host_path.c_str()) != 0) return PathErrorOf(errno, host_path);
  Drives[parts.drive].current = parts.names;
  return kDosOk;
}

void DosForgetDrives() { DrivesReady = false; }

void DosResetForTest() {
  for (DosHandle& file : Handles)
    if (file.fd >= 0) close(file.fd);
  Handles.clear();
  DrivesReady = false;
  ForgetMatches();
}

// ---- environment and programs --------------------------------------------------

// A host path as a DOS path on the drive whose root holds it (the deepest
// such root); unchanged when no drive does.
static std::string DosPathOfHost(const std::string& host_path) {
  EnsureDrives();
  int best = -1;
  size_t best_length = 0;
  for (int drive = 0; drive < kDriveCount; ++drive) {
    const std::string& root = Drives[drive].root;
    if (root.empty()) continue;
    bool holds = root == "/" || (host_path.compare(0, root.size(), root) == 0 &&
                                 (host_path.size() == root.size() || host_path[root.size()] == '/'));
    if (holds && (best < 0 || root.size() > best_length)) {
      best = drive;
      best_length = root.size();
    }
  }
  if (best < 0) return host_path;
  size_t skip = Drives[best].root == "/" ? 1 : best_length + 1;
  std::string rest = host_path.size() > skip ? host_path.substr(skip) : "";
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return std::string(1, char('A' + best)) + ":\\" + rest;
}

// The DOS environment is the host's, but for COMSPEC: the host's COMSPEC when
// set, else the host's login shell (SHELL), else /bin/sh; a host path (from
// the root) as the DOS path that names it.
std::string DosGetEnv(const std::string& name) {
  const char* value = getenv(name.c_str());
  if (name != "COMSPEC") return value ? value : "";
  if (!(value && *value)) {
    const char* shell = getenv("SHELL");
    value = shell && *shell == '/' ? shell : "/bin/sh";
  }
  return *value == '/' ? DosPathOfHost(value) : value;
}

static bool IsExecutableFile(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(host_path.c_str(), X_OK) == 0;
}

// A program named without a directory is looked for along the host's PATH.
static std::string ProgramPath(const std::string& program) {
  bool has_directory = program.find_first_of("\\/:") != std::string::npos;
  if (has_directory) return DosHostPath(program);
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& dir : SplitList(dirs, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return "";
}

static std::vector<std::string> SplitOnBlanks(const std::string& text) {
  std::vector<std::string> words;
  size_t start = 0;
  while ((start = text.find_first_not_of(" \t", start)) != std::string::npos) {
    size_t end = text.find_first_of(" \t", start);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    start = end;
  }
  return words;
}

// Runs as DOS runs a child: the console is the program's while it runs
// (program_run.cpp).
int DosExec(const std::string& program, const std::string& arguments, int& exit_code) {
  exit_code = 0;
  ForgetMatches();
  EnsureDrives();
  std::string host_path = ProgramPath(program);
  if (host_path.empty() || !IsExecutableFile(host_path)) return kDosFileNotFound;
  std::vector<std::string> words = SplitOnBlanks(arguments);
  words.insert(words.begin(), program);
  return RunProgram(host_path, words, exit_code) ? kDosOk : kDosFileNotFound;
}
