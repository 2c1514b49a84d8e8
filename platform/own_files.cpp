// The files of the machine's own wiring, opened only when they are the door's user's.
#include "platform/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The path as a shell word, for a command the sysop may paste.
static std::string ShellWord(const std::string& path) {
  std::string word = "'";
  for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

std::string NotTheUsersAlone(const struct stat& st, const std::string& path) {
  if (st.st_uid != geteuid())
    return "it belongs to user " + std::to_string(st.st_uid) + ", not to user " + std::to_string(geteuid()) +
           " who runs the door";
  if ((st.st_mode & 077) == 0) return "";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return std::string("other users may read or write it (mode ") + mode + "; `chmod 600 " + ShellWord(path) +
         "` makes it the door's user's alone)";
}

int OpenOwnFile(const std::string& path, int flags, bool fifo_too, std::string& why) {
  // O_NONBLOCK: the open of a FIFO or device never waits; the check below refuses a device.
  int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0)
    why = std::strerror(errno);
  else if (!S_ISREG(st.st_mode) && !(fifo_too && S_ISFIFO(st.st_mode)))
    why = fifo_too ? "it is neither a file nor a FIFO" : "it is not a regular file";
  else
    why = NotTheUsersAlone(st, path);
  if (why.empty()) return fd;
  close(fd);
  errno = EPERM;  // refused: not a reason to create the file or to try another access
  return -1;
}

long HoldOwnFile(int fd) {
  // A POSIX record lock, apart from the flock(2) lock a watcher tests, and
  // one whose holder the kernel names. Every descriptor of the file this
  // process closes would drop it: the door opens each of these files once.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &lock) == 0) return 0;
  if (errno != EACCES && errno != EAGAIN) return -1;
  if (fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) return -1;
  return lock.l_pid;
}
